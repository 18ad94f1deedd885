// Writes PNGs of the main screens at a wide and a narrow size into the build tree, for people to
// look at. Nothing is compared pixel by pixel; the test fails only when a screen cannot be shown.
#include "ag_about.h"
#include "main.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "screens/connect_screen.h"
#include "screens/sign_in.h"
#include "test_env.h"
#include "theme.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTimer>

using namespace cobaltine;
using namespace cobaltine::test;

// Each test builds its own environment and app, so no screen carries state over from another.
// Every run overwrites the PNGs.
class ScreenshotTest : public QObject {
    Q_OBJECT

    QDir out{QStringLiteral(COBALTINE_SCREENSHOT_DIR)};

    // The window with any open dialogs painted over it, as a user would see it.
    void save(QWidget* window, const QString& name) {
        // grab paints only this window. Dialogs are separate top-level windows, so they are drawn
        // on top at their offset from the window.
        QImage image = window->grab().toImage();
        QPainter p(&image);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window || !top->isVisible() || !qobject_cast<QDialog*>(top)) continue;
            p.drawPixmap(top->geometry().topLeft() - window->geometry().topLeft(), top->grab());
        }
        p.end();
        // QVERIFY returns only from save, but the test is still marked failed.
        QVERIFY(image.save(out.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    // Creates the output folder and its parents when missing.
    void initTestCase() { QVERIFY(out.mkpath(QStringLiteral("."))); }

    void screens_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        // Each row's width becomes the file suffix, as in connect-1280 and connect-480.
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screens() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        TestEnvironment env;
        CloudApp app({}, env.app());
        app.resize(size);
        app.show();
        // Polls until the connect screen is the root, and fails after the timeout.
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        // Lets pending events run so layout and painting have settled before the grab.
        QTest::qWait(0);
        save(&app, QStringLiteral("connect") + suffix);

        bool closed = false;
        const auto open = [&]() -> QCoro::Task<void> {
            co_await showAgAbout(&app);
            closed = true;
        };
        // `about` holds the coroutine so it stays alive while the dialog is open. `closed` turns
        // true once showAgAbout returns.
        auto about = open();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = app.findChild<QDialog*>(QStringLiteral("aboutDialog"))) && dialog->isVisible());
        save(&app, QStringLiteral("about") + suffix);
        // Escape closes the dialog, which lets the coroutine finish.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(closed);

        // A failed attempt shows its message under the button.
        auto* field = app.findChild<QLineEdit*>(QStringLiteral("cloudKeyField"));
        // Text that is not a cloud key makes the connect attempt fail and show an error.
        field->setText(QStringLiteral("not a key"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!app.findChild<ConnectScreen*>()->error().isEmpty());
        save(&app, QStringLiteral("connect-error") + suffix);
    }

    void signIn_data() { screens_data(); }
    void signIn() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        ScriptedServer server;
        // Login is scripted to answer 401 as a problem, and device start to answer a device code.
        server.script("POST", "/api/v1/auth/login",
                      ScriptedAnswer::json(401, "{\"type\":\"urn:problem:unauthorized\",\"title\":\"Unauthorized\"}",
                                           "application/problem+json"));
        server.script("POST", "/api/v1/auth/device/start",
                      ScriptedAnswer::json(200, "{\"device_code\":\"d1\",\"user_code\":\"WDJB-MJHT\",\"verification_url\":"
                                                "\"https://cloud.example.net/device\",\"interval\":5,\"expires_in\":900}"));
        TestEnvironment env;
        CloudProfile profile;
        profile.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile.publicKey = QStringLiteral("cHVi");
        profile.addresses = {server.base()};
        profile.productName = QStringLiteral("Cobaltine Server");
        // A saved profile that points at the scripted server makes the app open on sign-in rather
        // than connect.
        env.preferences->setString(QStringLiteral("cloud_profile"), QString::fromUtf8(profile.toJson().toJson()));
        CloudApp app({}, env.app());
        app.resize(size);
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
        save(&app, QStringLiteral("sign-in") + suffix);

        auto* screen = app.findChild<SignInScreen*>();
        app.findChild<QLineEdit*>(QStringLiteral("loginField"))->setText(QStringLiteral("ann"));
        app.findChild<QLineEdit*>(QStringLiteral("passwordField"))->setText(QStringLiteral("wrong"));
        // runSync runs submit to its end, so the error is already set when it is compared.
        runSync(screen->_submit());
        QCOMPARE(screen->error(), QStringLiteral("The username or password is not right."));
        save(&app, QStringLiteral("sign-in-error") + suffix);

        // Code mode asks the server for a device code, and the label shows it once that answer
        // arrives.
        screen->setUseCode(true);
        QTRY_VERIFY(app.findChild<QLabel*>(QStringLiteral("userCode")) &&
                    app.findChild<QLabel*>(QStringLiteral("userCode"))->text() == QStringLiteral("WDJB-MJHT"));
        save(&app, QStringLiteral("sign-in-code") + suffix);
    }
};

QTEST_MAIN(ScreenshotTest)
#include "test_screenshots.moc"
