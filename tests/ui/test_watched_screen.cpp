// The watched folders screen in the root window against the dev server: found folders offered and
// hidden once watched, backing up any folder under Backups › host › path, stopping a folder, the
// Send to switch over a temporary data folder, and screenshots for people to look at.
#include "app_state.h"
#include "detached.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "main.h"
#include "run_sync.h"
#include "screens/folder_picker.h"
#include "screens/watched_screen.h"
#include "test_api.h"
#include "test_env.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Parent directories are made first, so a test can write a nested path such as Docs/a.txt in one
// call. A failed check returns only from this helper, and the test that called it carries on.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Collects the accessible name of every descendant with that object name, in the order
// findChildren yields them. The tests compare the result with ordered lists, so that order is part
// of what they check.
QStringList rowTitles(QWidget* screen, const QString& rowName) {
    QStringList out;
    for (QWidget* row : screen->findChildren<QWidget*>(rowName))
        out << row->accessibleName();
    return out;
}

} // namespace

// init() gives each test a fresh dev server, a signed-in app and a temporary local folder, and
// cleanup() drops them. The desktop hooks from platform() read confirmAnswer, confirmed and
// chosenFolder when they are called, so a test sets those fields before it triggers an action.
class WatchedScreenTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<CloudApp> app;
    // Every local path handed to the screen comes from here through at(), so nothing outside the
    // temporary directory is touched.
    std::unique_ptr<QTemporaryDir> local;
    ApiPtr api;
    // A QPointer reads as null once the page is destroyed instead of dangling. The wait in open()
    // and the screen swap in theSendToSwitch depend on that.
    QPointer<WatchedScreen> screen;

    // What the fake desktop answers.
    bool confirmAnswer = true;
    // Each confirm call appends title, text and button in that order, so indices 0 to 2 hold the
    // first dialog.
    QStringList confirmed;
    // Empty means the folder chooser was cancelled.
    std::optional<QString> chosenFolder;

    // Reached through the app state rather than the screen, so a test can add folders behind the
    // screen's back and wait for it to react.
    WatchService& service() { return app->state().watched(); }
    QString at(const QString& rel) const { return local->filePath(rel); }
    // Looks up a path relative to the user's cloud root, such as "Backups of services/OneDrive".
    // The result is empty when no such node exists.
    std::optional<devserver::NodeInfo> cloud(const std::string& path) const {
        return server->findPath("ann", path);
    }

    // Each call builds the hooks for one screen. Send to entries are written under dataHome, and
    // the two found folders both point into the temporary directory, where init() created them.
    // The lambdas capture this, so they see the fields as they stand at call time.
    WatchedPlatform platform(const QString& dataHome) {
        WatchedPlatform p;
        p.sendTo = std::make_shared<DesktopSendTo>(dataHome, QStringLiteral("/opt/cobaltine/Cobaltine"));
        p.findProviders = [this] {
            return QList<ProviderFolder>{{QStringLiteral("OneDrive"), at("OneDrive")},
                                         {QStringLiteral("Dropbox (business)"), at("Firm Box")}};
        };
        p.chooseFolder = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> answer = chosenFolder; // co_return would move from the member
            co_return answer;
        };
        p.confirm = [this](QWidget*, QString title, QString text, QString button) -> QCoro::Task<bool> {
            confirmed << title << text << button;
            co_return confirmAnswer;
        };
        p.hostName = QStringLiteral("testpc");
        return p;
    }

    // The size is set before the screen is pushed, so layout happens at that width. The push is a
    // coroutine run detached, and QTRY_VERIFY waits until the page is actually shown.
    void open(const QString& dataHome, QSize size = QSize(1280, 800)) {
        app->resize(size);
        screen = new WatchedScreen(app->state(), *app, platform(dataHome));
        runDetached([](CloudApp* a, QWidget* page) -> QCoro::Task<void> { co_await a->push(page); }(app.get(),
                                                                                                    screen));
        QTRY_VERIFY(screen && screen->isVisible());
    }
    // Returns an empty string while the bar is missing or hidden, so a QTRY_COMPARE against a
    // message waits for it to appear.
    QString snackText() const {
        auto* bar = app->findChild<QWidget*>(QStringLiteral("snackBar"));
        return bar && bar->isVisible() ? bar->accessibleName() : QString();
    }

private slots:
    // The order matters. Temporary folders and the server come first, then a login through the
    // connector to get a token. The profile and the token go into the test environment before
    // CloudApp is built, so the app starts signed in and lands on Browse. The desktop answers are
    // reset because the test object keeps its fields from one test function to the next.
    void init() {
        local = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(at("OneDrive")));
        QVERIFY(QDir().mkpath(at("Firm Box")));
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        // The connector uses the fake time source, with a 1.5 s timeout.
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        env = std::make_unique<TestEnvironment>();
        env->preferences->setString(QStringLiteral("cloud_profile"),
                                    QString::fromUtf8(api->profile()->toJson().toJson()));
        runSync(env->secure->write(QStringLiteral("token:") + api->profile()->cloudKey, *api->token()));
        app = std::make_unique<CloudApp>(QStringList(), env->app());
        app->show();
        QTRY_COMPARE(app->rootKind(), RootKind::Browse);
        confirmAnswer = true;
        confirmed.clear();
        chosenFolder.reset();
    }
    // The app goes first, while the environment and the server it talks to still exist. The local
    // folder and the connector are replaced by the next init().
    void cleanup() {
        app.reset();
        env.reset();
        server.reset();
    }

    void foundFoldersAreOfferedUntilWatched() {
        open(at("data"));
        QCOMPARE(rowTitles(screen, "foundFolderRow"),
                 (QStringList{"Add your OneDrive folder", "Add your Dropbox (business) folder"}));
        QVERIFY(screen->findChild<QWidget*>("foundSection")->isVisible());

        // Declined: nothing is asked of the cloud.
        confirmAnswer = false;
        // runSync waits for the whole add flow. With the dialog declined it ends without adding
        // any folder.
        runSync(screen->_add(at("OneDrive"), QStringLiteral("OneDrive")));
        QCOMPARE(confirmed.value(0), QStringLiteral("Copy OneDrive to your cloud?"));
        QVERIFY(confirmed.value(1).startsWith("Everything in\n" + at("OneDrive") +
                                              "\nis copied into your cloud"));
        QCOMPARE(confirmed.value(2), QStringLiteral("Choose the cloud folder"));
        QVERIFY(service().folders().isEmpty());

        // Confirmed: the picker opens with its title, and the copies go into a sub-folder named
        // after the service inside the folder picked.
        confirmAnswer = true;
        // The target folder is made before the picker opens, so the picker's first listing already
        // contains it.
        const std::string photos = server->addFolder(server->rootId("ann"), "Backups of services");
        // Run detached because _add waits for a choice in the picker, and runSync would block
        // before that choice could be made.
        runDetached(screen->_add(at("OneDrive"), QStringLiteral("OneDrive")));
        FolderPicker* picker = nullptr;
        // The assignment sits inside the QTRY condition, so the picker is looked up again on each
        // retry until it exists and has loaded its folders.
        QTRY_VERIFY((picker = app->findChild<FolderPicker*>()) && picker->isVisible() && picker->folders());
        QCOMPARE(picker->accessibleName(), QStringLiteral("Copy OneDrive into"));
        // Navigates into the folder by handing the picker a node built from the id the server
        // returned.
        runDetached(picker->_down(Node(QJsonObject{
            {"id", QString::fromStdString(photos)}, {"name", "Backups of services"}, {"kind", "folder"}})));
        QTRY_VERIFY(picker->folders() && picker->label().endsWith("Backups of services"));
        picker->_choose();
        // QTRY because the folder is added after the sub-folder has been made in the cloud, after
        // _choose returns.
        QTRY_COMPARE(service().folders().size(), 1);
        const WatchedFolder added = service().folders().at(0);
        QCOMPARE(added.path, at("OneDrive"));
        // The label is built as root › picked folder › service name.
        QCOMPARE(added.remoteLabel, QStringLiteral("My files › Backups of services › OneDrive"));
        QCOMPARE(QString::fromStdString(cloud("Backups of services/OneDrive")->id), added.remoteId);
        QCOMPARE(rowTitles(screen, "foundFolderRow"), QStringList{"Add your Dropbox (business) folder"});

        // Watched under another case of its path: not offered either, and the heading goes.
        service().add(at("Firm Box").toUpper(), added.remoteId, added.remoteLabel);
        QTRY_VERIFY(!screen->findChild<QWidget*>("foundSection")->isVisible());
        QVERIFY(screen->offered().isEmpty());
        QCOMPARE(rowTitles(screen, "watchedFolderRow"),
                 (QStringList{at("OneDrive"), at("Firm Box").toUpper()}));
    }

    void aFolderOfThisPcIsBackedUpUnderItsPath() {
        open(at("data"));
        auto* other = screen->findChild<QWidget*>("backUpOther");
        QCOMPARE(other->accessibleDescription(),
                 QStringLiteral("Copied to My files › Backups › testpc, keeping its path"));
        // A drive-letter path: each component, the drive included, becomes a folder under Backups
        // › testpc. testpc is the host name set in platform().
        chosenFolder = QStringLiteral(R"(C:\Users\Ann\Documents)");
        // runSync works here because the chooser hook answers at once and no confirmation is
        // awaited on this path.
        runSync(screen->_addOther());
        QCOMPARE(service().folders().size(), 1);
        const WatchedFolder added = service().folders().at(0);
        QCOMPARE(added.path, *chosenFolder);
        QCOMPARE(added.remoteLabel,
                 QStringLiteral("My files › Backups › testpc › C › Users › Ann › Documents"));
        QCOMPARE(QString::fromStdString(cloud("Backups/testpc/C/Users/Ann/Documents")->id), added.remoteId);

        // Cancelled: nothing added.
        chosenFolder.reset();
        // With chosenFolder empty, the chooser answers with no folder.
        runSync(screen->_addOther());
        QCOMPARE(service().folders().size(), 1);
    }

    void stopWatchingLeavesTheCloudAlone() {
        write(at("Docs/a.txt"), "a");
        const std::string dest = server->addFolder(server->rootId("ann"), "Dest");
        open(at("data"));
        // The spy exists before add(), so the end of the first pass cannot be missed.
        QSignalSpy ended(&service(), &WatchService::passEnded);
        service().add(at("Docs"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        QVERIFY(ended.wait(30000));
        // The state file path is read while the folder is still listed, because its id is gone
        // once watching stops.
        const QString stateFile = service().stateFile(service().folders().at(0).id);
        QVERIFY(QFile::exists(stateFile));
        QTRY_VERIFY(rowTitles(screen, "watchedFolderRow") == QStringList{at("Docs")});
        auto* row = screen->findChild<QWidget*>("watchedFolderRow");
        // The description is an arrow with the remote label, then a newline and the status.
        QCOMPARE(row->accessibleDescription(), QStringLiteral("→ My files › Dest\nUp to date"));

        QTest::mouseClick(row->findChild<QToolButton*>("stopWatching"), Qt::LeftButton);
        // The service drops the folder and its state file during the click itself. Only the row's
        // removal needs a QTRY.
        QVERIFY(service().folders().isEmpty());
        QVERIFY(!QFile::exists(stateFile));
        QTRY_VERIFY(screen->findChildren<QWidget*>("watchedFolderRow").isEmpty());
        // The file uploaded by the first pass is still in the cloud.
        QVERIFY(cloud("Dest/a.txt"));
    }

    void theSendToSwitch() {
        // A temporary home directory serves as the data home, so the Send to entries land inside
        // it.
        QTemporaryDir home;
        open(home.filePath("data"));
        auto* toggle = screen->findChild<QAbstractButton*>("sendToSwitch");
        QVERIFY(!toggle->isChecked());
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(screen->sendToOn());
        QVERIFY(toggle->isChecked());
        // Turning the switch on writes three entries: a desktop file, an executable script and a
        // service menu.
        QVERIFY(QFileInfo(home.filePath("data/applications/cobaltine-send-to.desktop")).isFile());
        QVERIFY(QFileInfo(home.filePath("data/nautilus/scripts/Send to Cobaltine")).isExecutable());
        QVERIFY(QFileInfo(home.filePath("data/kio/servicemenus/cobaltine-send-to.desktop")).isFile());

        QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(!screen->sendToOn());
        QVERIFY(!toggle->isChecked());
        // Turning it off removes each entry, leaving those directories empty.
        QVERIFY(QDir(home.filePath("data/applications")).isEmpty());
        QVERIFY(QDir(home.filePath("data/nautilus/scripts")).isEmpty());
        QVERIFY(QDir(home.filePath("data/kio/servicemenus")).isEmpty());

        // Where the entry cannot be written, the switch stays off and the user is told.
        write(home.filePath("blocked"), "a file where the data folder should be");
        // The old screen is scheduled for deletion and popped before a new one is opened on the
        // blocked data home.
        screen->deleteLater();
        app->pop();
        open(home.filePath("blocked"));
        toggle = screen->findChild<QAbstractButton*>("sendToSwitch");
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The snack bar shows the screen's own sendToFailed text.
        QTRY_COMPARE(snackText(), WatchedScreen::sendToFailed);
        QVERIFY(!toggle->isChecked());
    }

    // Each row runs screenshots() once, at a wide and at a narrow window size.
    void screenshots_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screenshots() {
        QFETCH(QSize, size);
        // The output directory comes from a build-time macro and is created if it is missing.
        QDir out(QStringLiteral(COBALTINE_SCREENSHOT_DIR));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        write(at("Pictures/done.jpg"), "done");
        // Five receipts give the second folder several uploads, so its progress has something to
        // show.
        for (int i = 0; i < 5; ++i)
            write(at(QStringLiteral("Documents/Taxes 2024/receipt %1.pdf").arg(i)), QByteArray::number(i));
        const std::string dest = server->addFolder(server->rootId("ann"), "Dest");
        open(at("data"), size);
        QSignalSpy ended(&service(), &WatchService::passEnded);
        service().add(at("Pictures"), QString::fromStdString(dest), QStringLiteral("My files › Pictures"));
        // The first folder finishes its pass, so its row shows as done in the picture.
        QVERIFY(ended.wait(30000));
        // The second folder's uploads are held back so that it shows its progress.
        devserver::FaultRule slow;
        slow.method = "POST";
        slow.path = "/api/v1/uploads";
        slow.delayMs = 5000;
        slow.times = -1;
        // The fault stays in place until clearFaults().
        server->addFault(slow);
        service().add(at("Documents"), QString::fromStdString(dest),
                      QStringLiteral("My files › Backups › testpc › home › ann › Documents"));
        // The grab waits for both the "Copying" status and the second row.
        QTRY_VERIFY(service().folders().at(1).status.startsWith("Copying"));
        QTRY_VERIFY(rowTitles(screen, "watchedFolderRow").size() == 2);
        QImage image = app->grab().toImage();
        QVERIFY(image.save(out.filePath(QStringLiteral("watched-%1.png").arg(size.width()))));
        // The delay is lifted and the pass is awaited, so cleanup does not drop the server in the
        // middle of an upload.
        server->clearFaults();
        QVERIFY(ended.wait(60000));
    }
};

// Generates main(), which runs every private slot of the class as a test function, between init()
// and cleanup().
QTEST_MAIN(WatchedScreenTest)
#include "test_watched_screen.moc"
