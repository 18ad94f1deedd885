// Finding and trusting a cloud, and choosing which of its addresses to use, over the program's
// network.
#pragma once

#include "errors.h"
#include "store.h"
#include "time_source.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <optional>

namespace cobaltine {

class AddressPick;
class Network;

class Connector : public QObject {
    Q_OBJECT
public:
    static constexpr milliseconds directoryLimit{8'000};
    static constexpr milliseconds probeLimit{4'000};
    static constexpr milliseconds firstUseLimit{6'000};
    // Identity and directory answers are small; anything past this is not read.
    static constexpr qint64 answerLimit = 64 * 1024;

    Connector(std::shared_ptr<Network> network, QString directoryBase,
              milliseconds plainGrace = milliseconds(1500), QObject* parent = nullptr);
    // Over a network of its own, on that clock.
    Connector(QString directoryBase, milliseconds plainGrace = milliseconds(1500),
              TimeSource& time = TimeSource::system(), QObject* parent = nullptr);
    ~Connector() override;

    const std::shared_ptr<Network>& network() const { return m_network; }
    TimeSource& time() { return m_time; }
    const QString& directoryBase() const { return m_directoryBase; }
    milliseconds plainGrace() const { return m_plainGrace; }

    // A trusted profile for what the user typed: a Cloud key (looked up, then an address picked)
    // or an address (trusted on first use, completed from the directory). Throws ConnectError,
    // or FormatError for an answer that cannot be read.
    QCoro::Task<ProfilePtr> resolve(QString input);

    // The directory's record for a Cloud key, checked to belong to it; null when not listed.
    QCoro::Task<ProfilePtr> lookup(QString cloudKey);

    // Whether the server at the address proves it is the profile's cloud. Never throws; a proof
    // updates the profile's product name.
    QCoro::Task<bool> probe(QString address, ProfilePtr profile);

    // A profile for the server at a typed address, trusted because it proves the key its Cloud
    // key names.
    QCoro::Task<ProfilePtr> _trustOnFirstUse(QString address);

    // Probes every address of the profile at once and makes the one that proves itself first the
    // profile's current address, preferring https for the plain grace. Throws ConnectError when
    // none does.
    virtual QCoro::Task<QString> pickAddress(ProfilePtr profile);

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    // One GET within the limit and answerLimit; throws NetworkError when no whole answer arrives,
    // FormatError for a longer one.
    QCoro::Task<Answer> get(QUrl url, milliseconds limit);
    QCoro::Task<void> probeForPick(std::shared_ptr<AddressPick> pick, QString address, ProfilePtr profile);

    std::shared_ptr<Network> m_network;
    QString m_directoryBase;
    milliseconds m_plainGrace;
    TimeSource& m_time;
};

// Whether an address can only be reached from the home network (or its private VPN).
bool isHomeAddress(const QString& address);

// The base address (scheme, host, port) of a typed address, or none when it is not one.
std::optional<QString> baseFromAddress(const QString& text);

} // namespace cobaltine
