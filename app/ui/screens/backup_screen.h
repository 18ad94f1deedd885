// "Back up this device": switches the device backup on and off, shows the last run and the
// current one, runs a backup on demand and holds what is backed up and when.
#pragma once

#include "app_export.h"
#include "navigator.h"
#include "transfer/backup/records.h"

#include <QCoroTask>
#include <QWidget>
#include <optional>

class QVBoxLayout;

namespace cobaltine {

class AppState;

class APP_EXPORT BackupScreen : public QWidget {
    Q_OBJECT
public:
    static const QString title;
    static const QString permissionRefused;

    BackupScreen(AppState& state, Navigator& navigator, QWidget* parent = nullptr);

    const std::optional<BackupSettings>& settings() const { return m_settings; }
    const std::optional<BackupStatus>& status() const { return m_status; }
    bool busy() const { return m_busy; }
    const QString& progress() const { return m_progress; }

    // Settings and status from their stores, then drawn again.
    QCoro::Task<void> load();
    // Stores the settings, schedules the background task, draws again.
    QCoro::Task<void> save();
    // "Back up this device": switches backup on and runs it.
    QCoro::Task<void> _start();
    // "Back up now"; nothing while a run started here is active.
    QCoro::Task<void> _runNow();
    QCoro::Task<void> _stop();
    QCoro::Task<void> _openFreeUp();

signals:
    // A run started here ended (its result is in the status, or its error on the screen).
    void runEnded();

private:
    void redraw();
    QCoro::Task<void> change(std::function<void(BackupSettings&)> edit);

    AppState& m_state;
    Navigator& m_navigator;
    std::optional<BackupSettings> m_settings;
    std::optional<BackupStatus> m_status;
    bool m_busy = false;
    bool m_errorsOpen = false;
    QString m_progress;
    // The error a run started here ended with; shown until the next run.
    QString m_failure;
    QVBoxLayout* m_rows;
};

} // namespace cobaltine
