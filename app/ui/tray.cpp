/*
 * Runs the tray menu and the notifications of a run. The constructor builds the menu, creates the
 * icon only when a tray was both requested and is available, chooses how notifications reach the
 * desktop and connects to the upload queue, the transfer gate and the drive watcher. Each change
 * handler compares the new state with the last state it saw and calls notify. notify drops a
 * notice when notifications are off or when the same cause passed within a minute. refresh then
 * rewrites the state line, the pause label and the tooltip.
 */
#include "tray.h"

#include "kit/icons.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#if defined(Q_OS_LINUX)
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace cobaltine {

const QString Tray::keepRunningKey = QStringLiteral("tray_keep_running");
const QString Tray::notificationsKey = QStringLiteral("notifications");
const QString Tray::stopCause = QStringLiteral("stop");
const QString Tray::finishedCause = QStringLiteral("finished");
const QString Tray::driveCause = QStringLiteral("drive");

// A cause passes if it was never seen, if periodMs has passed since it last passed, or if the
// clock is now earlier than that time. With a last time of 100000, a call at 130000 is refused
// (30000 < 60000), while a call at 160000 passes and stores 160000. Refused calls store nothing,
// so they do not extend the silence.
bool NoticeLimit::allow(const QString& cause, qint64 nowMs) {
    const auto last = m_last.constFind(cause);
    // A clock set back does not silence a cause for longer than the period.
    if (last != m_last.cend() && nowMs >= *last && nowMs - *last < periodMs) return false;
    m_last.insert(cause, nowMs);
    return true;
}

Tray::Tray(AppState& state, QWidget* window, bool hasTray, QObject* parent)
    : QObject(parent), m_state(state), m_window(window), m_hasTray(hasTray) {
    m_menu = new QMenu(window);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_menu->setAccessibleName(QStringLiteral("Cobaltine"));
    m_stateAction = m_menu->addAction(QString());
    m_stateAction->setObjectName(QStringLiteral("trayState"));
    m_stateAction->setEnabled(false);
    m_menu->addSeparator();
    QAction* open = m_menu->addAction(QStringLiteral("Open Cobaltine"));
    open->setObjectName(QStringLiteral("trayOpen"));
    connect(open, &QAction::triggered, this, &Tray::openWindow);
    m_pauseAction = m_menu->addAction(QString());
    m_pauseAction->setObjectName(QStringLiteral("trayPause"));
    connect(m_pauseAction, &QAction::triggered, this,
            [this] { m_state.transfers().setPaused(!m_state.transfers().paused()); });
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    // Queued, so quit runs from the event loop after the menu's triggered handling returns.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    // Without both conditions m_icon stays null, and every later use of it is guarded.
    if (m_hasTray && QSystemTrayIcon::isSystemTrayAvailable()) {
        m_icon = new QSystemTrayIcon(QIcon(QStringLiteral(":/brand/cobaltine-mark.png")), this);
        m_icon->setContextMenu(m_menu);
        connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) openWindow();
        });
        connect(m_icon, &QSystemTrayIcon::messageClicked, this, &Tray::openWindow);
        m_icon->show();
    }
    // With an icon, its balloon is used; otherwise, on Linux only, a D-Bus Notify call is sent;
    // elsewhere nothing is shown.
    show = [this](const QString& title, const QString& text) {
        if (m_icon) {
            m_icon->showMessage(title, text, QIcon(QStringLiteral(":/brand/cobaltine-mark.png")));
            return;
        }
#if defined(Q_OS_LINUX)
        // No tray: the desktop's notification service, where the session has one.
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
        // Arguments: application name, replaces-id 0 for a new notice, icon name, title, body, no
        // actions, no hints, and timeout -1 to let the server choose.
        call << QStringLiteral("Cobaltine") << 0u << QStringLiteral("cobaltine") << title << text
             << QStringList() << QVariantMap() << -1;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Sent without waiting for a reply; a failure is silent.
        if (bus.isConnected()) bus.send(call);
#endif
    };

    connect(&m_state.uploads(), &UploadQueue::changed, this, &Tray::onQueueChanged);
    connect(&m_state.transfers(), &TransferGate::changed, this, &Tray::refresh);
    connect(&m_state.drives(), &DriveWatcher::changed, this, &Tray::onDrivesChanged);
    // Seeding with the current values keeps a stop or a drive that is already present at start
    // from being announced.
    m_lastStop = m_state.uploads().stopMessage();
    m_lastDrive = m_state.drives().offered();
    refresh();
}

Tray::~Tray() = default;

bool Tray::keepRunning() const {
    // Requires a tray and the stored value exactly "1"; an absent value means false.
    return m_hasTray && m_state.environment().preferences->getString(keepRunningKey) == QStringLiteral("1");
}

bool Tray::notificationsOn() const {
    // On unless the stored value is exactly "0", so an absent value means on.
    return m_state.environment().preferences->getString(notificationsKey) != QStringLiteral("0");
}

// Checks in order: paused, stop message, nothing active, then the counter. With 120 jobs and 118
// active the line is "Uploading 3 of 120…", counting the one in progress.
QString Tray::stateLine() const {
    if (m_state.transfers().paused()) return QStringLiteral("Paused");
    const UploadQueue& queue = m_state.uploads();
    if (queue.stopMessage()) return *queue.stopMessage();
    const int active = queue.active();
    if (active == 0) return QStringLiteral("Up to date");
    const int total = int(queue.jobs().size());
    return QStringLiteral("Uploading %1 of %2…").arg(total - active + 1).arg(total);
}

void Tray::notify(const QString& cause, const QString& title, const QString& text) {
    // When notifications are off the limit is not consulted, so it stores no time.
    if (!notificationsOn() || !m_limit.allow(cause, m_state.environment().time->nowMs())) return;
    if (show) show(title, text);
    emit notified(cause, title, text);
}

void Tray::refresh() {
    const QString line = stateLine();
    m_stateAction->setText(line);
    m_pauseAction->setText(m_state.transfers().paused() ? QStringLiteral("Resume transfers")
                                                        : QStringLiteral("Pause transfers"));
    if (m_icon) m_icon->setToolTip(QStringLiteral("Cobaltine — ") + line);
}

void Tray::onQueueChanged() {
    const UploadQueue& queue = m_state.uploads();
    // Finished is counted as all jobs minus the active ones, e.g. 52 of 60 jobs when 8 are active.
    const int finished = int(queue.jobs().size()) - queue.active();
    // On the step from not running to running, the finished count is stored, so the summary counts
    // only this run. Going from 40 at the start to 52 at the end gives "12 files".
    if (queue.running() && !m_wasRunning) m_doneAtStart = finished;
    // A stop is told once, when it comes; the same message again is the same stop.
    if (queue.stopMessage() && queue.stopMessage() != m_lastStop)
        notify(stopCause, QStringLiteral("Uploads stopped"), *queue.stopMessage());
    if (m_wasRunning && !queue.running() && !queue.stopMessage() && queue.active() == 0 &&
        finished > m_doneAtStart && windowHidden()) {
        const int n = finished - m_doneAtStart;
        notify(finishedCause, QStringLiteral("Uploads finished"),
               n == 1 ? QStringLiteral("1 file was uploaded to your cloud.")
                      : QStringLiteral("%1 files were uploaded to your cloud.").arg(n));
    }
    // Stored after the checks, so the next change is compared with this one.
    m_lastStop = queue.stopMessage();
    m_wasRunning = queue.running();
    refresh();
}

void Tray::onDrivesChanged() {
    const std::optional<QString> offered = m_state.drives().offered();
    // m_lastDrive is updated even while the window is visible, so a drive seen then is not
    // announced later.
    if (offered && offered != m_lastDrive && windowHidden())
        notify(driveCause, QStringLiteral("Drive plugged in"),
               QStringLiteral("Open Cobaltine to copy the photos and videos on %1 to your cloud.")
                   .arg(*offered));
    m_lastDrive = offered;
}

bool Tray::windowHidden() const {
    // A destroyed window, which the QPointer turns into null, counts as hidden.
    return !m_window || !m_window->isVisible() || m_window->isMinimized();
}

void Tray::openWindow() {
    if (!m_window) return;
    // showNormal restores a minimized or hidden window before it is raised and activated.
    m_window->showNormal();
    m_window->raise();
    m_window->activateWindow();
}

} // namespace cobaltine
