/*
 * Keeps strings in the operating system's keychain through QtKeychain, one entry per key under a
 * fixed service name, with an in-memory variant for tests. Each keychain method builds a read,
 * write or delete job on the coroutine's frame, gives it the shared options, starts it and
 * suspends until it finishes. A missing entry reads as none and deletes as success; any other
 * error becomes a FileError with a message for the user.
 */
#include "platform/secure_store.h"

#include "errors.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace cobaltine {

namespace {

const QString service = QStringLiteral("Cobaltine");

// The one set of options passed on every call.
template <typename Job> void configure(Job& job, const QString& key) {
    // The job lives on the coroutine frame, so it must not delete itself once finished.
    job.setAutoDelete(false);
    // With the fallback off, a job fails rather than putting the secret in a plain file.
    job.setInsecureFallback(false);
    job.setKey(key);
}

// Always throws; doing completes the sentence, e.g. "read from" gives "could not be read from the
// system's secure store".
[[noreturn]] void fail(const QKeychain::Job& job, const char* doing) {
    Q_UNUSED(job)
    // The keychain's own text may name the service internals; the user needs the action and the cure.
    throw FileError(QStringLiteral("The sign-in could not be %1 the system's secure store. Make sure the "
                                   "credential service is running and unlocked, then try again.")
                        .arg(QString::fromUtf8(doing)));
}

class KeychainSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        QKeychain::ReadPasswordJob job(service);
        configure(job, key);
        job.start();
        // Suspends until the job reports finished; its error and data are read only after this.
        co_await qCoro(&job, &QKeychain::Job::finished);
        if (job.error() == QKeychain::EntryNotFound) co_return std::nullopt;
        if (job.error() != QKeychain::NoError) fail(job, "read from");
        co_return job.textData();
    }
    QCoro::Task<void> write(QString key, QString value) override {
        QKeychain::WritePasswordJob job(service);
        configure(job, key);
        job.setTextData(value);
        job.start();
        co_await qCoro(&job, &QKeychain::Job::finished);
        if (job.error() != QKeychain::NoError) fail(job, "saved in");
    }
    QCoro::Task<void> remove(QString key) override {
        QKeychain::DeletePasswordJob job(service);
        configure(job, key);
        job.start();
        co_await qCoro(&job, &QKeychain::Job::finished);
        // Deleting an entry that is not there counts as done.
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
            fail(job, "removed from");
    }
};

} // namespace

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key) {
    const auto it = m_values.find(key);
    if (it == m_values.end()) co_return std::nullopt;
    co_return std::optional<QString>(*it);
}

QCoro::Task<void> MemorySecureStore::write(QString key, QString value) {
    // insert replaces any value already held under the key.
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<void> MemorySecureStore::remove(QString key) {
    m_values.remove(key);
    co_return;
}

std::shared_ptr<SecureStore> SecureStore::platform() {
    return std::make_shared<KeychainSecureStore>();
}

} // namespace cobaltine
