// The browse screen's two offers: copying a newly plugged-in drive into the cloud (a banner), and
// a newer version of the program (a dialog, once a day on its own and from the menu).
#pragma once

#include "app_export.h"
#include "update_check.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <functional>

class QWidget;

namespace cobaltine {

class AppState;
class Navigator;

class APP_EXPORT BrowseOffers : public QObject {
    Q_OBJECT
public:
    // The browse menu's row that runs checkForUpdates().
    static constexpr auto checkForUpdatesLabel = "Check for updates";

    // Lives as long as `screen`, the browse screen it works for.
    BrowseOffers(AppState& state, Navigator& navigator, QWidget* screen);

    // When the browse screen opens: listens to the drive watcher (a drive offered already gets its
    // banner) and runs the daily update check without waiting.
    void start();
    // When the browse screen goes: takes its drive banner away and stops listening.
    void end();
    // The menu's "Check for updates", without waiting.
    void checkForUpdates();

    // The drive watcher's listener: replaces the banner with the offered drive's, if any.
    void _driveOffer();
    QCoro::Task<void> _importDrive(QString root, QString name);
    QCoro::Task<void> _offerUpdate(UpdateInfo info);
    QCoro::Task<void> _checkUpdatesNow();
    QCoro::Task<void> _dailyUpdateCheck();

    // Where the feed is and how an address reaches the browser; the program's own by default.
    void setUpdateFeed(UpdateFeed feed) { m_feed = std::move(feed); }
    void setAddressOpener(std::function<void(const QUrl&)> open) { m_open = std::move(open); }

private:
    QCoro::Task<void> _showDriveOffer();

    AppState& m_state;
    Navigator& m_navigator;
    QPointer<QWidget> m_screen;
    UpdateFeed m_feed;
    std::function<void(const QUrl&)> m_open;
    QMetaObject::Connection m_listening;
    // Counts the watcher's notifications, so a label that arrives late shows no stale banner.
    quint64 m_offerGeneration = 0;
    bool m_bannerShown = false;
};

} // namespace cobaltine
