// The connect and sign-in screens against the dev server: by address and by key, password with
// and without a second factor, device codes approved or expired, and the screens' own rules.
#include "devserver_client.h"
#include "kit/brand.h"
#include "main.h"
#include "platform/device_info.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "screens/connect_screen.h"
#include "screens/sign_in.h"
#include "scripted_server.h"
#include "test_env.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// The widgets laid out in a card that got less height than they need: a squeezed field is cut
// through its text, a squeezed label overlaps its neighbours.
QStringList squeezed(QWidget* card) {
    // The widget's class and object name, its height and the height it needs are listed for each
    // widget found, for the failure message.
    QStringList found;
    for (QWidget* w : card->findChildren<QWidget*>()) {
        QLayout* layout = w->parentWidget() ? w->parentWidget()->layout() : nullptr;
        // Only visible widgets placed directly in their parent's layout are checked. Inner parts
        // of composite widgets are not sized by the card's layout, so they are skipped.
        if (!w->isVisible() || !layout || layout->indexOf(w) < 0) continue;
        // A widget whose vertical policy may shrink needs only its minimum size hint. Any other
        // widget needs its full size hint.
        const bool shrinks = w->sizePolicy().verticalPolicy() & QSizePolicy::ShrinkFlag;
        int needs = shrinks ? w->minimumSizeHint().height() : w->sizeHint().height();
        // A wrapping label reports more height at narrow widths. For example, a label whose text
        // wraps to three lines at its current width needs three lines' height, even if its plain
        // size hint is one line.
        if (w->hasHeightForWidth()) needs = std::max(needs, w->heightForWidth(w->width()));
        needs = std::max(needs, w->minimumHeight());
        // For example, a label 30 high that needs 48 is listed as "QLabel errorLine: 30 of 48".
        if (w->height() < needs)
            found << QStringLiteral("%1 %2: %3 of %4")
                         .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                         .arg(w->height())
                         .arg(needs);
    }
    return found;
}

} // namespace

// Each test starts its own dev or scripted server and builds its app. init() only makes the
// environment and clears any handler for the device-info channel, and cleanup() drops the app
// before the server.
class WelcomeScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<CloudApp> app;

    QString url() const { return QString::fromStdString(server->url()); }

    // Must run before openApp(), whose app is pointed at this server's URL.
    void startServer(devserver::Options options = testOptions()) {
        server = std::make_unique<devserver::DevServer>();
        server->start(std::move(options));
    }
    void openApp() {
        app = std::make_unique<CloudApp>(QStringList{}, env->app(url()));
        app->show();
    }
    // Warns with the name when nothing is found, so a null further on can be traced in the log.
    template <typename T> T* find(const char* name) {
        T* found = app->findChild<T*>(QString::fromLatin1(name));
        if (!found) qWarning("no %s", name);
        return found;
    }
    // Waits for the Connect root before typing and for the SignIn root after Return, so callers
    // continue on the sign-in screen.
    void connectBy(const QString& text) {
        QTRY_COMPARE(app->rootKind(), RootKind::Connect);
        auto* field = find<QLineEdit>("cloudKeyField");
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_COMPARE(app->rootKind(), RootKind::SignIn);
    }
    void signIn(const QString& login, const QString& password) {
        find<QLineEdit>("loginField")->setText(login);
        find<QLineEdit>("passwordField")->setText(password);
        // The click lands at 20,20 inside the button rather than on its edge.
        QTest::mouseClick(find<QWidget>("signInButton"), Qt::LeftButton, {}, QPoint(20, 20));
    }
    // Without a sign-in screen this returns a marker text, so a failed comparison prints something
    // readable instead of an empty string.
    QString signInError() {
        auto* screen = app->findChild<SignInScreen*>();
        return screen ? screen->error() : QStringLiteral("(no sign-in screen)");
    }

private slots:
    void init() {
        env = std::make_unique<TestEnvironment>();
        // An empty handler clears any launch link set by an earlier test, such as
        // otherCloudForgetsAndLaunchKeyConnects.
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName), {});
    }
    void cleanup() {
        app.reset();
        server.reset();
    }

    void byAddressThenPassword() {
        startServer();
        openApp();
        connectBy(url().mid(QStringLiteral("http://").size())); // typed without a scheme
        QCOMPARE(app->state().profile()->cloudKey, QString::fromStdString(server->cloudKey()));
        // A successful connect stores the profile in the preferences.
        QVERIFY(env->preferences->getString(QStringLiteral("cloud_profile")));

        signIn(QStringLiteral("ann"), QStringLiteral("wrong"));
        // A wrong password leaves the user on the sign-in screen with this error.
        QTRY_COMPARE(signInError(), QStringLiteral("The username or password is not right."));
        // A login with spaces around it still signs in.
        signIn(QStringLiteral("  ann "), QStringLiteral("secret"));
        QTRY_COMPARE(app->rootKind(), RootKind::Browse);
        // The browse screen takes the keyboard focus.
        QTRY_VERIFY(app->rootPage()->hasFocus() || app->rootPage()->isAncestorOf(app->focusWidget()));
        // The session token is stored in the secure store under "token:" followed by the cloud
        // key.
        QVERIFY(env->secure->entries().contains(QStringLiteral("token:") + app->state().profile()->cloudKey));
    }

    void byKeyAndEmptyField() {
        startServer();
        openApp();
        QTRY_COMPARE(app->rootKind(), RootKind::Connect);
        // Connect with an empty field shows a hint with an example key.
        QTest::mouseClick(find<QWidget>("connectButton"), Qt::LeftButton, {}, QPoint(20, 20));
        auto* screen = app->findChild<ConnectScreen*>();
        QTRY_COMPARE(screen->error(),
                     QStringLiteral("Enter a Cloud key such as K7QM-2XPA-9DTR, or your cloud's address."));
        // A key typed in lower case without dashes is accepted. The profile then records the dev
        // server's URL as its only address and as the current one.
        connectBy(QString::fromStdString(server->cloudKey()).toLower().remove('-'));
        QCOMPARE(app->state().profile()->addresses, QStringList{url()});
        QCOMPARE(app->state().profile()->current, url());
    }

    void aWrongPasswordKeepsTheFocusOnThePassword_data() {
        QTest::addColumn<bool>("byButton");
        // The test runs twice: once submitting with Enter in the password field, once with the
        // sign-in button.
        QTest::newRow("Enter") << false;
        QTest::newRow("the button") << true;
    }
    void aWrongPasswordKeepsTheFocusOnThePassword() {
        QFETCH(bool, byButton);
        startServer();
        openApp();
        connectBy(url());
        auto* login = find<QLineEdit>("loginField");
        auto* password = find<QLineEdit>("passwordField");
        // The sign-in screen puts the focus on the login field first.
        QTRY_VERIFY(login->hasFocus());
        login->setText(QStringLiteral("ann"));
        password->setFocus();
        password->setText(QStringLiteral("wrong"));
        if (byButton)
            QTest::mouseClick(find<QWidget>("signInButton"), Qt::LeftButton, {}, QPoint(20, 20));
        else
            QTest::keyClick(password, Qt::Key_Return);
        QTRY_COMPARE(signInError(), QStringLiteral("The username or password is not right."));
        QTRY_VERIFY(password->hasFocus());
        // The login the user typed survives the failed attempt.
        QCOMPARE(login->text(), QStringLiteral("ann"));
    }

    void secondFactor() {
        auto options = testOptions();
        // This user has a second factor.
        options.users.push_back({"carol", "pw", "JBSWY3DPEHPK3PXP"});
        startServer(options);
        openApp();
        connectBy(url());
        signIn(QStringLiteral("carol"), QStringLiteral("pw"));
        QLineEdit* code = nullptr;
        QTRY_VERIFY((code = find<QLineEdit>("codeField")) && code->isVisible());
        QVERIFY(!find<QLineEdit>("loginField")->isVisible());
        // After the password alone, the code field replaces the login fields and no token is held
        // yet.
        QVERIFY(!app->state().api()->token());

        // A wrong code gives the same message as a wrong password.
        code->setText(QStringLiteral("000 000"));
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_COMPARE(signInError(), QStringLiteral("The username or password is not right."));
        // A recovery code is accepted in the code field instead of a generated code.
        code->setText(QString::fromStdString(server->recoveryCodes("carol").front()));
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_COMPARE(app->rootKind(), RootKind::Browse);
    }

    void deviceCodeApprovedThenExpired() {
        auto options = testOptions();
        // A short interval keeps the polling quick under the fake clock.
        options.deviceInterval = 1;
        startServer(options);
        openApp();
        connectBy(url());
        QTest::mouseClick(find<QWidget>("useCodeButton"), Qt::LeftButton, {}, QPoint(20, 10));
        QLabel* userCode = nullptr;
        QTRY_VERIFY((userCode = find<QLabel>("userCode")) && !userCode->text().isEmpty());
        // The code shown matches the one the server issued for the last device request.
        QCOMPARE(userCode->text(), QString::fromStdString(server->userCodeOfLastDevice()));
        QCOMPARE(find<QLabel>("codeMinutes")->text(),
                 QStringLiteral("Waiting for approval… The code works for 10 minutes."));

        // A first code expires: its message and "New code".
        QVERIFY(server->expireDeviceCode(userCode->text().toStdString()));
        env->time.advance(std::chrono::seconds(3)); // an interval of 1 s polls every 3 s
        auto* newCode = find<QPushButton>("newCodeButton");
        QTRY_VERIFY(newCode->isVisible());
        // The expiry is shown as an error on the device code screen, next to the new code button.
        QVERIFY(!app->findChild<DeviceCodeSignIn*>()->error().isEmpty());

        // A new code, approved from a signed-in device.
        QTest::mouseClick(newCode, Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_VERIFY(userCode->isVisible() &&
                    userCode->text() == QString::fromStdString(server->userCodeOfLastDevice()));
        // A second client signs in separately and approves the code through the API, standing in
        // for an already signed-in device.
        Client other(server->url());
        other.signIn("ann", "secret");
        QCOMPARE(
            other.post("/api/v1/auth/device/approve", {{"user_code", userCode->text().toStdString()}}).status,
            200);
        // Advancing the clock lets the next poll pick up the approval.
        env->time.advance(std::chrono::seconds(3));
        QTRY_COMPARE(app->rootKind(), RootKind::Browse);
    }

    void enterIsIgnoredWhileBusy() {
        ScriptedServer slow;
        // The identity request is answered with a 503 after 300 ms, so the connect screen stays
        // busy long enough to press Return again.
        ScriptedAnswer late = ScriptedAnswer::json(503, {});
        late.delay = std::chrono::milliseconds(300);
        slow.script("GET", "/api/v1/system/identity", late);
        app = std::make_unique<CloudApp>(QStringList{}, env->app(slow.base()));
        QTRY_COMPARE(app->rootKind(), RootKind::Connect);
        auto* field = find<QLineEdit>("cloudKeyField");
        field->setText(slow.base());
        QTest::keyClick(field, Qt::Key_Return);
        auto* screen = app->findChild<ConnectScreen*>();
        // The screen turns busy as soon as Return is pressed, and the connect button shows the
        // busy text and is disabled.
        QVERIFY(screen->busy());
        QCOMPARE(find<Ag::GoldButton>("connectButton")->text(), QStringLiteral("Looking for your cloud…"));
        QVERIFY(!find<Ag::GoldButton>("connectButton")->isEnabled());
        // A second Return while busy sends no request: only one is recorded.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!screen->busy());
        QCOMPARE(slow.requests().size(), 1);
        QVERIFY(!screen->error().isEmpty());
        QCOMPARE(field->text(), slow.base()); // kept for correcting
    }

    void serverTextsShowAsPlainText() {
        // Markup and an image tag come back from the server as the login error, the verification
        // address and the product name.
        const QString hostile = QStringLiteral("<b>x</b><img src=\"file:///etc/hostname\">");
        const QByteArray quoted =
            QJsonDocument(QJsonObject{{"detail", hostile}}).toJson(QJsonDocument::Compact);
        ScriptedServer cloud;
        cloud.script("POST", "/api/v1/auth/login",
                     ScriptedAnswer::json(400, quoted, "application/problem+json"));
        cloud.script("POST", "/api/v1/auth/device/start",
                     ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{"device_code", "d1"},
                                                                         {"user_code", "WDJB-MJHT"},
                                                                         {"verification_url", hostile},
                                                                         {"interval", 5},
                                                                         {"expires_in", 900}})
                                                   .toJson(QJsonDocument::Compact)));
        CloudProfile profile;
        profile.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile.addresses = {cloud.base()};
        // The product name goes into the sign-in heading, "Sign in to " followed by the name.
        profile.productName = hostile;
        env->preferences->setString(QStringLiteral("cloud_profile"),
                                    QString::fromUtf8(profile.toJson().toJson()));
        // The stored profile has no token, so the app opens on the sign-in screen.
        app = std::make_unique<CloudApp>(QStringList{}, env->app());
        app->show();
        QTRY_COMPARE(app->rootKind(), RootKind::SignIn);

        // A label only passes if it is set to plain text and holds the string unchanged, so the
        // markup is shown as text, not rendered.
        const auto literal = [](QLabel* label, const QString& text) {
            return label && label->textFormat() == Qt::PlainText && label->text() == text;
        };
        QList<QLabel*> labels = app->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(),
                            [&](QLabel* l) { return literal(l, QStringLiteral("Sign in to ") + hostile); }));
        signIn(QStringLiteral("ann"), QStringLiteral("pw"));
        QTRY_COMPARE(signInError(), hostile);
        auto* screen = app->findChild<SignInScreen*>();
        QVERIFY(literal(screen->findChild<QLabel*>("errorLine"), hostile));

        // Switches to the device code view, where the verification address from the scripted
        // answer is displayed.
        screen->setUseCode(true);
        QLabel* address = nullptr;
        QTRY_VERIFY((address = find<QLabel>("verificationUrl")) && address->isVisible());
        QVERIFY(literal(address, hostile));
    }

    void aMessageGrowsTheCardAndSqueezesNothing_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("signInScreen");
        // The last is shorter than the card: the page scrolls.
        for (const QSize size : {QSize(1280, 800), QSize(480, 800), QSize(800, 480)}) {
            const QByteArray at = QByteArray::number(size.width()) + "x" + QByteArray::number(size.height());
            QTest::newRow("connect at " + at) << size << false;
            QTest::newRow("sign in at " + at) << size << true;
        }
    }
    void aMessageGrowsTheCardAndSqueezesNothing() {
        QFETCH(QSize, size);
        QFETCH(bool, signInScreen);
        // A message long enough to wrap onto three lines in the card.
        const QByteArray problem =
            QJsonDocument(
                QJsonObject{{"detail", "The cloud could not sign you in because its storage is being "
                                       "checked after an unexpected restart. Please try again in a few "
                                       "minutes."}})
                .toJson(QJsonDocument::Compact);
        ScriptedServer cloud;
        // The connect screen fails on the identity request, while the sign-in screen fails on
        // login. Both carry the same long problem detail.
        cloud.script("GET", "/api/v1/system/identity",
                     ScriptedAnswer::json(503, problem, "application/problem+json"));
        cloud.script("POST", "/api/v1/auth/login",
                     ScriptedAnswer::json(503, problem, "application/problem+json"));
        // With a stored profile, the app opens on the sign-in screen instead of connect.
        if (signInScreen) {
            CloudProfile profile;
            profile.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
            profile.addresses = {cloud.base()};
            profile.productName = QStringLiteral("Cobaltine Server");
            env->preferences->setString(QStringLiteral("cloud_profile"),
                                        QString::fromUtf8(profile.toJson().toJson()));
        }
        app = std::make_unique<CloudApp>(QStringList{}, env->app());
        app->resize(size);
        app->show();
        QTRY_COMPARE(app->rootKind(), signInScreen ? RootKind::SignIn : RootKind::Connect);
        auto* card = find<Ag::GlassCard>("glassCard");
        // The card is checked once before any message, and the failure text lists every squeezed
        // widget.
        QTRY_VERIFY2(squeezed(card).isEmpty(), qPrintable(squeezed(card).join(QStringLiteral("; "))));
        const int before = card->height();

        if (signInScreen) {
            signIn(QStringLiteral("ann"), QStringLiteral("pw"));
            QTRY_VERIFY(!signInError().isEmpty());
        } else {
            auto* field = find<QLineEdit>("cloudKeyField");
            field->setText(cloud.base());
            QTest::keyClick(field, Qt::Key_Return);
            QTRY_VERIFY(!app->findChild<ConnectScreen*>()->error().isEmpty());
        }
        auto* message = card->findChild<QLabel*>("errorLine");
        QVERIFY(message->isVisible());
        // Taller than two lines means the message wrapped onto at least three.
        QTRY_VERIFY(message->height() > 2 * message->fontMetrics().height());
        QTRY_VERIFY2(squeezed(card).isEmpty(), qPrintable(squeezed(card).join(QStringLiteral("; "))));
        // The card grew by at least the message's height instead of squeezing the other widgets.
        QVERIFY(card->height() >= before + message->height());
    }

    void otherCloudForgetsAndLaunchKeyConnects() {
        startServer();
        openApp();
        connectBy(url());
        signIn(QStringLiteral("ann"), QStringLiteral("secret"));
        QTRY_COMPARE(app->rootKind(), RootKind::Browse);
        // Signing out keeps the profile, so the root goes back to sign-in rather than to connect.
        runSync(app->state().signOut());
        QCOMPARE(app->rootKind(), RootKind::SignIn);
        // "Other cloud" forgets the stored profile and every secure entry, then returns to
        // connect.
        QTest::mouseClick(find<QWidget>("otherCloudButton"), Qt::LeftButton, {}, QPoint(10, 10));
        QTRY_COMPARE(app->rootKind(), RootKind::Connect);
        QVERIFY(!env->preferences->getString(QStringLiteral("cloud_profile")));
        QVERIFY(env->secure->entries().isEmpty());
        // The app is destroyed first, so a new one reads the launch link when it starts.
        app.reset();

        // A launch link with the key connects without any input.
        const QString key = QString::fromStdString(server->cloudKey());
        // The handler answers only the initialLink method. Any other method throws
        // MissingPluginException.
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName),
                                  [key](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
                                      if (method != QStringLiteral("initialLink"))
                                          throw MissingPluginException(method);
                                      co_return QVariant(QStringLiteral("cobaltine://connect?key=") + key);
                                  });
        openApp();
        QTRY_COMPARE(app->rootKind(), RootKind::SignIn);
        QCOMPARE(app->state().profile()->cloudKey, key);
        // The key from the link no longer shows as the initial key once it has been used to
        // connect.
        QVERIFY(!app->state().initialKey());
    }
};

// Generates main(), which runs every private slot of the class as a test function, between init()
// and cleanup().
QTEST_MAIN(WelcomeScreensTest)
#include "test_welcome_screens.moc"
