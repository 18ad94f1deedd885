/*
 * Builds and runs the application's one state. The constructor fills in defaults the environment
 * left empty and wires a single transfer gate into the network and the services. start reads
 * device facts and the stored profile, makes an Api client when the stored cloud is usable, marks
 * the state ready, then takes shared items and starts transfers. connected, signedIn, signOut and
 * forgetCloud move the profile, token and client along the sign-in path and emit changed, so
 * chooseRoot can pick the screen. Items from launch paths and shared items feed the pending list,
 * launch items first.
 */
#include "app_state.h"

#include "detached.h"
#include "net/network.h"
#include "platform/device_info.h"
#include "settings.h"
#include "vesp_transfer/transfer.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

namespace cobaltine {

AppEnvironment AppEnvironment::platform() {
    AppEnvironment env;
    env.preferences = PreferenceStore::platform();
    env.secure = SecureStore::platform();
    env.support = SupportDirectory::platform();
    env.time = &TimeSource::system();
    env.directoryBase = settings::directoryBase();
    return env;
}

AppState::AppState(AppEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)),
      m_store(m_environment.preferences, m_environment.secure) {
    // Defaults are filled here before any use, because the gate and the services below are built
    // from time and support.
    if (!m_environment.time) m_environment.time = &TimeSource::system();
    if (!m_environment.services) m_environment.services = std::make_shared<BackgroundServices>();
    if (!m_environment.support) m_environment.support = SupportDirectory::platform();
    // The network gets this gate, and Api::gate later reads it back from the network.
    m_gate = std::make_shared<TransferGate>(m_environment.preferences, *m_environment.time);
    auto network = std::make_shared<Network>(*m_environment.time);
    network->setGate(m_gate);
    m_connector = m_environment.makeConnector
                      ? m_environment.makeConnector(m_environment, std::move(network))
                      : std::make_unique<Connector>(std::move(network), m_environment.directoryBase);
    m_uploads = std::make_unique<UploadQueue>(QStringLiteral("upload_queue.json"), m_environment.support,
                                              *m_environment.time);
    m_downloads = std::make_unique<Downloads>(m_environment.preferences, *m_environment.time);
    if (!m_environment.volumes) m_environment.volumes = VolumeSource::platform();
    m_drives = std::make_unique<DriveWatcher>(m_environment.volumes, *m_environment.time);
    m_watched = std::make_unique<WatchService>(m_environment.preferences, m_environment.support,
                                               *m_environment.time, m_environment.watchFolder);
}

// Closing the gate comes after the services that hold transfers are reset.
AppState::~AppState() {
    // The services go first; then what they left held unwinds, finding them gone.
    m_watched.reset();
    m_imports.reset();
    m_uploads.reset();
    m_gate->close();
}

// Built on the first call and kept until the state is destroyed.
ImportService& AppState::imports() {
    if (!m_imports)
        m_imports = std::make_unique<ImportService>(m_environment.preferences, m_environment.support,
                                                    *m_environment.time);
    return *m_imports;
}

// Leaves the list empty, so a second call returns nothing until more items arrive.
QList<LocalItem> AppState::takePending() {
    return std::exchange(m_pending, {});
}

void AppState::close() {
    if (m_connector) m_connector->network()->close();
}

QCoro::Task<void> AppState::start() {
    m_isTv = co_await DeviceInfo::isTv();
    m_initialKey = co_await DeviceInfo::initialCloudKey();
    m_profile = co_await m_store.loadProfile();
    // A client is made only for a stored profile that has addresses and when no initial cloud key
    // came from the device. Otherwise chooseRoot gives Connect, since there is no client.
    if (m_profile && !m_initialKey && !m_profile->addresses.isEmpty()) {
        const auto token = co_await m_store.token(m_profile);
        m_api = std::make_shared<Api>(m_profile, m_connector.get(), token, clientProfileWord());
        try {
            co_await m_connector->pickAddress(m_profile);
            co_await m_store.saveProfile(m_profile);
        } catch (const ConnectError&) {
            // Go on with the stored address; every request re-picks when it fails.
        }
    }
    // Ready is set before shared items and services load, so the screen leaves Waiting without
    // waiting for them.
    m_ready = true;
    emit changed();

    // Connected once here. Each later signal runs a new take, detached.
    connect(&Transfer::instance(), &Transfer::sharedAvailable, this, [this] { runDetached(takeShared()); });
    co_await takeShared();
    co_await m_environment.services->loadWatched();
    m_watched->load();
    // Does nothing without a client that has a token.
    startTransfers();
}

// Clears the initial key and makes a client with whatever token is stored for the profile.
// chooseRoot then gives SignIn when that token is absent and Browse when it is present.
QCoro::Task<void> AppState::connected(ProfilePtr profile) {
    m_profile = std::move(profile);
    m_initialKey.reset();
    co_await m_store.saveProfile(m_profile);
    const auto token = co_await m_store.token(m_profile);
    m_api = std::make_shared<Api>(m_profile, m_connector.get(), token, clientProfileWord());
    emit changed();
}

QCoro::Task<void> AppState::signedIn(QString token) {
    co_await m_store.saveToken(m_profile, token);
    emit changed();
    startTransfers();
}

QCoro::Task<void> AppState::signOut() {
    m_environment.services->stopWatched();
    m_watched->stop();
    if (m_api) co_await m_api->logout();
    if (m_profile) co_await m_store.clearToken(m_profile);
    emit changed();
}

// Drops both profile and client, so chooseRoot gives Connect afterwards.
QCoro::Task<void> AppState::forgetCloud() {
    m_environment.services->stopWatched();
    m_watched->stop();
    if (m_api) co_await m_api->logout();
    if (m_profile) co_await m_store.forgetCloud(m_profile);
    m_profile.reset();
    m_api.reset();
    emit changed();
}

// Waits for launch items first, so they enter the pending list ahead of shared ones. The guard
// stops work if the state was destroyed during that wait. Shared items with an empty path are
// skipped.
QCoro::Task<void> AppState::takeShared() {
    QPointer<AppState> self(this);
    co_await _takeLaunched();
    if (!self) co_return;
    const QList<PhoneItem> items = co_await Transfer::takeShared();
    if (items.isEmpty()) co_return;
    for (const PhoneItem& item : items)
        if (!item.path().isEmpty()) m_pending.append({item.path(), QString(), true});
    emit changed();
}

// Replaces any earlier expansion and clears the taken flag. The detached take appends the items
// even if no shared items ever arrive.
void AppState::addLaunchPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    m_launching = QtConcurrent::run(expandPaths, paths);
    m_launchTaken = false;
    runDetached(_takeLaunched());
}

// The flag starts true, so with no launch paths this returns at once. The future is copied before
// awaiting, and the flag is checked again after resuming, so of two takes waiting together only
// one appends.
QCoro::Task<void> AppState::_takeLaunched() {
    if (m_launchTaken) co_return;
    QPointer<AppState> self(this);
    QFuture<QList<LocalItem>> launching = m_launching;
    const QList<LocalItem> items = co_await launching;
    // Whoever resumes first (this or a shared-items take waiting for it) appends them, once.
    if (!self || m_launchTaken) co_return;
    m_launchTaken = true;
    if (items.isEmpty()) co_return;
    m_pending.append(items);
    emit changed();
}

void AppState::startTransfers() {
    if (!m_api || !m_api->token()) return;
    runDetached(m_uploads->run(m_api));
    m_environment.services->start(m_api);
    m_drives->start();
    m_watched->start(m_api);
}

// Waiting until start completes; Browse or SignIn when there is both a profile and a client,
// depending on the token; otherwise Connect.
RootKind chooseRoot(const AppState& state) {
    if (!state.ready()) return RootKind::Waiting;
    if (state.profile() && state.api()) return state.api()->token() ? RootKind::Browse : RootKind::SignIn;
    return RootKind::Connect;
}

} // namespace cobaltine
