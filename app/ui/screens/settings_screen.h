// The settings page over the browse screen: the tray, starting at login, notifications, pausing
// transfers and the upload limit.
#pragma once

#include "app_export.h"
#include "navigator.h"
#include "platform/login_item.h"

#include <QWidget>
#include <memory>

class QAbstractButton;
class QSpinBox;

namespace cobaltine {

class AppState;

// What the page asks of the desktop; tests give a login item over a temporary folder.
struct SettingsPlatform {
    std::shared_ptr<LoginItem> login;
    bool hasTray = false;

    static SettingsPlatform system();
};

class APP_EXPORT SettingsScreen : public QWidget {
    Q_OBJECT
public:
    static const QString title;

    SettingsScreen(AppState& state, Navigator& navigator,
                   SettingsPlatform platform = SettingsPlatform::system(), QWidget* parent = nullptr);

private:
    void setLogin(bool on);
    void sync();

    AppState& m_state;
    Navigator& m_navigator;
    SettingsPlatform m_platform;
    QAbstractButton* m_tray;
    QAbstractButton* m_login;
    QAbstractButton* m_notify;
    QAbstractButton* m_pause;
    QSpinBox* m_limit;
};

} // namespace cobaltine
