// The tray icon of a run: the state in one line, open, pause or resume, quit; whether closing the
// window keeps the program running; and the notifications that tell a user who is not looking.
#pragma once

#include "app_export.h"
#include "app_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace cobaltine {

// Lets a notification of one cause through at most once a minute.
class NoticeLimit {
public:
    static constexpr qint64 periodMs = 60'000;
    bool allow(const QString& cause, qint64 nowMs);

private:
    QHash<QString, qint64> m_last;
};

class APP_EXPORT Tray : public QObject {
    Q_OBJECT
public:
    // Preferences; without them stored, closing the window ends the program and notifications show.
    static const QString keepRunningKey;
    static const QString notificationsKey;
    // Causes of notifications.
    static const QString stopCause;
    static const QString finishedCause;
    static const QString driveCause;

    // `window` is what "Open" shows and whose hiding the notifications ask about.
    Tray(AppState& state, QWidget* window, bool hasTray, QObject* parent = nullptr);
    ~Tray() override;

    // Whether the desktop shows a tray; without one the window's close always ends the program.
    bool hasTray() const { return m_hasTray; }
    // What was detected at the start; tests stand in for a desktop with a tray.
    void setHasTray(bool has) { m_hasTray = has; }
    bool keepRunning() const;
    bool notificationsOn() const;
    // "Up to date", "Uploading 3 of 120…", "Paused" or the queue's stop message.
    QString stateLine() const;
    QMenu* menu() const { return m_menu; }
    // The icon, where the desktop has a tray.
    QSystemTrayIcon* icon() const { return m_icon; }

    // Shows a notification unless one of this cause was shown within the minute or the user
    // turned them off.
    void notify(const QString& cause, const QString& title, const QString& text);

    // How a notification reaches the desktop; the tray icon's balloon by default.
    std::function<void(const QString& title, const QString& text)> show;

signals:
    void notified(const QString& cause, const QString& title, const QString& text);

private:
    void refresh();
    void onQueueChanged();
    void onDrivesChanged();
    bool windowHidden() const;
    void openWindow();

    AppState& m_state;
    QPointer<QWidget> m_window;
    bool m_hasTray;
    QMenu* m_menu;
    QAction* m_stateAction;
    QAction* m_pauseAction;
    QSystemTrayIcon* m_icon = nullptr;
    NoticeLimit m_limit;
    std::optional<QString> m_lastStop;
    bool m_wasRunning = false;
    int m_doneAtStart = 0;
    std::optional<QString> m_lastDrive;
};

} // namespace cobaltine
