/*
 * Rebuilds a signed-in session from stored data and runs one backup with it, returning a text for
 * every outcome. run checks for a stored profile and token, lets _session connect afresh, probes
 * the root to catch a rejected token, then hands the client to BackupEngine. The client gets a raw
 * pointer to the Connector held in this object, so the object must outlive it.
 */
#include "transfer/backup/background.h"

#include "net/network.h"
#include "settings.h"
#include "store.h"
#include "transfer/backup/engine.h"

namespace cobaltine {

QString backgroundSignInText() {
    return QStringLiteral("Sign in again to back up this device.");
}

QString backgroundUnreachableText() {
    return QStringLiteral("The cloud could not be reached; the backup tries again next time.");
}

BackgroundEnvironment BackgroundEnvironment::platform() {
    BackgroundEnvironment env;
    env.preferences = PreferenceStore::platform();
    env.secure = SecureStore::platform();
    env.support = SupportDirectory::platform();
    env.time = &TimeSource::system();
    env.directoryBase = settings::directoryBase();
    return env;
}

BackgroundBackup::BackgroundBackup(BackgroundEnvironment environment)
    : m_environment(std::move(environment)) {
    // A null time falls back to the system clock, so later dereferences of m_environment.time
    // always have a target.
    if (!m_environment.time) m_environment.time = &TimeSource::system();
}

BackgroundBackup::~BackgroundBackup() = default;

QCoro::Task<ApiPtr> BackgroundBackup::_session() {
    Store store(m_environment.preferences, m_environment.secure);
    ProfilePtr profile = co_await store.loadProfile();
    if (!profile) co_return ApiPtr();
    const std::optional<QString> token = co_await store.token(profile);
    if (!token) co_return ApiPtr();
    auto network = std::make_shared<Network>(*m_environment.time);
    m_connector = std::make_unique<Connector>(std::move(network), m_environment.directoryBase, plainGrace);
    try {
        co_await m_connector->pickAddress(profile);
    } catch (const ConnectError&) {
        co_return ApiPtr();
    }
    ApiPtr api = std::make_shared<Api>(profile, m_connector.get(), token, QString::fromLatin1(clientProfile));
    co_return api;
}

QCoro::Task<QString> BackgroundBackup::run() {
    Store store(m_environment.preferences, m_environment.secure);
    ProfilePtr profile = co_await store.loadProfile();
    std::optional<QString> token;
    if (profile) token = co_await store.token(profile);
    if (!token) co_return backgroundSignInText();
    // run has already found a token, so a null client here is reported as an unreachable cloud.
    ApiPtr api = co_await _session();
    if (!api) co_return backgroundUnreachableText();
    // A revoked token is found before the run opens its records.
    try {
        co_await api->root();
    } catch (const ApiError& e) {
        // Only 401 reads as a revoked token; any other API error propagates.
        if (e.status() != 401) throw;
        co_return backgroundSignInText();
    }
    BackupEngine engine(api, m_environment.preferences, m_environment.support, *m_environment.time);
    const BackupResult result = co_await engine.run();
    co_return result.text();
}

BackgroundTaskHandler backupDispatcher() {
    // Each task builds everything afresh: nothing is kept in memory between tasks.
    return [](QString, QVariantMap) -> QCoro::Task<bool> {
        BackgroundBackup backup;
        // The run's text is discarded and true is returned whenever run completes; only a thrown
        // error makes the task fail.
        co_await backup.run();
        co_return true;
    };
}

void scheduleBackgroundBackup(bool) {}

} // namespace cobaltine
