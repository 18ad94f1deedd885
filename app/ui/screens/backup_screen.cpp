/*
 * Shows and edits the device backup settings and runs a backup from the screen. load reads the
 * settings and status from the preference store, and redraw rebuilds every row from them; until
 * both are loaded, only a busy indicator shows. Each control edits the settings through change,
 * which applies the edit and calls save to store them and schedule the background task. _runNow
 * drives a BackupEngine with m_busy, m_progress and m_failure as its on-screen state, then reloads
 * the status. Every coroutine guards with a QPointer, because the screen can be closed while it
 * waits.
 */
#include "screens/backup_screen.h"

#include "app_state.h"
#include "detached.h"
#include "kit/busy_indicator.h"
#include "kit/icons.h"
#include "kit/rows.h"
#include "kit/theme.h"
#include "screens/free_up_screen.h"
#include "transfer/backup/background.h"
#include "transfer/backup/engine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine {

const QString BackupScreen::title = QStringLiteral("Back up this device");
const QString BackupScreen::permissionRefused = QStringLiteral(
    "Allow access to photos, videos and audio to back them up. You can still back up folders you pick.");

namespace {

// The icon is drawn at the parent's pixel ratio, so parent must not be null.
QLabel* leadingIcon(ui::Icon icon, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(ui::iconPixmap(icon, 24, colour, parent->devicePixelRatioF()));
    label->setFixedSize(24, 24);
    return label;
}

} // namespace

BackupScreen::BackupScreen(AppState& state, Navigator& navigator, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator) {
    setObjectName(QStringLiteral("backupScreen"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar's back button pops this screen with an empty result.
    layout->addWidget(ui::pageBar(this, title, [this] { m_navigator.pop(); }).bar);

    QVBoxLayout* column = ui::scrollingColumn(this, layout, QStringLiteral("backupContent")).column;
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    column->addStretch(1);

    // The first redraw shows only the loading indicator, because the settings and status are not
    // yet loaded.
    redraw();
    runDetached(load());
}

QCoro::Task<void> BackupScreen::load() {
    QPointer<BackupScreen> self(this);
    // The preference store is held by this coroutine before it waits, so it outlives a screen
    // closed meanwhile.
    std::shared_ptr<PreferenceStore> preferences = m_state.environment().preferences;
    BackupSettings settings = co_await BackupSettings::load(preferences);
    BackupStatus status = co_await BackupStatus::load(preferences);
    // Nothing is written to members if the screen went away during either load.
    if (!self) co_return;
    m_settings = std::move(settings);
    m_status = std::move(status);
    redraw();
}

QCoro::Task<void> BackupScreen::save() {
    QPointer<BackupScreen> self(this);
    if (!m_settings) co_return;
    // A copy is stored, so edits made while the save is waiting do not change what is written or
    // scheduled.
    const BackupSettings settings = *m_settings;
    co_await settings.save(m_state.environment().preferences);
    // The background task follows the stored enabled flag, even when the screen has gone during
    // the save.
    scheduleBackgroundBackup(settings.enabled);
    if (self) redraw();
}

QCoro::Task<void> BackupScreen::change(std::function<void(BackupSettings&)> edit) {
    if (!m_settings) co_return;
    // The edit runs on the settings at once, so the next redraw shows it even before the save
    // completes.
    edit(*m_settings);
    co_await save();
}

QCoro::Task<void> BackupScreen::_start() {
    QPointer<BackupScreen> self(this);
    if (!m_settings) co_return;
    const bool permitted = co_await Transfer::requestMediaPermission();
    if (!self) co_return;
    // A refused permission does not stop the start: only the media part is affected, and folders
    // the user picked are still backed up.
    if (!permitted) m_navigator.showSnackBar(permissionRefused, std::nullopt, milliseconds(4000));
    const std::optional<QString> name = co_await Transfer::deviceName();
    if (!self) co_return;
    m_settings->enabled = true;
    m_settings->media = true;
    // An empty or missing device name falls back to a label chosen by platform, which also names
    // the backup folder shown later.
    if (name && !name->isEmpty())
        m_settings->deviceLabel = *name;
    else
        m_settings->deviceLabel = m_state.isTv() ? QStringLiteral("TV") : QStringLiteral("Windows PC");
    // The start time is kept from an earlier start and set only the first time.
    if (m_settings->startedAt == 0) {
        TimeSource* time = m_state.environment().time;
        // Milliseconds become seconds, e.g. 12345678 ms gives 12345, and the system clock is used
        // when the environment has none.
        m_settings->startedAt = (time ? time->nowMs() : TimeSource::system().nowMs()) / 1000;
    }
    co_await save();
    if (!self) co_return;
    // Enabling goes straight into a first run.
    co_await _runNow();
}

QCoro::Task<void> BackupScreen::_stop() {
    co_await change([](BackupSettings& s) { s.enabled = false; });
}

QCoro::Task<void> BackupScreen::_runNow() {
    QPointer<BackupScreen> self(this);
    // A second press while this screen's run is active does nothing. Runs started elsewhere are
    // not seen here.
    if (m_busy) co_return;
    ApiPtr api = m_state.api();
    m_busy = true;
    // An earlier error is cleared when a new run starts, so the status row shows progress instead.
    m_failure.clear();
    m_progress = QStringLiteral("Starting…");
    redraw();
    const AppEnvironment& env = m_state.environment();
    TimeSource& time = env.time ? *env.time : TimeSource::system();
    BackupEngine engine(api, env.preferences, env.support, time);
    // The callback holds only a weak pointer, so status reports that arrive after the screen
    // closed are dropped.
    BackupEngine::StatusCallback onStatus = [self](const QString& text) {
        if (!self) return;
        self->m_progress = text;
        self->redraw();
    };
    // The run's errors are shown here rather than left to the detached runner: the screen must
    // not stay busy.
    QString failure;
    try {
        // A missing client is thrown inside the try, so it ends the run the same way an engine
        // error does.
        if (!api) throw ApiError(401, QStringLiteral("Sign in to back up this device."));
        co_await engine.run(onStatus);
    } catch (const Error& e) {
        failure = e.message();
    }
    if (!self) co_return;
    m_busy = false;
    m_progress.clear();
    // On success the failure text is empty, which clears an error left by an earlier run.
    m_failure = failure;
    if (!failure.isEmpty())
        m_navigator.showSnackBar(QStringLiteral("The backup stopped: ") + failure, std::nullopt,
                                 Navigator::snackBarTime);
    // The status is read again, so the row shows what the engine stored for this run.
    co_await load();
    if (self) emit runEnded();
}

QCoro::Task<void> BackupScreen::_openFreeUp() {
    QPointer<BackupScreen> self(this);
    auto* page = new FreeUpScreen(m_state, m_navigator);
    // Waits until the free-up page is popped, then reloads, because freeing space can change the
    // stored status.
    co_await m_navigator.push(page);
    if (self) co_await load();
}

void BackupScreen::redraw() {
    // Every row is rebuilt from scratch on each redraw, and the expanded error list survives only
    // through m_errorsOpen.
    ui::clearLayout(m_rows);
    QWidget* content = m_rows->parentWidget();
    if (!m_settings || !m_status) {
        m_rows->addWidget(ui::busyIndicator(QStringLiteral("backupLoading"), 160, content));
        return;
    }
    const BackupSettings& s = *m_settings;
    const BackupStatus& st = *m_status;
    // Buttons run their coroutines detached, because a click handler cannot wait for them.
    const auto run = [](QCoro::Task<void> task) { runDetached(std::move(task)); };

    // With backup off, the screen shows only the introduction and the start button.
    if (!s.enabled) {
        QLabel* intro = ui::wrappedText(
            QStringLiteral("Copies the photos, videos and audio of this device, and folders you pick, into "
                           "your cloud."),
            ui::TextStyle::Body, content);
        intro->setContentsMargins(16, 8, 16, 8);
        m_rows->addWidget(intro);
        auto* start = new QPushButton(title, content);
        start->setObjectName(QStringLiteral("startBackup"));
        start->setAccessibleName(title);
        start->setDefault(true);
        connect(start, &QPushButton::clicked, this, [this, run] { run(_start()); });
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(16, 8, 16, 8);
        holder->addWidget(start);
        holder->addStretch(1);
        m_rows->addLayout(holder);
        return;
    }

    QLabel* where = ui::wrappedText(QStringLiteral("Copies go to My files › Backups › ") + s.deviceLabel +
                                        QStringLiteral(", in the same folders as on this device. Nothing is "
                                                       "deleted here unless you choose Free up space."),
                                    ui::TextStyle::Body, content);
    where->setObjectName(QStringLiteral("backupTarget"));
    where->setContentsMargins(16, 8, 16, 8);
    m_rows->addWidget(where);

    // The status row.
    QStringList lines;
    // The lines are chosen by state: progress while busy, this screen's error after a failed run,
    // otherwise the stored message of the last run.
    if (m_busy && !m_progress.isEmpty()) lines << m_progress;
    if (!m_busy && !m_failure.isEmpty()) lines << QStringLiteral("The last backup stopped: ") + m_failure;
    if (!m_busy && m_failure.isEmpty() && st.message)
        lines << QStringLiteral("Last run ") + st.lastRun.value_or(QString()) + QStringLiteral(": ") +
                     *st.message;
    QString safe = QString::number(st.verified) + QStringLiteral(" items safely in your cloud");
    // The count left is added only when items remain, e.g. verified 120 and left 3 give "120 items
    // safely in your cloud, 3 left".
    if (st.left >= 1) safe += QStringLiteral(", ") + QString::number(st.left) + QStringLiteral(" left");
    lines << safe;
    const QString statusTitle = st.lastSuccess ? QStringLiteral("Last complete backup ") + *st.lastSuccess
                                               : QStringLiteral("Not backed up yet");
    auto* statusRow =
        new ui::ListRow(QStringLiteral("statusRow"), statusTitle, lines.join(QLatin1Char('\n')), content);
    statusRow->setCursor(Qt::ArrowCursor);
    // While busy, a spinner takes the leading place of the check icon.
    if (m_busy)
        statusRow->row()->insertWidget(0, ui::busyIndicator(QStringLiteral("backupRunning"), 24, statusRow));
    else
        statusRow->row()->insertWidget(0, leadingIcon(ui::Icon::CheckCircle, Ag::color(Ag::gold), statusRow));
    auto* now = new QPushButton(QStringLiteral("Back up now"), statusRow);
    now->setObjectName(QStringLiteral("backUpNow"));
    now->setAccessibleName(now->text());
    // The button stays disabled while busy, matching the early return in _runNow.
    now->setEnabled(!m_busy);
    connect(now, &QPushButton::clicked, this, [this, run] { run(_runNow()); });
    statusRow->row()->addWidget(now, 0, Qt::AlignVCenter);
    m_rows->addWidget(statusRow);

    if (!st.errors.isEmpty()) {
        auto* errors =
            new ui::ListRow(QStringLiteral("errorsRow"),
                            QString::number(st.errors.size()) + QStringLiteral(" problems in the last run"),
                            QString(), content);
        errors->row()->insertWidget(0, leadingIcon(ui::Icon::ErrorSign, Ag::color(Ag::errorRed), errors));
        // The row works as a toggle. Each click flips m_errorsOpen, and the redraw that follows
        // adds or leaves out the error lines.
        errors->setCheckable(true);
        errors->setChecked(m_errorsOpen);
        connect(errors, &QPushButton::clicked, this, [this] {
            m_errorsOpen = !m_errorsOpen;
            redraw();
        });
        m_rows->addWidget(errors);
        if (m_errorsOpen)
            for (const QString& line : st.errors) {
                QLabel* label = ui::wrappedText(line, ui::TextStyle::Small, content);
                label->setObjectName(QStringLiteral("errorLine"));
                label->setAccessibleName(line);
                label->setContentsMargins(56, 2, 16, 2);
                m_rows->addWidget(label);
            }
    }

    auto* freeUp = new ui::ListRow(QStringLiteral("freeUpRow"), QStringLiteral("Free up space"),
                                   QStringLiteral("Remove items that are safely in your cloud"), content);
    connect(freeUp, &QPushButton::clicked, this, [this, run] { run(_openFreeUp()); });
    m_rows->addWidget(freeUp);

    // This lambda captures by reference, which is fine only because redraw calls it before
    // returning. The connections inside copy what they keep.
    const auto switchRow = [&](const QString& name, const QString& label, const QString& subtitle, bool on,
                               std::function<void(BackupSettings&, bool)> set) {
        auto* row = new ui::ListRow(name + QStringLiteral("Row"), label, subtitle, content);
        auto* toggle = new ui::Switch(row);
        toggle->setObjectName(name);
        toggle->setAccessibleName(label);
        toggle->setChecked(on);
        row->row()->addWidget(toggle, 0, Qt::AlignVCenter);
        connect(toggle, &QAbstractButton::clicked, this, [this, run, set](bool value) {
            // Each switch turns into one settings edit that sets only its own field, followed by a
            // save.
            run(change([set, value](BackupSettings& settings) { set(settings, value); }));
        });
        // A click anywhere on the row clicks the switch, so the whole row toggles and saves the
        // same way.
        connect(row, &QPushButton::clicked, toggle, &QAbstractButton::click);
        m_rows->addWidget(row);
    };

    m_rows->addWidget(ui::heading(QStringLiteral("What is backed up"), content));
    switchRow(QStringLiteral("mediaSwitch"), QStringLiteral("Photos, videos and audio"),
              QStringLiteral("Camera, screenshots, WhatsApp, Telegram and Signal pictures and videos, voice "
                             "recordings and music, also on SD cards"),
              s.media, [](BackupSettings& b, bool v) { b.media = v; });
    for (const BackupFolder& folder : s.folders) {
        auto* row = new ui::ListRow(QStringLiteral("folderRow"), folder.name,
                                    BackupEngine::treeBase(folder.uri).join(QLatin1Char('/')), content);
        row->setCursor(Qt::ArrowCursor);
        auto* remove =
            ui::iconButton(QStringLiteral("removeFolder"), QStringLiteral("Stop backing up this folder"),
                           ui::Icon::Close, Ag::color(Ag::greyBlue), row);
        // The URI is copied because the folder belongs to settings that the removal itself edits.
        const QString uri = folder.uri;
        connect(remove, &QToolButton::clicked, this, [this, run, uri] {
            run(change([uri](BackupSettings& b) {
                // Every folder with this URI is removed, not only the first.
                b.folders.removeIf([&uri](const BackupFolder& f) { return f.uri == uri; });
            }));
        });
        row->row()->addWidget(remove, 0, Qt::AlignVCenter);
        m_rows->addWidget(row);
    }

    m_rows->addWidget(ui::heading(QStringLiteral("When"), content));
    switchRow(QStringLiteral("wifiSwitch"), QStringLiteral("Only on Wi-Fi"), QString(), s.wifiOnly,
              [](BackupSettings& b, bool v) { b.wifiOnly = v; });
    switchRow(QStringLiteral("chargingSwitch"), QStringLiteral("Only while charging"), QString(),
              s.chargingOnly, [](BackupSettings& b, bool v) { b.chargingOnly = v; });
    switchRow(QStringLiteral("newOnlySwitch"), QStringLiteral("Only new items"),
              QStringLiteral("Off: everything already on this device is backed up too"), s.newOnly,
              [](BackupSettings& b, bool v) { b.newOnly = v; });
    auto* duplicates = new ui::ListRow(
        QStringLiteral("duplicatesRow"), QStringLiteral("Duplicates are skipped"),
        QStringLiteral("Items whose content is already in your cloud are not copied again."), content);
    duplicates->setCursor(Qt::ArrowCursor);
    duplicates->row()->insertWidget(0, leadingIcon(ui::Icon::Info, Ag::color(Ag::greyBlue), duplicates));
    m_rows->addWidget(duplicates);
    auto* stop =
        new ui::ListRow(QStringLiteral("stopBackup"), QStringLiteral("Stop backing up"), QString(), content);
    // Stopping only clears the enabled flag. The folders and other choices are kept for the next
    // start.
    connect(stop, &QPushButton::clicked, this, [this, run] { run(_stop()); });
    m_rows->addWidget(stop);
}

} // namespace cobaltine
