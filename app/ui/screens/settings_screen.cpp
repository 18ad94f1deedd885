/*
 * Builds the settings page: four switch rows and a spin box for the upload limit, in a scrolling
 * column. Each control writes straight to its own store when the user acts on it: preferences for
 * the tray and notifications, the platform login item for start at login, and the TransferGate for
 * pause and limit. sync reads every store back into the controls. It runs at construction and
 * whenever the gate changes, for instance when the tray pauses transfers. Handlers listen to
 * clicked rather than toggled, so the setChecked calls in sync do not write the values back.
 */
#include "screens/settings_screen.h"

#include "app_state.h"
#include "errors.h"
#include "kit/rows.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "tray.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace cobaltine {

// Used both as the page bar's title and as the screen's accessible name.
const QString SettingsScreen::title = QStringLiteral("Settings");

namespace {

// The largest limit offered, 1 GiB/s: far above any home connection.
constexpr int maxLimitKib = 1024 * 1024;

} // namespace

// Probes the running desktop. login may be null when LoginItem::platform has nothing, which
// disables that switch.
SettingsPlatform SettingsPlatform::system() {
    SettingsPlatform p;
    p.login = LoginItem::platform();
    p.hasTray = QSystemTrayIcon::isSystemTrayAvailable();
    return p;
}

SettingsScreen::SettingsScreen(AppState& state, Navigator& navigator, SettingsPlatform platform,
                               QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator), m_platform(std::move(platform)) {
    setObjectName(QStringLiteral("settingsScreen"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ui::pageBar(this, title, [this] { m_navigator.pop(); }).bar);

    const ui::ScrollingColumn body = ui::scrollingColumn(this, layout, QStringLiteral("settingsContent"));
    QWidget* content = body.content;
    QVBoxLayout* column = body.column;
    column->setSpacing(4);

    // Captures content and column by reference, so it may only be called while the constructor
    // runs.
    const auto switchRow = [&](const QString& name, const QString& rowTitle, const QString& subtitle) {
        auto* row = new ui::ListRow(name + QStringLiteral("Row"), rowTitle, subtitle, content);
        // The switch takes the focus; a click anywhere on the row works it.
        row->setFocusPolicy(Qt::NoFocus);
        auto* toggle = new ui::Switch(row);
        toggle->setObjectName(name + QStringLiteral("Switch"));
        toggle->setAccessibleName(rowTitle);
        toggle->setAccessibleDescription(subtitle);
        row->row()->addWidget(toggle, 0, Qt::AlignVCenter);
        // A click on the row is forwarded as a click on the switch, which emits clicked and
        // reaches the same handler as clicking the switch itself.
        connect(row, &QPushButton::clicked, toggle, &QAbstractButton::click);
        column->addWidget(row);
        return toggle;
    };

    const QString traySubtitle =
        m_platform.hasTray
            ? QStringLiteral(
                  "Uploads and watched folders go on. Quit in the tray icon's menu ends Cobaltine.")
            : QStringLiteral("This desktop shows no tray, so closing the window ends Cobaltine.");
    m_tray = switchRow(QStringLiteral("tray"),
                       QStringLiteral("Keep running in the tray when the window is closed"), traySubtitle);
    m_tray->setEnabled(m_platform.hasTray);
    // Disables the row too, so a row click cannot flip the switch when no tray exists.
    m_tray->parentWidget()->setEnabled(m_platform.hasTray);
    // The key is stored as "1" when on and removed when off. sync treats only "1" as on.
    connect(m_tray, &QAbstractButton::clicked, this, [this](bool on) {
        if (on)
            m_state.environment().preferences->setString(Tray::keepRunningKey, QStringLiteral("1"));
        else
            m_state.environment().preferences->remove(Tray::keepRunningKey);
    });

    m_login = switchRow(QStringLiteral("login"), QStringLiteral("Start at login"),
                        QStringLiteral("Cobaltine opens when you log in to this computer."));
    m_login->setEnabled(m_platform.login != nullptr);
    connect(m_login, &QAbstractButton::clicked, this, &SettingsScreen::setLogin);

    m_notify =
        switchRow(QStringLiteral("notifications"), QStringLiteral("Show notifications"),
                  QStringLiteral("When uploads stop and need you, and, while the window is closed, when "
                                 "uploads finish or a drive is plugged in."));
    // Inverted storage keeps notifications on by default: only "0" is stored, and an absent key
    // means on.
    connect(m_notify, &QAbstractButton::clicked, this, [this](bool on) {
        if (on)
            m_state.environment().preferences->remove(Tray::notificationsKey);
        else
            m_state.environment().preferences->setString(Tray::notificationsKey, QStringLiteral("0"));
    });

    m_pause =
        switchRow(QStringLiteral("pause"), QStringLiteral("Pause transfers"),
                  QStringLiteral("Uploads, watched folders and imports stop after the piece being sent, "
                                 "and go on from there when you resume."));
    connect(m_pause, &QAbstractButton::clicked, this, [this](bool on) { m_state.transfers().setPaused(on); });

    const QString limitTitle = QStringLiteral("Upload limit");
    const QString limitSubtitle =
        QStringLiteral("Shared by all uploads, so others at home keep some of the connection. "
                       "Unlimited sends as fast as the connection allows.");
    auto* limitRow = new ui::ListRow(QStringLiteral("limitRow"), limitTitle, limitSubtitle, content);
    limitRow->setFocusPolicy(Qt::NoFocus);
    limitRow->setCursor(Qt::ArrowCursor);
    m_limit = new QSpinBox(limitRow);
    m_limit->setObjectName(QStringLiteral("uploadLimit"));
    m_limit->setAccessibleName(limitTitle);
    m_limit->setAccessibleDescription(limitSubtitle);
    // Range 0–1048576 KiB/s. The value 0 is the minimum, so setSpecialValueText shows it as
    // "Unlimited".
    m_limit->setRange(0, maxLimitKib);
    m_limit->setSingleStep(256);
    m_limit->setSuffix(QStringLiteral(" KiB/s"));
    m_limit->setSpecialValueText(QStringLiteral("Unlimited"));
    m_limit->setMinimumWidth(150);
    // Applied when the number is finished, not at each digit typed.
    m_limit->setKeyboardTracking(false);
    limitRow->row()->addWidget(m_limit, 0, Qt::AlignVCenter);
    // The gate receives 0 for Unlimited. With keyboard tracking off this fires on arrow steps and
    // when typing is finished.
    connect(m_limit, &QSpinBox::valueChanged, this,
            [this](int kib) { m_state.transfers().setUploadLimitKib(kib); });
    column->addWidget(limitRow);
    column->addStretch(1);

    // The tray's menu pauses and resumes too.
    connect(&m_state.transfers(), &TransferGate::changed, this, &SettingsScreen::sync);
    sync();
}

void SettingsScreen::sync() {
    const PreferenceStore& preferences = *m_state.environment().preferences;
    // Without a tray the switch stays off, whatever the preference holds.
    m_tray->setChecked(m_platform.hasTray &&
                       preferences.getString(Tray::keepRunningKey) == QStringLiteral("1"));
    m_login->setChecked(m_platform.login && m_platform.login->enabled());
    m_notify->setChecked(preferences.getString(Tray::notificationsKey) != QStringLiteral("0"));
    m_pause->setChecked(m_state.transfers().paused());
    // Blocks valueChanged while setting the value, so reading the limit back does not call
    // setUploadLimitKib again.
    const QSignalBlocker quiet(m_limit);
    m_limit->setValue(m_state.transfers().uploadLimitKib());
}

// Errors from the login item show in a snack bar. The switch is then set from enabled(), so it
// reflects what really took effect.
void SettingsScreen::setLogin(bool on) {
    if (!m_platform.login) return;
    try {
        m_platform.login->setEnabled(on);
    } catch (const Error& e) {
        m_navigator.showSnackBar(e.message());
    }
    // As it is now, whether the change went through or not.
    m_login->setChecked(m_platform.login->enabled());
}

} // namespace cobaltine
