// Signing in to a known cloud: user name and password with an optional second factor, or a code
// approved from another device.
#pragma once

#include "api/api.h"
#include "app_export.h"
#include "app_state.h"
#include "device_code_flow.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace cobaltine {

namespace Ag {
class GoldButton;
}

// The device-code way: shows the code of a DeviceCodeFlow and what became of it.
class APP_EXPORT DeviceCodeSignIn : public QWidget {
    Q_OBJECT
public:
    DeviceCodeSignIn(AppState& state, std::function<void()> switchBack, QWidget* parent = nullptr);
    ~DeviceCodeSignIn() override;

    QString error() const { return m_flow->error(); }

private:
    void redraw();

    AppState& m_state;
    std::function<void()> m_switchBack;
    DeviceCodeFlow* m_flow;

    QWidget* m_waiting;
    QWidget* m_codeView;
    QLabel* m_url;
    QLabel* m_userCode;
    QLabel* m_minutes;
    QLabel* m_error;
    QPushButton* m_newCode;
};

class APP_EXPORT SignInScreen : public QWidget {
    Q_OBJECT
public:
    SignInScreen(AppState& state, QWidget* parent = nullptr);

    QCoro::Task<void> _submit();
    bool useCode() const { return m_useCode; }
    void setUseCode(bool useCode);
    bool busy() const { return m_busy; }
    QString error() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    AppState& m_state;
    std::optional<QString> m_ticket;
    bool m_busy = false;
    bool m_useCode = false;

    QVBoxLayout* m_ways;
    QWidget* m_passwordWay;
    QPointer<DeviceCodeSignIn> m_codeWay;
    QWidget* m_credentials;
    QWidget* m_codeField;
    QLineEdit* m_login;
    QLineEdit* m_password;
    QLineEdit* m_code;
    Ag::GoldButton* m_button;
    QLabel* m_error;
};

} // namespace cobaltine
