// The backup and free-up screens in the root window, over a simulated device and the dev server:
// switching backup on, its settings, a run's progress, result and error, the free-up groups,
// selection and removal, put back, and screenshots for people to look at.
#include "app_state.h"
#include "detached.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "main.h"
#include "run_sync.h"
#include "screens/backup_screen.h"
#include "screens/free_up_screen.h"
#include "simulated_device.h"
#include "test_api.h"
#include "test_env.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

// Each test slot gets a new dev server, environment, simulated device and application. They are
// signed in as ann and start on the browse screen.
class BackupScreensTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<CloudApp> app;
    std::unique_ptr<QTemporaryDir> deviceFolder;
    std::unique_ptr<SimulatedDevice> device;
    QPointer<BackupScreen> backup;
    QStringList asked;

    // Keeps the screen in a QPointer slot, which turns null if the screen is destroyed. It pushes
    // the screen without waiting for the push to end, then waits until the screen shows.
    template <typename Screen> void push(QPointer<Screen>& slot, Screen* screen) {
        slot = screen;
        // The lambda captures nothing and takes its inputs as parameters. Parameters are stored in
        // the coroutine frame, while captures would die with the temporary lambda before the
        // coroutine ends.
        runDetached([](CloudApp* a, QWidget* page) -> QCoro::Task<void> { co_await a->push(page); }(app.get(),
                                                                                                    screen));
        QTRY_VERIFY(slot && slot->isVisible());
    }
    QWidget* child(QWidget* screen, const char* name) {
        return screen->findChild<QWidget*>(QString::fromLatin1(name));
    }
    // Dereferences the row, so the row must already exist.
    QString subtitle(QWidget* screen, const char* row) { return child(screen, row)->accessibleDescription(); }
    // Reads the snack bar's accessible name. It is empty while the bar is hidden.
    QString snackText() const {
        auto* bar = app->findChild<QWidget*>(QStringLiteral("snackBar"));
        return bar && bar->isVisible() ? bar->accessibleName() : QString();
    }
    // Loads the settings from preferences each time, so checks see what was saved rather than what
    // the screen holds.
    BackupSettings stored() { return runSync(BackupSettings::load(env->preferences)); }
    // The file name carries the window width, e.g. "backup-off-1280.png", so the wide and narrow
    // rows write separate files.
    void shoot(const QString& name) {
        QDir out(QStringLiteral(COBALTINE_SCREENSHOT_DIR));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        QCoreApplication::processEvents(); // the layouts settle before the grab
        QVERIFY(app->grab().toImage().save(out.filePath(name + QStringLiteral("-%1.png").arg(app->width()))));
    }
    // The confirmation stub records each title and text in asked and always confirms.
    void openFreeUp(QPointer<FreeUpScreen>& screen) {
        push(screen, new FreeUpScreen(app->state(), *app,
                                      [this](QWidget*, QString title, QString text) -> QCoro::Task<bool> {
                                          asked << title << text;
                                          co_return true;
                                      }));
        QTRY_VERIFY(child(screen, "summaryRow"));
    }

private slots:
    void init() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        Connector connector(QStringLiteral("http://127.0.0.1:9"));
        ApiPtr api = apiAt(QString::fromStdString(server->url()), connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        env = std::make_unique<TestEnvironment>();
        env->preferences->setString(QStringLiteral("cloud_profile"),
                                    QString::fromUtf8(api->profile()->toJson().toJson()));
        // The token goes under "token:" plus the cloud key of the profile stored above, so the
        // application starts signed in.
        runSync(env->secure->write(QStringLiteral("token:") + api->profile()->cloudKey, *api->token()));
        deviceFolder = std::make_unique<QTemporaryDir>();
        device = std::make_unique<SimulatedDevice>(deviceFolder->path());
        app = std::make_unique<CloudApp>(QStringList(), env->app());
        app->show();
        QTRY_COMPARE(app->rootKind(), RootKind::Browse);
        asked.clear();
    }
    // The app is destroyed first, while the environment and server it was built over still exist.
    void cleanup() {
        app.reset();
        device.reset();
        env.reset();
        server.reset();
    }

    // Each row runs the test once at that window size.
    void switchingOnRunsABackupAndTheSettingsPersist_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void switchingOnRunsABackupAndTheSettingsPersist() {
        QFETCH(QSize, size);
        app->resize(size);
        device->addMedia(QStringLiteral("beach.jpg"), QByteArray(3000, 'b'));
        device->addMedia(QStringLiteral("dog.jpg"), QByteArray(5000, 'd'));
        push(backup, new BackupScreen(app->state(), *app));
        QTRY_VERIFY(child(backup, "startBackup"));
        QVERIFY(!child(backup, "statusRow"));
        shoot(QStringLiteral("backup-off"));

        // The run is held at its first hash, so that its progress shows.
        device->hold(QStringLiteral("sha256"));
        static_cast<QPushButton*>(child(backup, "startBackup"))->click();
        QTRY_COMPARE(backup->progress(), QStringLiteral("Checking beach.jpg…"));
        QTRY_VERIFY(subtitle(backup, "statusRow").startsWith(QStringLiteral("Checking beach.jpg…\n")));
        QVERIFY(!child(backup, "backUpNow")->isEnabled());
        QCOMPARE(child(backup, "statusRow")->accessibleName(), QStringLiteral("Not backed up yet"));
        // Starting saves enabled, media, the device's label and a start time in seconds, i.e.
        // nowMs/1000.
        const BackupSettings on = stored();
        QVERIFY(on.enabled && on.media);
        QCOMPARE(on.deviceLabel, QStringLiteral("Simulated phone"));
        QCOMPARE(on.startedAt, env->time.nowMs() / 1000);
        shoot(QStringLiteral("backup-running"));

        // The spy is made before release, so the end of the run cannot be missed.
        QSignalSpy ended(backup.data(), &BackupScreen::runEnded);
        device->release();
        QVERIFY(ended.wait(20'000));
        QVERIFY(
            child(backup, "statusRow")->accessibleName().startsWith(QStringLiteral("Last complete backup ")));
        // Both files added above are copied, so the run reports "2 copied" and 2 items in the
        // cloud.
        QCOMPARE(subtitle(backup, "statusRow"),
                 QStringLiteral("Last run %1: 2 copied\n2 items safely in your cloud")
                     .arg(*backup->status()->lastRun));
        QVERIFY(child(backup, "backUpNow")->isEnabled());
        shoot(QStringLiteral("backup-after"));

        // A switch saves at once; stopping and starting again keeps the first start time.
        static_cast<QAbstractButton*>(child(backup, "wifiSwitch"))->click();
        QTRY_VERIFY(!stored().wifiOnly);
        static_cast<QAbstractButton*>(child(backup, "stopBackup"))->click();
        QTRY_VERIFY(!stored().enabled);
        QTRY_VERIFY(child(backup, "startBackup"));
        // Advancing an hour makes a new start time differ from the first. The comparison below
        // therefore shows the first one was kept.
        env->time.advance(milliseconds(3'600'000));
        QSignalSpy again(backup.data(), &BackupScreen::runEnded);
        static_cast<QPushButton*>(child(backup, "startBackup"))->click();
        QVERIFY(again.wait(20'000));
        QCOMPARE(stored().startedAt, on.startedAt);
        QVERIFY(!stored().wifiOnly);
    }

    void aRunThatFailsShowsItsErrorAndEndsBusy() {
        device->addMedia(QStringLiteral("beach.jpg"), QByteArray(3000, 'b'));
        BackupSettings settings;
        settings.enabled = true;
        // The folder row shows the path part of this percent-encoded tree address, "DCIM/Camera".
        settings.folders = {
            {QStringLiteral("content://x/tree/primary%3ADCIM%2FCamera"), QStringLiteral("Camera")}};
        runSync(settings.save(env->preferences));
        BackupStatus status;
        // Two stored errors give "2 problems", and opening the errors row lists one errorLine for
        // each.
        status.errors = {QStringLiteral("a.jpg: unreadable"), QStringLiteral("b.jpg: unreadable")};
        runSync(status.save(env->preferences));
        push(backup, new BackupScreen(app->state(), *app));
        QTRY_VERIFY(child(backup, "statusRow"));
        QCOMPARE(child(backup, "folderRow")->accessibleDescription(), QStringLiteral("DCIM/Camera"));
        QCOMPARE(child(backup, "errorsRow")->accessibleName(), QStringLiteral("2 problems in the last run"));
        static_cast<QPushButton*>(child(backup, "errorsRow"))->click();
        QTRY_COMPARE(backup->findChildren<QWidget*>(QStringLiteral("errorLine")).size(), 2);

        // Refusing POST /api/v1/me/hashes with 503 makes the next run fail.
        devserver::FaultRule refuse;
        refuse.method = "POST";
        refuse.path = "/api/v1/me/hashes";
        refuse.status = 503;
        server->addFault(refuse);
        QSignalSpy ended(backup.data(), &BackupScreen::runEnded);
        runDetached(backup->_runNow());
        QVERIFY(ended.wait(20'000));
        QVERIFY(!backup->busy());
        QVERIFY(subtitle(backup, "statusRow").startsWith(QStringLiteral("The last backup stopped: ")));
        QTRY_VERIFY(snackText().startsWith(QStringLiteral("The backup stopped: ")));

        // The folder row's close button takes the folder out of the settings.
        static_cast<QAbstractButton*>(child(backup, "removeFolder"))->click();
        QTRY_VERIFY(stored().folders.isEmpty());
    }

    void freeUpGroupsSelectionRemovalAndPutBack_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void freeUpGroupsSelectionRemovalAndPutBack() {
        QFETCH(QSize, size);
        app->resize(size);
        SimulatedDevice::Media chat;
        // The chat group is chosen by folder. Of the other two, one photo is 10 days old and one
        // is 400 days old, so only the latter counts as over a year.
        chat.rel = QStringLiteral("Pictures/WhatsApp Images");
        device->addMedia(QStringLiteral("meme.jpg"), QByteArray(2000, 'm'), chat);
        SimulatedDevice::Media recent;
        recent.taken = env->time.nowMs() - 10 * dayMs;
        device->addMedia(QStringLiteral("beach.jpg"), QByteArray(3000, 'b'), recent);
        SimulatedDevice::Media old;
        old.taken = env->time.nowMs() - 400 * dayMs;
        device->addMedia(QStringLiteral("old.jpg"), QByteArray(4000, 'o'), old);
        // Backup is switched on and one run ends before the free-up screen opens, so all three
        // files are in the cloud.
        BackupSettings settings;
        settings.enabled = true;
        runSync(settings.save(env->preferences));
        push(backup, new BackupScreen(app->state(), *app));
        QTRY_VERIFY(child(backup, "backUpNow"));
        QSignalSpy ended(backup.data(), &BackupScreen::runEnded);
        runDetached(backup->_runNow());
        QVERIFY(ended.wait(20'000));

        QPointer<FreeUpScreen> screen;
        openFreeUp(screen);
        QVERIFY(screen);
        QStringList groups;
        for (QWidget* row : screen->findChildren<QWidget*>(QStringLiteral("groupRow")))
            groups << row->accessibleName() + QStringLiteral(": ") + row->accessibleDescription();
        // Sizes are shown in KB of 1024 bytes, rounded to one decimal: 2000 → 2.0, 4000 → 3.9,
        // 3000 → 2.9. Their total, 9000, gives 8.8.
        QCOMPARE(groups, (QStringList{"WhatsApp and other chat media: 1 items, 2.0 KB",
                                      "Photos and videos over a year old: 1 items, 3.9 KB",
                                      "Everything else: 1 items, 2.9 KB"}));
        QCOMPARE(child(screen, "summaryRow")->accessibleName(), QStringLiteral("8.8 KB can be freed"));
        auto* remove = static_cast<QPushButton*>(child(screen, "removeButton"));
        QCOMPARE(remove->text(), QStringLiteral("Choose what to remove"));
        QVERIFY(!remove->isEnabled());

        // Selecting the chat group and "Everything else" gives 2000 + 3000 = 5000 bytes, shown as
        // 4.9 KB.
        screen->_toggle(QStringLiteral("WhatsApp and other chat media"));
        screen->_toggle(QStringLiteral("Everything else"));
        remove = static_cast<QPushButton*>(child(screen, "removeButton"));
        // The button is looked up again because the screen rebuilds it when the selection changes.
        QCOMPARE(remove->text(), QStringLiteral("Free 4.9 KB"));
        QVERIFY(remove->isEnabled());
        shoot(QStringLiteral("free-up-groups"));

        QSignalSpy settled(screen.data(), &FreeUpScreen::settled);
        remove->click();
        QVERIFY(settled.wait(20'000));
        // asked holds the title first and then the text, as the stub appended them.
        QCOMPARE(asked.value(0), QStringLiteral("Remove 2 items (4.9 KB) from this device?"));
        QVERIFY(asked.value(1).endsWith(QStringLiteral("\n\nPhotos asks you to confirm once more.")));
        QCOMPARE(snackText(), QStringLiteral("Removed 2 items from this device."));
        QVERIFY(screen->selected().isEmpty());
        // The two removed items become freed rows, and only the old photo's group is left.
        QCOMPARE(screen->findChildren<QWidget*>(QStringLiteral("freedRow")).size(), 2);
        QCOMPARE(screen->findChildren<QWidget*>(QStringLiteral("groupRow")).size(), 1);
        shoot(QStringLiteral("free-up-freed"));

        // "Last year" keeps back everything captured within 365 days: only the old photo is left,
        // and it is kept only when it is older.
        auto* keep = static_cast<QComboBox*>(child(screen, "keepDays"));
        // Index 4 is stored as 365 days. activated is emitted by hand because setCurrentIndex
        // alone does not emit it.
        keep->setCurrentIndex(4);
        emit keep->activated(4);
        QTRY_COMPARE(stored().keepDays, 365);
        QTRY_COMPARE(screen->groups().size(), 1);
        QCOMPARE(screen->groups()[0].name, QStringLiteral("Photos and videos over a year old"));

        // The name is the put-back button's accessible name after "Put back ".
        auto* back = screen->findChildren<QPushButton*>(QStringLiteral("putBack")).value(0);
        QVERIFY(back);
        const QString name = back->accessibleName().mid(QStringLiteral("Put back ").size());
        back->click();
        QVERIFY(settled.wait(20'000));
        // Shown once the removal's message has had its time.
        env->time.advance(Navigator::snackBarTime);
        QTRY_COMPARE(snackText(), name + QStringLiteral(" is back on this device."));
        QTRY_COMPARE(screen->findChildren<QWidget*>(QStringLiteral("freedRow")).size(), 1);
    }
};

QTEST_MAIN(BackupScreensTest)
#include "test_backup_screens.moc"
