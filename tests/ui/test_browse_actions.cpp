// The browse screen's actions against the dev server: drops and their uploads, the reload when a
// job finishes into the folder on screen, the per-item menu and downloads, the main menu.
#include "dev_cloud_app.h"
#include "screens/browse_actions.h"
#include "screens/send_screen.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Creates missing parent directories, e.g. Trip/sub for Trip/sub/b.txt. A failed open stops only
// this helper.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The drag and drop events keep only a pointer to this data, so the caller's unique_ptr must
// outlive them.
std::unique_ptr<QMimeData> urls(const QList<QUrl>& list) {
    auto data = std::make_unique<QMimeData>();
    data->setUrls(list);
    return data;
}

// Drags the data over the content area; answers whether the drag was accepted.
bool dragEnter(BrowseScreen* screen, const QMimeData* data) {
    // The point is in the content area's coordinates. The answer is read from the event after it
    // is delivered.
    QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen->contentArea(), &enter);
    return enter.isAccepted();
}

bool drop(BrowseScreen* screen, const QMimeData* data) {
    QDropEvent event(QPointF(200, 200), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(screen->contentArea(), &event);
    return event.isAccepted();
}

// Action texts in the menu's order, to compare against an expected list.
QStringList texts(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions())
        out << action->text();
    return out;
}

} // namespace

// Every test starts a fresh dev server with the root of user "ann" and a Photos folder under it.
// The app is made in each test, sometimes at a given size, and reset in cleanup before the server
// it talks to.
class BrowseActionsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<DevCloudApp> app;
    // A member, so it lives as long as the test object; writeFile overwrites what an earlier test
    // left.
    QTemporaryDir local;
    std::string root;
    std::string photos;

    // False while no job exists, so waiting on it cannot pass before the upload is queued.
    bool allDone() const {
        const auto& jobs = app->app->state().uploads().jobs();
        return !jobs.isEmpty() &&
               std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->finished(); });
    }

private slots:
    void init() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        root = server->rootId("ann");
        photos = server->addFolder(root, "Photos");
    }
    void cleanup() {
        app.reset();
        server.reset();
    }

    void droppedFolderArrivesUnderPhotosAndOnlyItsOwnFolderReloads() {
        writeFile(local.filePath("Trip/a.txt"), "alpha bytes");
        // A second, larger file placed a level deeper.
        writeFile(local.filePath("Trip/sub/b.txt"), QByteArray(70000, 'b'));
        writeFile(local.filePath("single.txt"), "one");
        app = std::make_unique<DevCloudApp>(*server);
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        QVERIFY(openFolder(screen, "Photos"));

        const auto folder = urls({QUrl::fromLocalFile(local.filePath("Trip"))});
        QVERIFY(dragEnter(screen, folder.get()));
        auto* overlay = screen->findChild<QWidget*>("dropOverlay");
        // An accepted drag shows the overlay naming the folder the files will go to.
        QVERIFY(overlay->isVisible());
        QCOMPARE(overlay->findChild<QLabel*>("dropText")->text(),
                 QStringLiteral("Drop to upload into Photos"));
        // Spied on before the drop, to count reloads of the listing on screen.
        QSignalSpy loads(&screen->folders(), &FolderListing::loadStarted);
        QVERIFY(drop(screen, folder.get()));
        QVERIFY(!overlay->isVisible());
        // The Trip folder holds two files, so two items.
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), QStringLiteral("Uploading 2 items to Photos"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(allDone(), 20000);
        // Two folder levels, each created once; the files went into them, not into Photos.
        QCOMPARE(server->countRequests("POST", "/api/v1/nodes/[^/]+/children"), 2);
        const auto a = server->findPath("ann", "Photos/Trip/a.txt");
        const auto b = server->findPath("ann", "Photos/Trip/sub/b.txt");
        QVERIFY(a && b);
        QCOMPARE(fileBytes(server->contentPath(a->sha256)), QByteArray("alpha bytes"));
        QCOMPARE(fileBytes(server->contentPath(b->sha256)), QByteArray(70000, 'b'));
        // The job's label joins the stack's names with ›.
        QCOMPARE(app->app->state().uploads().jobs().first()->parentLabel,
                 QStringLiteral("My files › Photos"));
        // The files went into Trip, which is not on screen, so Photos is not reloaded.
        QCOMPARE(loads.count(), 0);

        // A single file goes straight into Photos, which is on screen: it shows up there.
        app->dismissSnack();
        const auto one = urls({QUrl::fromLocalFile(local.filePath("single.txt"))});
        QVERIFY(dragEnter(screen, one.get()));
        QVERIFY(drop(screen, one.get()));
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), QStringLiteral("Uploading 1 item to Photos"), 20000);
        // A file uploaded into the folder on screen causes exactly one reload, and the file is in
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(loads.count() == 1 && screen->listing() &&
                                     std::any_of(screen->listing()->begin(), screen->listing()->end(),
                                                 [](const Node& n) { return n.name() == "single.txt"; }),
                                 20000);
    }

    void onlyLocalFilesDroppedOnAWideWindowAreTaken_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("taken");
        // Only local files are taken, and only at wide widths. Any web address, even mixed with a
        // file, refuses the whole drop, as does plain text.
        QTest::newRow("file, wide") << 1280 << "file" << true;
        QTest::newRow("file, narrow") << 480 << "file" << false;
        QTest::newRow("web address") << 1280 << "web" << false;
        QTest::newRow("file and web address") << 1280 << "mixed" << false;
        QTest::newRow("text") << 1280 << "text" << false;
    }
    void onlyLocalFilesDroppedOnAWideWindowAreTaken() {
        QFETCH(int, width);
        QFETCH(QString, kind);
        QFETCH(bool, taken);
        writeFile(local.filePath("x.txt"), "x");
        app = std::make_unique<DevCloudApp>(*server, QStringList{}, QSize(width, 800));
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        // Wide means at least wideWidth, so 1280 is wide and 480 is not.
        QCOMPARE(screen->isWide(), width >= BrowseScreen::wideWidth);
        auto data = std::make_unique<QMimeData>();
        const QUrl file = QUrl::fromLocalFile(local.filePath("x.txt"));
        const QUrl web(QStringLiteral("https://example.org/x.txt"));
        if (kind == "file") data->setUrls({file});
        if (kind == "web") data->setUrls({web});
        if (kind == "mixed") data->setUrls({file, web});
        if (kind == "text") data->setText(local.filePath("x.txt"));
        QCOMPARE(dragEnter(screen, data.get()), taken);
        QCOMPARE(screen->findChild<QWidget*>("dropOverlay")->isVisible(), taken);
        // The drop is refused in exactly the cases the drag was.
        QCOMPARE(drop(screen, data.get()), taken);
        if (taken) {
            QTRY_VERIFY_WITH_TIMEOUT(allDone(), 20000);
        } else {
            // Lets any queued work run before checking that nothing was queued.
            QCoreApplication::processEvents();
            QVERIFY(app->app->state().uploads().jobs().isEmpty());
        }
    }

    void aDropAtTheRootOfSharedWithMeOpensTheSendScreen() {
        writeFile(local.filePath("x.txt"), "x");
        app = std::make_unique<DevCloudApp>(*server);
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        // Tab 1 is "Shared with me"; its root is no folder, so _here is empty.
        runSync(screen->_openTab(1));
        QVERIFY(!screen->_here());
        const auto data = urls({QUrl::fromLocalFile(local.filePath("x.txt"))});
        QVERIFY(dragEnter(screen, data.get()));
        // With no folder to upload into, the drop leads to choosing one.
        QCOMPARE(screen->findChild<QLabel*>("dropText")->text(), QStringLiteral("Drop to choose a folder"));
        QVERIFY(drop(screen, data.get()));
        SendScreen* send = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((send = app->app->findChild<SendScreen*>()) && send->isVisible(), 20000);
        QCOMPARE(send->items().size(), 1);
        // The send screen holds the file; nothing is uploaded or left pending.
        QVERIFY(app->app->state().uploads().jobs().isEmpty());
        QVERIFY(app->app->state().pending().isEmpty());
    }

    void itemMenuOffersDownloadOnlyWithTheCapabilityAndReportsTheResult() {
        const std::string ok = server->addFile(root, "ok.txt", "saved bytes");
        const std::string locked = server->addFile(root, "locked.txt", "no");
        // locked.txt has only the preview capability, so it may not be downloaded.
        server->setCapabilities(locked, "preview");
        QTemporaryDir downloads;
        app = std::make_unique<DevCloudApp>(*server);
        // Downloads are saved into a temporary folder.
        app->env.preferences->setString(QStringLiteral("download_folder"), downloads.path());
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        // Finds an entry by name in the listing on screen; a default Node when none matches.
        const auto node = [&](const QString& name) {
            for (const Node& n : *screen->listing())
                if (n.name() == name) return n;
            return Node();
        };
        BrowseActions& actions = screen->actions();
        const QPoint at = screen->mapToGlobal(QPoint(300, 300));
        // A folder's menu offers only opening it, and a file without download rights only Open.
        QCOMPARE(texts(actions._showMenu(node("Photos"), at)), QStringList{"Open folder"});
        QCOMPARE(texts(actions._showMenu(node("locked.txt"), at)), QStringList{"Open"});
        QMenu* menu = actions._showMenu(node("ok.txt"), at);
        QCOMPARE(texts(menu), (QStringList{"Open", "Download"}));
        // Closed before the keyboard check so it does not get in the way.
        menu->close();

        // The menu key opens the current item's menu.
        auto* list = screen->findChild<QWidget*>("fileList");
        list->setFocus();
        // Shift+F10 is the menu key; it opens the menu for the list's current item.
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(screen->findChildren<QMenu*>("itemMenu").size() >= 1);

        // On success the snack names the file and offers to show it in its folder.
        runSync(actions._download(node("ok.txt")));
        QCOMPARE(app->snackText(), QStringLiteral("Saved ok.txt"));
        QCOMPARE(app->snackAction(), QStringLiteral("Show in folder"));
        QCOMPARE(fileBytes(QDir(downloads.path()).filePath("ok.txt").toStdString()),
                 QByteArray("saved bytes"));
        app->dismissSnack();

        // Every content download now answers 403; the snack turns that into a reason.
        server->addFault({.method = "GET", .path = "/api/v1/content/.*", .status = 403});
        runSync(actions._download(node("ok.txt")));
        QCOMPARE(app->snackText(), QStringLiteral("Could not save ok.txt: You may not download this file."));
        QVERIFY(app->snackAction() != QStringLiteral("Show in folder"));
        Q_UNUSED(ok)
    }

    void mainMenuListsItsEntriesInOrderAndSignsOut() {
        app = std::make_unique<DevCloudApp>(*server);
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        QTest::mouseClick(screen->findChild<QWidget*>("menuButton"), Qt::LeftButton);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = screen->findChild<QMenu*>("mainMenu")) && menu->isVisible());
        const QStringList expected{"Upload files…",
                                   "Import from another cloud…",
                                   "Watched folders and Send to…",
                                   "Move my files home",
                                   "Download folder…",
                                   "Check for updates",
                                   "Settings",
                                   "About Cobaltine",
                                   "Sign out",
                                   "Connect to another cloud"};
        QCOMPARE(texts(menu), expected);
        // Triggered by its place in the expected list.
        menu->actions().at(expected.indexOf("Sign out"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(app->app->rootKind(), RootKind::SignIn, 20000);
    }

    void uploadFilesPicksFilesAndUploadsThemHere() {
        writeFile(local.filePath("picked.txt"), "picked");
        app = std::make_unique<DevCloudApp>(*server);
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        QVERIFY(openFolder(screen, "Photos"));
        // The main menu's upload entry opens a file dialog with an Upload button.
        screen->actions()._menuAction(QStringLiteral("upload"));
        QFileDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = app->app->findChild<QFileDialog*>("uploadFilesDialog")) && dialog->isVisible());
        QCOMPARE(dialog->labelText(QFileDialog::Accept), QStringLiteral("Upload"));
        dialog->selectFile(local.filePath("picked.txt"));
        static_cast<QDialog*>(dialog)->accept();
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), QStringLiteral("Uploading 1 item to Photos"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(server->findPath("ann", "Photos/picked.txt").has_value(), 20000);
    }

    void aFailedPreparationIsReportedAndQueuesNothing() {
        writeFile(local.filePath("Trip/a.txt"), "a");
        app = std::make_unique<DevCloudApp>(*server);
        BrowseScreen* screen = app->browse();
        QVERIFY(screen);
        // Creating a folder always fails, so preparing the Trip upload fails before any job
        // exists.
        server->addFault(
            {.method = "POST", .path = "/api/v1/nodes/[^/]+/children", .status = 500, .times = -1});
        runSync(screen->actions()._uploadHere({local.filePath("Trip")}));
        QVERIFY(app->snackText().startsWith(QStringLiteral("Could not upload: ")));
        // Something must follow the prefix, namely the reason.
        QVERIFY(app->snackText().size() > QStringLiteral("Could not upload: ").size());
        QVERIFY(app->app->state().uploads().jobs().isEmpty());
    }
};

// Runs each private slot with init and cleanup around it; the moc include is needed for Q_OBJECT
// in this .cpp.
QTEST_MAIN(BrowseActionsTest)
#include "test_browse_actions.moc"
