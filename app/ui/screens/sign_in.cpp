/*
 * Offers two ways to sign in, stacked in one layout and shown one at a time. SignInScreen handles
 * name and password. A first _submit calls login. If the cloud asks for a second factor, the
 * returned ticket is kept in m_ticket, the form switches to the code field, and the next _submit
 * sends the code through mfa. DeviceCodeSignIn shows the state of a DeviceCodeFlow it owns and
 * passes an approved token to AppState::signedIn. setUseCode creates or deletes that widget, and
 * both classes redraw from their state after each change.
 */
#include "screens/sign_in.h"

#include "detached.h"
#include "kit/brand.h"
#include "kit/busy_indicator.h"
#include "kit/theme.h"
#include "kit/widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace cobaltine {

namespace {

// Without an icon the button comes from ui::wrappingButton, otherwise from a plain QPushButton
// carrying the icon.
QPushButton* textButton(const QString& label, const QString& objectName, const QIcon& icon = {}) {
    auto* button = icon.isNull() ? ui::wrappingButton(label) : new QPushButton(icon, label);
    button->setObjectName(objectName);
    button->setAccessibleName(label);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

// --- device code ---------------------------------------------------------------------------------

DeviceCodeSignIn::DeviceCodeSignIn(AppState& state, std::function<void()> switchBack, QWidget* parent)
    : QWidget(parent), m_state(state), m_switchBack(std::move(switchBack)),
      m_flow(new DeviceCodeFlow(state.api(), *state.environment().time,
                                state.isTv() ? QStringLiteral("TV") : QStringLiteral("Windows PC"), this)) {
    // The flow was built in the initializer with the device name "TV" or "Windows PC", depending
    // on isTv.
    setObjectName(QStringLiteral("deviceCodeSignIn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(
        ui::text(QStringLiteral("Sign in with a code"), ui::TextStyle::Headline, Qt::AlignHCenter));
    column->addSpacing(6);

    m_waiting = ui::busyIndicator(QStringLiteral("deviceCodeProgress"), 120);
    column->addWidget(m_waiting);

    m_codeView = new QWidget;
    auto* codeColumn = new QVBoxLayout(m_codeView);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    codeColumn->setSpacing(4);
    codeColumn->addWidget(ui::text(QStringLiteral("On your phone or computer, signed in to your cloud, open"),
                                   ui::TextStyle::Body));
    m_url = ui::text({}, ui::TextStyle::Mono);
    m_url->setObjectName(QStringLiteral("verificationUrl"));
    m_url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_url->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(Ag::lightGold).name()));
    codeColumn->addWidget(m_url);
    codeColumn->addWidget(ui::text(QStringLiteral("and enter this code:"), ui::TextStyle::Body));
    m_userCode = ui::text({}, ui::TextStyle::Code, Qt::AlignHCenter);
    m_userCode->setObjectName(QStringLiteral("userCode"));
    m_userCode->setTextInteractionFlags(Qt::TextSelectableByMouse);
    codeColumn->addWidget(m_userCode);
    m_minutes = ui::text({}, ui::TextStyle::Body, Qt::AlignHCenter);
    m_minutes->setObjectName(QStringLiteral("codeMinutes"));
    codeColumn->addWidget(m_minutes);
    column->addWidget(m_codeView);

    m_error = ui::errorLine();
    column->addWidget(m_error);
    m_newCode = textButton(QStringLiteral("New code"), QStringLiteral("newCodeButton"));
    m_newCode->setProperty("outlined", true);
    // Restarts the flow for a fresh code; redraw shows this button only after an error.
    connect(m_newCode, &QPushButton::clicked, this, [this] { runDetached(m_flow->start()); });
    column->addWidget(m_newCode, 0, Qt::AlignHCenter);

    auto* back =
        textButton(QStringLiteral("Use username and password instead"), QStringLiteral("usePasswordButton"));
    connect(back, &QPushButton::clicked, this, [this] {
        // The flow is cancelled before switching back, because the switchBack given by
        // SignInScreen deletes this widget through setUseCode(false).
        m_flow->cancel();
        if (m_switchBack) m_switchBack();
    });
    column->addWidget(back, 0, Qt::AlignHCenter);
    connect(m_flow, &DeviceCodeFlow::changed, this, &DeviceCodeSignIn::redraw);
    connect(m_flow, &DeviceCodeFlow::approved, this,
            [this](const QString& token) { runDetached(m_state.signedIn(token)); });
    redraw();
    // The flow starts as soon as the widget exists, so the code request goes out when the way is
    // chosen.
    runDetached(m_flow->start());
}

DeviceCodeSignIn::~DeviceCodeSignIn() = default;

void DeviceCodeSignIn::redraw() {
    const std::optional<DeviceCode>& code = m_flow->code();
    const QString& error = m_flow->error();
    // Three states: waiting (no code, no error), code shown (a code, no error), and failed (both
    // views hidden, error and "New code" shown).
    m_waiting->setVisible(!code && error.isEmpty());
    m_codeView->setVisible(code && error.isEmpty());
    if (code) {
        m_url->setText(code->verificationUrl);
        m_userCode->setText(code->userCode);
        m_userCode->setAccessibleName(code->userCode);
        // The lifetime shown comes from DeviceCodeFlow::minutes applied to expiresIn.
        m_minutes->setText(QStringLiteral("Waiting for approval… The code works for %1 minutes.")
                               .arg(DeviceCodeFlow::minutes(code->expiresIn)));
    }
    ui::setError(m_error, error);
    m_newCode->setVisible(!error.isEmpty());
}

// --- the screen ----------------------------------------------------------------------------------

SignInScreen::SignInScreen(AppState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("signInScreen"));
    // The profile supplies the product name and cloud key shown in the heading.
    const ProfilePtr profile = state.profile();

    auto* topBar = new QWidget;
    auto* bar = new QHBoxLayout(topBar);
    bar->setContentsMargins(12, 8, 12, 0);
    bar->addStretch();
    auto* other = textButton(QStringLiteral("Other cloud"), QStringLiteral("otherCloudButton"),
                             ui::icon(ui::Icon::Swap, Ag::color(Ag::lightGold)));
    connect(other, &QPushButton::clicked, this, [this] { runDetached(m_state.forgetCloud()); });
    bar->addWidget(other);

    auto* body = new QWidget;
    // One way is shown at a time; the hidden one takes no room.
    m_ways = new QVBoxLayout(body);
    m_ways->setContentsMargins(0, 0, 0, 0);

    m_passwordWay = new QWidget;
    auto* column = new QVBoxLayout(m_passwordWay);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new Ag::CobaltineEmblem(64), 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(ui::text(QStringLiteral("Sign in to ") + profile->productName, ui::TextStyle::Headline,
                               Qt::AlignHCenter));
    column->addSpacing(4);
    column->addWidget(
        ui::text(QStringLiteral("Cloud ") + profile->cloudKey, ui::TextStyle::Mono, Qt::AlignHCenter));
    column->addSpacing(20);

    m_credentials = new QWidget;
    auto* credentials = new QVBoxLayout(m_credentials);
    credentials->setContentsMargins(0, 0, 0, 0);
    credentials->setSpacing(14);
    m_login = new QLineEdit;
    m_login->setObjectName(QStringLiteral("loginField"));
    m_login->setAccessibleName(QStringLiteral("Username or e-mail"));
    m_login->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    credentials->addWidget(ui::field(QStringLiteral("Username or e-mail"), m_login, ui::Icon::Person));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setAccessibleName(QStringLiteral("Password"));
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    credentials->addWidget(ui::field(QStringLiteral("Password"), m_password, ui::Icon::Lock));
    // Return in the user name field moves to the password. Return in the password field submits.
    connect(m_login, &QLineEdit::returnPressed, m_password, qOverload<>(&QWidget::setFocus));
    connect(m_password, &QLineEdit::returnPressed, this, [this] { runDetached(_submit()); });
    column->addWidget(m_credentials);

    m_codeField = new QWidget;
    auto* codeColumn = new QVBoxLayout(m_codeField);
    codeColumn->setContentsMargins(0, 0, 0, 0);
    m_code = new QLineEdit;
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->setAccessibleName(QStringLiteral("Code from your authenticator app (or a recovery code)"));
    m_code->setInputMethodHints(Qt::ImhPreferNumbers | Qt::ImhNoPredictiveText | Qt::ImhSensitiveData);
    codeColumn->addWidget(ui::field(QStringLiteral("Code from your authenticator app (or a recovery code)"),
                                    m_code, ui::Icon::Pin));
    connect(m_code, &QLineEdit::returnPressed, this, [this] { runDetached(_submit()); });
    column->addWidget(m_codeField);
    column->addSpacing(20);

    m_button = new Ag::GoldButton(QStringLiteral("Sign in"), {}, ui::icon(ui::Icon::Login));
    m_button->setObjectName(QStringLiteral("signInButton"));
    column->addWidget(m_button);
    m_error = ui::errorLine();
    column->addWidget(m_error);
    column->addSpacing(10);
    auto* useCode = textButton(QStringLiteral("Sign in with a code from another device instead"),
                               QStringLiteral("useCodeButton"));
    connect(useCode, &QPushButton::clicked, this, [this] { setUseCode(true); });
    column->addWidget(useCode, 0, Qt::AlignHCenter);
    m_ways->addWidget(m_passwordWay);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Ag::WelcomePage(body, topBar));

    // A TV starts on the device-code way, and every other device on name and password.
    setUseCode(state.isTv());
}

void SignInScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The field that is filled first takes the focus when the screen opens.
    if (!m_useCode) (m_ticket ? m_code : m_login)->setFocus();
}

QString SignInScreen::error() const {
    // Returns empty while the error line is hidden, even if it still holds old text.
    return m_error->isHidden() ? QString() : m_error->text();
}

// Any existing device-code widget is removed first, so each switch to the code way creates a fresh
// widget and flow. deleteLater is used because this can run from that widget's own button handler,
// and the QPointer clears once it is gone.
void SignInScreen::setUseCode(bool useCode) {
    m_useCode = useCode;
    if (m_codeWay) {
        m_ways->removeWidget(m_codeWay);
        m_codeWay->deleteLater();
    }
    if (useCode) {
        m_codeWay = new DeviceCodeSignIn(m_state, [this] { setUseCode(false); });
        m_ways->addWidget(m_codeWay);
    }
    m_passwordWay->setVisible(!useCode);
    redraw();
    if (!useCode) (m_ticket ? m_code : m_login)->setFocus();
}

void SignInScreen::redraw() {
    m_credentials->setVisible(!m_ticket);
    // A ticket means the password was accepted, so only the code field is shown.
    m_codeField->setVisible(bool(m_ticket));
    m_button->setText(m_busy ? QStringLiteral("Signing in…") : QStringLiteral("Sign in"));
    m_button->setAccessibleName(m_button->text());
    // While busy the button has no action, so clicking it cannot start a second submit.
    if (m_busy)
        m_button->setAction({});
    else
        m_button->setAction([this] { runDetached(_submit()); });
    m_button->updateGeometry();
}

QCoro::Task<void> SignInScreen::_submit() {
    QPointer<SignInScreen> self(this);
    m_busy = true;
    ui::setError(m_error, {});
    redraw();
    // Local copies, because signedIn may remove this screen and they are still used after the
    // await.
    AppState& state = m_state;
    const ApiPtr api = state.api();
    // Snapshot taken to tell later whether this submit brought a new ticket.
    const std::optional<QString> ticket = m_ticket;
    QString failure;
    try {
        if (!m_ticket) {
            const LoginResult result = co_await api->login(m_login->text().trimmed(), m_password->text());
            if (result.mfaToken) {
                // The ticket is kept only if the screen still exists; a successful login without
                // one goes straight to signedIn.
                if (self) m_ticket = result.mfaToken;
            } else {
                co_await state.signedIn(*result.token);
            }
        } else {
            const QString token = co_await api->mfa(*m_ticket, m_code->text());
            co_await state.signedIn(token);
        }
    } catch (const ApiError& e) {
        // A 401 is shown as a wrong name or password; other API errors show the server's message.
        failure = e.status() == 401 ? QStringLiteral("The username or password is not right.") : e.message();
    } catch (const Error& e) {
        failure = QStringLiteral("Could not sign in: ") + e.message();
    }
    if (!self) co_return;
    m_busy = false;
    ui::setError(m_error, failure);
    redraw();
    // The field to fill next: the code once it is asked for, otherwise the one refused (the user
    // name is rarely what was wrong). After a success the screen is on its way out.
    if (!m_useCode && (!failure.isEmpty() || m_ticket != ticket))
        (m_ticket ? m_code : m_password)->setFocus();
}

} // namespace cobaltine
