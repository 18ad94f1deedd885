// The one observable application state: which cloud, which API client, whether the user is
// signed in, and the long-lived services of the run.
#pragma once

#include "api/api.h"
#include "connect.h"
#include "downloads.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/support_dir.h"
#include "platform/volumes.h"
#include "store.h"
#include "transfer/desktop/drives.h"
#include "transfer/desktop/local_items.h"
#include "transfer/desktop/watch_service.h"
#include "transfer/imports.h"
#include "transfer/transfer_gate.h"
#include "transfer/upload/upload_queue.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <memory>
#include <optional>

namespace cobaltine {

// The background transfer services besides the main upload queue (watched folders, drive watcher)
// as the application state drives them. Each arrives with its own service; without one, nothing
// runs.
class BackgroundServices {
public:
    virtual ~BackgroundServices() = default;
    // Loads the watched-folder list.
    virtual QCoro::Task<void> loadWatched() { co_return; }
    // Starts watching and the drive poll with the client.
    virtual void start(ApiPtr api) { Q_UNUSED(api) }
    // Stops the watched-folder service.
    virtual void stopWatched() {}
};

// Where the application state keeps things; the platform's by default, replaceable in tests.
struct AppEnvironment {
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<SecureStore> secure;
    std::shared_ptr<SupportDirectory> support;
    TimeSource* time = nullptr;
    QString directoryBase;
    // Makes the connector over the run's network; by default the real one with the directory base.
    std::function<std::unique_ptr<Connector>(const AppEnvironment&, std::shared_ptr<Network>)> makeConnector;
    std::shared_ptr<BackgroundServices> services;
    // Where plugged-in drives are seen; the platform's when none is given.
    std::shared_ptr<VolumeSource> volumes;
    // Change events of watched folders; the platform's watcher by default.
    FolderWatcherFactory watchFolder = cobaltine::watchFolder;

    static AppEnvironment platform();
};

class AppState : public QObject {
    Q_OBJECT
public:
    explicit AppState(AppEnvironment environment = AppEnvironment::platform(), QObject* parent = nullptr);
    ~AppState() override;

    Store& store() { return m_store; }
    Connector& connector() { return *m_connector; }
    // The main upload queue, behind the transfers dialog.
    UploadQueue& uploads() { return *m_uploads; }
    Downloads& downloads() { return *m_downloads; }
    // Offers newly plugged-in drives; polls from the first start of the transfers.
    DriveWatcher& drives() { return *m_drives; }
    // The import from another cloud, made on first use.
    ImportService& imports();
    WatchService& watched() { return *m_watched; }
    // Pause and the upload limit of every transfer of the run.
    TransferGate& transfers() { return *m_gate; }
    const AppEnvironment& environment() const { return m_environment; }

    const QList<LocalItem>& pending() const { return m_pending; }
    // The pending items, handed over once.
    QList<LocalItem> takePending();
    // Adds items that still need a destination, without a change notification: the caller checks
    // the pending list itself.
    void appendPending(const QList<LocalItem>& items) { m_pending.append(items); }
    bool isTv() const { return m_isTv; }
    bool ready() const { return m_ready; }
    const ProfilePtr& profile() const { return m_profile; }
    const ApiPtr& api() const { return m_api; }
    const std::optional<QString>& initialKey() const { return m_initialKey; }

    // "tv" on a TV, "desktop" otherwise.
    QString clientProfileWord() const { return m_isTv ? QStringLiteral("tv") : QStringLiteral("desktop"); }

    QCoro::Task<void> start();
    // The program is ending: requests still open fail now, so the work waiting on them ends.
    void close();
    QCoro::Task<void> connected(ProfilePtr profile);
    QCoro::Task<void> signedIn(QString token);
    QCoro::Task<void> signOut();
    QCoro::Task<void> forgetCloud();
    QCoro::Task<void> takeShared();
    // Expands the paths on the thread pool; their items become pending ahead of any shared item.
    void addLaunchPaths(const QStringList& paths);
    void startTransfers();

signals:
    void changed();

private:
    QCoro::Task<void> _takeLaunched();

    AppEnvironment m_environment;
    Store m_store;
    // Shared with the network, which the clients of held transfers keep after the state goes.
    std::shared_ptr<TransferGate> m_gate;
    std::unique_ptr<Connector> m_connector;
    std::unique_ptr<UploadQueue> m_uploads;
    std::unique_ptr<Downloads> m_downloads;
    std::unique_ptr<DriveWatcher> m_drives;
    std::unique_ptr<ImportService> m_imports;
    std::unique_ptr<WatchService> m_watched;
    QList<LocalItem> m_pending;
    QFuture<QList<LocalItem>> m_launching;
    bool m_launchTaken = true;
    bool m_isTv = false;
    bool m_ready = false;
    ProfilePtr m_profile;
    ApiPtr m_api;
    std::optional<QString> m_initialKey;
};

// The root screens, in the order the state chooses them.
enum class RootKind { Waiting, Connect, SignIn, Browse };

RootKind chooseRoot(const AppState& state);

} // namespace cobaltine
