// The secure key-value store: the only place a session token is kept.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace cobaltine {

class SecureStore {
public:
    virtual ~SecureStore() = default;
    // None when the key has no entry. Failures of the store itself throw with a user message.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;

    // The platform's store (Credential Manager on Windows, the Secret Service on Linux). It never
    // falls back to a plain file.
    static std::shared_ptr<SecureStore> platform();
};

// Kept in memory only; for tests.
class MemorySecureStore : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    const QHash<QString, QString>& entries() const { return m_values; }

private:
    QHash<QString, QString> m_values;
};

} // namespace cobaltine
