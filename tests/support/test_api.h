// Fixtures for tests of the API client: a connector whose address re-pick is scripted, and the
// SHA-256 of bytes as the server writes it.
#pragma once

#include "connect.h"

#include <QCryptographicHash>

namespace cobaltine::test {

// Re-picks by moving the profile to nextAddress, counting the picks; with no next address the
// re-pick finds nothing, as when every address is down.
class ScriptedConnector : public Connector {
public:
    explicit ScriptedConnector(TimeSource& time)
        : Connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time) {}
    QString nextAddress;
    int picks = 0;
    QCoro::Task<QString> pickAddress(ProfilePtr profile) override {
        ++picks;
        if (nextAddress.isEmpty())
            throw ConnectError(QStringLiteral("The cloud did not answer at any of its addresses."));
        profile->current = nextAddress;
        co_return nextAddress;
    }
};

inline QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace cobaltine::test
