// The settings page, the tray's state line and menu, notifications limited per cause, and the
// window's close with and without the tray setting; screenshots of the page and the tray menu.
#include "detached.h"
#include "dev_cloud_app.h"
#include "screens/settings_screen.h"
#include "test_api.h"
#include "tray.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Each `notified` emission's first argument is its cause, collected in order.
QList<QString> causes(const QSignalSpy& spy) {
    QList<QString> out;
    for (const QList<QVariant>& call : spy)
        out << call.at(0).toString();
    return out;
}

} // namespace

class SettingsTrayTest : public QObject {
    Q_OBJECT

    QDir shots{QStringLiteral(COBALTINE_SCREENSHOT_DIR)};

    // The screen is pushed in a detached coroutine. `nullptr` is returned if it is not visible
    // within 10 s.
    SettingsScreen* open(CloudApp& app, SettingsPlatform platform) {
        auto* screen = new SettingsScreen(app.state(), app, std::move(platform));
        runDetached(
            [](CloudApp* a, QWidget* page) -> QCoro::Task<void> { co_await a->push(page); }(&app, screen));
        if (!QTest::qWaitFor([&] { return screen->isVisible(); }, 10000)) return nullptr;
        return screen;
    }

private slots:
    void initTestCase() { QVERIFY(shots.mkpath(QStringLiteral("."))); }

    void theSettingsPageStoresEachChoice() {
        TestEnvironment env;
        CloudApp app({}, env.app());
        app.show();
        QTemporaryDir config;
        SettingsPlatform platform;
        // The login entry is written under the temporary config folder, so turning it on creates
        // "autostart/cobaltine.desktop" there.
        platform.login =
            std::make_shared<AutostartFile>(config.path(), QStringLiteral("/opt/cobaltine/Cobaltine"));
        platform.hasTray = true;
        app.tray().setHasTray(true);
        SettingsScreen* screen = open(app, platform);
        QVERIFY(screen);
        // The click lands at (10,10) on the switch's parent row, not on the switch. The name is
        // passed to `QVERIFY2` so a failure says which control it was.
        const auto toggle = [&](const char* name) {
            auto* control = screen->findChild<QAbstractButton*>(QString::fromLatin1(name));
            QVERIFY2(control && control->isEnabled(), name);
            // A click on the row works its switch.
            QTest::mouseClick(control->parentWidget(), Qt::LeftButton, {}, QPoint(10, 10));
        };
        // As a profile without these settings reads them.
        QVERIFY(!screen->findChild<QAbstractButton*>("traySwitch")->isChecked());
        QVERIFY(!screen->findChild<QAbstractButton*>("loginSwitch")->isChecked());
        QVERIFY(screen->findChild<QAbstractButton*>("notificationsSwitch")->isChecked());
        QVERIFY(!screen->findChild<QAbstractButton*>("pauseSwitch")->isChecked());
        auto* limit = screen->findChild<QSpinBox*>("uploadLimit");
        // A limit of 0 is shown as "Unlimited".
        QCOMPARE(limit->text(), QStringLiteral("Unlimited"));

        toggle("traySwitch");
        QCOMPARE(env.preferences->getString(Tray::keepRunningKey), QStringLiteral("1"));
        QVERIFY(app.tray().keepRunning());
        toggle("loginSwitch");
        QVERIFY(QFile::exists(config.filePath(QStringLiteral("autostart/cobaltine.desktop"))));
        toggle("notificationsSwitch");
        QVERIFY(!app.tray().notificationsOn());
        toggle("pauseSwitch");
        QVERIFY(app.state().transfers().paused());
        limit->setFocus();
        limit->selectAll();
        QTest::keyClicks(limit, QStringLiteral("2048"));
        // Typed digits are not applied one by one. The value only reaches the transfers on Return,
        // so the value must still be 0 here.
        QCOMPARE(app.state().transfers().uploadLimitKib(), 0); // not at each digit
        QTest::keyClick(limit, Qt::Key_Return);
        QCOMPARE(app.state().transfers().uploadLimitKib(), 2048);

        // Resumed from the tray's menu: the page follows.
        app.tray().menu()->findChild<QAction*>("trayPause")->trigger();
        QVERIFY(!screen->findChild<QAbstractButton*>("pauseSwitch")->isChecked());

        toggle("loginSwitch");
        QVERIFY(!QFile::exists(config.filePath(QStringLiteral("autostart/cobaltine.desktop"))));
        toggle("traySwitch");
        // Turning the tray setting off removes the key instead of storing "0".
        QVERIFY(!env.preferences->getString(Tray::keepRunningKey));
    }

    void aLoginEntryThatCannotBeWrittenIsToldAndTheSwitchStaysOff() {
        TestEnvironment env;
        CloudApp app({}, env.app());
        app.show();
        QTemporaryDir config;
        // A plain file named "autostart" stands where the entry's directory must be, so writing
        // the login entry fails.
        QFile blocker(config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        SettingsPlatform platform;
        platform.login =
            std::make_shared<AutostartFile>(config.path(), QStringLiteral("/opt/cobaltine/Cobaltine"));
        SettingsScreen* screen = open(app, platform);
        QVERIFY(screen);
        // Without a tray the keep-running switch cannot be turned on.
        QVERIFY(!screen->findChild<QAbstractButton*>("traySwitch")->isEnabled());
        auto* login = screen->findChild<QAbstractButton*>("loginSwitch");
        // After the failed write, the switch returns to unchecked. A snack bar names the failure
        // through its accessible name.
        login->click();
        QVERIFY(!login->isChecked());
        auto* bar = app.findChild<QWidget*>(QStringLiteral("snackBar"));
        QTRY_VERIFY(bar && bar->isVisible() &&
                    bar->accessibleName().contains(QStringLiteral("start at login")));
    }

    void theTrayShowsTheStateAndPausesAndResumes() {
        TestEnvironment env;
        CloudApp app({}, env.app());
        Tray& tray = app.tray();
        auto* state = tray.menu()->findChild<QAction*>("trayState");
        auto* pause = tray.menu()->findChild<QAction*>("trayPause");
        QCOMPARE(state->text(), QStringLiteral("Up to date"));
        QCOMPARE(pause->text(), QStringLiteral("Pause transfers"));

        QList<UploadJob> jobs;
        // There are three jobs of one byte each. With the first marked done, two of three remain,
        // which the state line reports.
        for (int i = 0; i < 3; ++i) {
            jobs.append(UploadJob());
            jobs.last().source = env.folder.filePath(QStringLiteral("f%1").arg(i));
            jobs.last().size = 1;
        }
        jobs[0].state = UploadState::Done;
        runSync(app.state().uploads().add(jobs));
        QCOMPARE(state->text(), QStringLiteral("Uploading 2 of 3…"));

        pause->trigger();
        QVERIFY(app.state().transfers().paused());
        QCOMPARE(state->text(), QStringLiteral("Paused"));
        QCOMPARE(pause->text(), QStringLiteral("Resume transfers"));

        app.resize(480, 800);
        // The menu is popped up at the screen corner, and only the menu itself is grabbed.
        tray.menu()->popup(QPoint(0, 0));
        QTRY_VERIFY(tray.menu()->isVisible());
        QVERIFY(tray.menu()->grab().save(shots.filePath(QStringLiteral("tray-menu.png"))));
        tray.menu()->hide();
        pause->trigger();
        QCOMPARE(state->text(), QStringLiteral("Uploading 2 of 3…"));
    }

    void notificationsAreLimitedToOnePerCauseAMinute() {
        TestEnvironment env;
        CloudApp app({}, env.app());
        Tray& tray = app.tray();
        QList<QString> shown;
        // Replacing `show` records titles instead of raising real notifications. `notified` fires
        // only for notifications that are shown.
        tray.show = [&](const QString& title, const QString&) { shown << title; };
        QSignalSpy spy(&tray, &Tray::notified);
        tray.notify(Tray::stopCause, QStringLiteral("a"), {});
        tray.notify(Tray::stopCause, QStringLiteral("b"), {});
        tray.notify(Tray::driveCause, QStringLiteral("c"), {});
        // "b" falls within the minute after "a", and "d" comes at 59,999 ms, so both are dropped.
        // "e" comes at exactly 60,000 ms and is shown. "c" has another cause and is shown at once.
        env.time.advance(milliseconds(59'999));
        tray.notify(Tray::stopCause, QStringLiteral("d"), {});
        env.time.advance(milliseconds(1));
        tray.notify(Tray::stopCause, QStringLiteral("e"), {});
        QCOMPARE(shown, (QList<QString>{"a", "c", "e"}));
        QCOMPARE(causes(spy), (QList<QString>{Tray::stopCause, Tray::driveCause, Tray::stopCause}));

        // Turned off, nothing shows.
        env.preferences->setString(Tray::notificationsKey, QStringLiteral("0"));
        // Even with a full minute passed, "f" is not shown once the notifications key is "0".
        env.time.advance(milliseconds(60'000));
        tray.notify(Tray::driveCause, QStringLiteral("f"), {});
        QCOMPARE(shown.size(), 3);
    }

    void aStoppedQueueIsToldOnce() {
        TestEnvironment env;
        CloudApp app({}, env.app());
        QSignalSpy spy(&app.tray(), &Tray::notified);
        ScriptedServer server;
        server.setHandler([](const RecordedRequest&) {
            return ScriptedAnswer::json(401,
                                        "{\"type\":\"urn:problem:unauthorized\",\"title\":\"Unauthorized\"}");
        });
        Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), env.time);
        const ApiPtr api = apiAt(server.base(), connector, QStringLiteral("tok"));
        QTemporaryDir files;
        // A single queued job meets a 401 on its first request, so the run stops. The message is
        // sent once with `stopCause`, as the third `notified` argument, and becomes the tray's
        // state line.
        runSync(app.state().uploads().add(
            {*fileJob(files, "bytes", QStringLiteral("a.bin"), QStringLiteral("root"))}));
        runSync(app.state().uploads().run(api));
        QCOMPARE(app.state().uploads().stopMessage(), QStringLiteral("Sign in again to continue uploading."));
        QCOMPARE(causes(spy), QList<QString>{Tray::stopCause});
        QCOMPARE(spy[0][2].toString(), QStringLiteral("Sign in again to continue uploading."));
        QCOMPARE(app.tray().menu()->findChild<QAction*>("trayState")->text(),
                 QStringLiteral("Sign in again to continue uploading."));
    }

    void closingKeepsTheRunOnlyWithTheTraySetting() {
        devserver::Options options = testOptions();
        // 64 KiB chunks and a 32-chunk file make 2 MiB, sent as 32 chunk PUTs. Each PUT is delayed
        // 20 ms by the fault rule, whose `times` is -1 instead of a count.
        options.chunkSize = 64 * 1024;
        devserver::DevServer server;
        server.start(options);
        // Slow chunks: the upload is still going when the window closes.
        devserver::FaultRule slow;
        slow.method = "PUT";
        slow.path = "/api/v1/uploads/[^/]+/chunks/[0-9]+";
        slow.delayMs = 20;
        slow.times = -1;
        server.addFault(slow);
        DevCloudApp signedIn(server);
        CloudApp& app = *signedIn.app;
        QVERIFY(signedIn.browse());
        app.tray().setHasTray(true);
        signedIn.env.preferences->setString(Tray::keepRunningKey, QStringLiteral("1"));
        QSignalSpy notified(&app.tray(), &Tray::notified);

        const QByteArray content(32 * options.chunkSize, 'x');
        runSync(app.state().uploads().add({*fileJob(signedIn.env.folder, content, QStringLiteral("kept.bin"),
                                                    QString::fromStdString(server.rootId("ann")))}));
        app.state().startTransfers();
        // Waiting for two stored chunks makes sure the upload is under way before the window
        // closes.
        QTRY_VERIFY_WITH_TIMEOUT(server.chunksStored() >= 2, 20000);
        // With the tray present and the keep-running key set, the close is refused and the window
        // only hides.
        QVERIFY(!app.close());
        QVERIFY(!app.isVisible());
        // Hidden, it is no longer the last window whose close ends the program: "Quit" does.
        QVERIFY(!QGuiApplication::quitOnLastWindowClosed());
        // The run goes on hidden, and says so when the batch is done.
        QTRY_COMPARE_WITH_TIMEOUT(app.state().uploads().jobs().constFirst()->state, UploadState::Done, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(causes(notified), QList<QString>{Tray::finishedCause}, 10000);
        QVERIFY(server.findPath("ann", "kept.bin"));

        // Off: the close ends the run as before.
        app.show();
        // Without the key, the close is accepted, and quitting on the last window's close is
        // turned back on.
        signedIn.env.preferences->remove(Tray::keepRunningKey);
        QVERIFY(app.close());
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
    }

    void screenshots_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screenshots() {
        QFETCH(QSize, size);
        TestEnvironment env;
        CloudApp app({}, env.app());
        app.resize(size);
        app.show();
        QTemporaryDir config;
        SettingsPlatform platform;
        platform.login =
            std::make_shared<AutostartFile>(config.path(), QStringLiteral("/opt/cobaltine/Cobaltine"));
        platform.hasTray = true;
        // A set limit makes the spin box show a number instead of "Unlimited" in the shots.
        app.state().transfers().setUploadLimitKib(2048);
        SettingsScreen* screen = open(app, platform);
        QVERIFY(screen);
        // Everything fits at either width: once laid out, no scroll bar is left standing.
        auto* scroll = screen->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QTRY_VERIFY(!scroll->verticalScrollBar()->isVisible());
        // The file is named by width, as `settings-1280.png` and `settings-480.png`.
        QVERIFY(app.grab().save(shots.filePath(QStringLiteral("settings-%1.png").arg(size.width()))));
    }
};

QTEST_MAIN(SettingsTrayTest)
#include "test_settings_tray.moc"
