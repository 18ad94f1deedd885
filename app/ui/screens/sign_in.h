// Signing in to a known cloud: user name and password with an optional second factor, or a code
// approved from another device.
#pragma once

#include "api/api.h"
#include "app_export.h"
#include "app_state.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace cobaltine {

namespace Ag {
class GoldButton;
}

// The device-code way: shows a code to approve elsewhere and polls until the server answers.
class APP_EXPORT _DeviceCodeSignIn : public QWidget {
    Q_OBJECT
public:
    _DeviceCodeSignIn(AppState& state, std::function<void()> switchBack, QWidget* parent = nullptr);
    ~_DeviceCodeSignIn() override;

    QCoro::Task<void> _start();
    QCoro::Task<void> _poll();

    // The poll period for a server interval: at least 3 and at most 30 seconds.
    static milliseconds pollPeriod(int intervalSeconds);
    // The code's lifetime in whole minutes, halves rounded away from zero.
    static int minutes(int expiresInSeconds);

    const std::optional<DeviceCode>& code() const { return m_code; }
    QString error() const { return m_errorText; }

private:
    void redraw();
    void cancelTimer();
    void arm();

    AppState& m_state;
    std::function<void()> m_switchBack;
    std::optional<DeviceCode> m_code;
    QString m_errorText;
    // Each armed tick holds this; dropping it cancels the timer.
    std::unique_ptr<QObject> m_timer;
    milliseconds m_period{0};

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
    QPointer<_DeviceCodeSignIn> m_codeWay;
    QWidget* m_credentials;
    QWidget* m_codeField;
    QLineEdit* m_login;
    QLineEdit* m_password;
    QLineEdit* m_code;
    Ag::GoldButton* m_button;
    QLabel* m_error;
};

} // namespace cobaltine
