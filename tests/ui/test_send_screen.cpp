// The send screen against the dev server: titles and the capped list, the restored destination,
// launch paths that open it after sign-in, "Change…" and "Upload" into the chosen folder, a second
// batch that waits for the first, and a failed send that keeps the screen open.
#include "detached.h"
#include "dev_cloud_app.h"
#include "screens/folder_picker.h"
#include "screens/send_screen.h"

#include <QAbstractButton>
#include <QDir>
#include <QJsonArray>
#include <QListView>
#include <QTemporaryDir>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// The parent directories are created first, so nested paths such as "Docs/c.txt" can be written. A
// failed open is recorded and returns from this helper only.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing label gives an empty string, so a comparison reports a mismatch instead of
// dereferencing null.
QString label(QWidget* parent, const char* name) {
    auto* l = parent->findChild<QLabel*>(QLatin1String(name));
    return l ? l->text() : QString();
}

} // namespace

// `init` starts a fresh dev server for every test, and each test builds its own app. `cleanup`
// destroys the app before the server it talks to.
class SendScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<DevCloudApp> app;
    QTemporaryDir local;
    std::string root;

    // This returns every send screen still parented under the app, including ones not on show.
    QList<SendScreen*> sendScreens() const { return app->app->findChildren<SendScreen*>(); }
    // The send screen on show once its destination is restored.
    SendScreen* shownSendScreen() {
        SendScreen* screen = nullptr;
        // The last send screen found is taken as the newest. The wait lasts up to 20 s, until it
        // is visible and has restored its destination. `nullptr` is returned on timeout.
        if (!QTest::qWaitFor(
                [&] {
                    const auto all = sendScreens();
                    screen = all.isEmpty() ? nullptr : all.last();
                    return screen && screen->isVisible() && screen->restored();
                },
                20000))
            return nullptr;
        return screen;
    }
    SendScreen* push(QList<LocalItem> items) {
        // The screen is built over the app's state with the given items. It is pushed in a
        // detached coroutine so the test can poll for it.
        auto* screen = new SendScreen(app->app->state(), *app->app, std::move(items));
        runDetached([](Navigator* navigator, QWidget* page) -> QCoro::Task<void> {
            co_await navigator->push(page);
        }(app->app.get(), screen));
        return shownSendScreen();
    }

private slots:
    void init() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        // The root folder id of the test user, used as the parent for folders the tests add.
        root = server->rootId("ann");
    }
    void cleanup() {
        app.reset();
        server.reset();
    }

    void titleAndTheFirst300Items_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("lastRow");
        // The 301 row still expects 301 rows, with "and 1 more" last, so the list caps itself
        // before the end. Only the first item has a relative folder, which shows as "Trip/f0.txt".
        QTest::newRow("none") << 0 << "Save 0 items to Cobaltine" << 0 << "";
        QTest::newRow("one") << 1 << "Save 1 item to Cobaltine" << 1 << "Trip/f0.txt";
        QTest::newRow("two") << 2 << "Save 2 items to Cobaltine" << 2 << "f1.txt";
        QTest::newRow("301") << 301 << "Save 301 items to Cobaltine" << 301 << "and 1 more";
    }
    void titleAndTheFirst300Items() {
        QFETCH(int, count);
        QFETCH(QString, title);
        QFETCH(int, rows);
        QFETCH(QString, lastRow);
        app = std::make_unique<DevCloudApp>(*server);
        QVERIFY(app->browse());
        QList<LocalItem> items;
        for (int i = 0; i < count; ++i)
            items.append({local.filePath(QStringLiteral("f%1.txt").arg(i)),
                          i == 0 ? QStringLiteral("Trip") : QString()});
        SendScreen* screen = push(items);
        QVERIFY(screen);
        QCOMPARE(label(screen, "title"), title);
        QAbstractItemModel* model = screen->findChild<QListView*>("itemList")->model();
        QCOMPARE(model->rowCount(), rows);
        if (rows > 0) QCOMPARE(model->index(rows - 1, 0).data().toString(), lastRow);
        // The files do not exist: they count nothing.
        QTRY_COMPARE(label(screen, "summary"),
                     QStringLiteral("%1 %2, 0 B").arg(count).arg(count == 1 ? "item" : "items"));
    }

    void theStoredFolderIsRestoredWhileItExists_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("nothing stored") << ""
                                        << "My files";
        QTest::newRow("existing") << "inbox"
                                  << "My files › Inbox";
        QTest::newRow("gone") << "gone"
                              << "My files";
        QTest::newRow("one text only") << "short"
                                       << "My files";
    }
    void theStoredFolderIsRestoredWhileItExists() {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QString inbox = QString::fromStdString(server->addFolder(root, "Inbox"));
        app = std::make_unique<DevCloudApp>(*server);
        QVERIFY(app->browse());
        // The stored value is a JSON array of a folder id and its label.
        const QString key = SendScreen::lastFolderKey;
        if (stored == "inbox")
            app->env.preferences->setString(key,
                                            QJsonDocument(QJsonArray{inbox, "My files › Inbox"}).toJson());
        if (stored == "gone")
            app->env.preferences->setString(key, R"(["n-does-not-exist","My files › Old"])");
        if (stored == "short")
            app->env.preferences->setString(key, QJsonDocument(QJsonArray{inbox}).toJson());
        SendScreen* screen = push({{local.filePath("a.txt"), QString()}});
        QVERIFY(screen);
        QCOMPARE(label(screen, "destinationLabel"), shown);
        // The upload button is enabled in every row, the fallback ones included.
        QVERIFY(screen->findChild<QAbstractButton*>("uploadButton")->isEnabled());
    }

    void launchPathsOpenItAfterSignInAndTheFilesLandInTheChosenFolder() {
        const std::string inbox = server->addFolder(root, "Inbox");
        writeFile(local.filePath("a.txt"), "alpha");
        writeFile(local.filePath("Docs/c.txt"), "charlie");
        // Two launch paths, a file and a folder, become two items. Together they hold "alpha" (5
        // bytes) and "charlie" (7 bytes), so the summary reads 12 B.
        app = std::make_unique<DevCloudApp>(*server,
                                            QStringList{local.filePath("a.txt"), local.filePath("Docs")});
        SendScreen* screen = shownSendScreen();
        QVERIFY(screen);
        QCOMPARE(label(screen, "title"), QStringLiteral("Save 2 items to Cobaltine"));
        QCOMPARE(label(screen, "destinationLabel"), QStringLiteral("My files"));
        QTRY_COMPARE(label(screen, "summary"), QStringLiteral("2 items, 12 B"));

        QTest::mouseClick(screen->findChild<QAbstractButton*>("changeButton"), Qt::LeftButton);
        FolderPicker* picker = nullptr;
        // The picker's root lists one folder, "Inbox"; going down into it and choosing makes it
        // the destination.
        QTRY_VERIFY_WITH_TIMEOUT((picker = app->app->findChild<FolderPicker*>()) && picker->folders(), 20000);
        QCOMPARE(picker->folders()->size(), 1);
        runSync(picker->_down(picker->folders()->first()));
        picker->_choose();
        QTRY_COMPARE(label(screen, "destinationLabel"), QStringLiteral("My files › Inbox"));
        QTRY_VERIFY(screen->isVisible());

        QTest::mouseClick(screen->findChild<QAbstractButton*>("uploadButton"), Qt::LeftButton);
        // After Upload the screen closes and a snack bar names the count and the destination.
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), QStringLiteral("Uploading 2 items to My files › Inbox"),
                                  20000);
        QTRY_VERIFY(sendScreens().isEmpty());
        // The chosen folder is stored as its id plus its label, which is the form the restore test
        // reads back.
        const QJsonArray stored =
            QJsonDocument::fromJson(
                app->env.preferences->getString(SendScreen::lastFolderKey).value_or("").toUtf8())
                .array();
        QCOMPARE(stored, (QJsonArray{QString::fromStdString(inbox), "My files › Inbox"}));
        // Files land under the chosen folder with the launched folder's own name kept, as
        // "Inbox/Docs/c.txt". Their bytes are read back from the content store by SHA-256.
        QTRY_VERIFY_WITH_TIMEOUT(
            server->findPath("ann", "Inbox/a.txt") && server->findPath("ann", "Inbox/Docs/c.txt"), 20000);
        QCOMPARE(fileBytes(server->contentPath(server->findPath("ann", "Inbox/Docs/c.txt")->sha256)),
                 "charlie");
    }

    void aSecondBatchOpensItsOwnScreenAfterTheFirstCloses() {
        writeFile(local.filePath("first.txt"), "1");
        writeFile(local.filePath("second.txt"), "2");
        app = std::make_unique<DevCloudApp>(*server, QStringList{local.filePath("first.txt")});
        SendScreen* first = shownSendScreen();
        QVERIFY(first);
        // Paths added while a send screen is open wait in `pending` instead of opening a second
        // screen.
        app->app->state().addLaunchPaths({local.filePath("second.txt")});
        QTRY_VERIFY(app->app->state().pending().size() == 1);
        QCOMPARE(sendScreens().size(), 1);

        // Going back closes the first screen. The pending batch then gets a screen of its own, and
        // `pending` is emptied.
        QTest::mouseClick(first->findChild<QAbstractButton*>("backButton"), Qt::LeftButton);
        QTRY_VERIFY(sendScreens().size() == 1 && sendScreens().first() != first);
        SendScreen* second = shownSendScreen();
        QVERIFY(second);
        QCOMPARE(second->items().size(), 1);
        QCOMPARE(second->items().first().path, local.filePath("second.txt"));
        QVERIFY(app->app->state().pending().isEmpty());
    }

    void aFailedSendIsShownAndTheScreenStaysForAnotherTry() {
        writeFile(local.filePath("Docs/c.txt"), "c");
        app = std::make_unique<DevCloudApp>(*server);
        QVERIFY(app->browse());
        // `expandPaths` turns the folder into the items for it and its file.
        SendScreen* screen = push(expandPaths({local.filePath("Docs")}));
        QVERIFY(screen);
        // The fault answers 500 to folder-children POSTs, which the send makes before anything is
        // queued.
        server->addFault({.method = "POST", .path = "/api/v1/nodes/[^/]+/children", .status = 500});
        auto* upload = screen->findChild<QAbstractButton*>("uploadButton");
        QTest::mouseClick(upload, Qt::LeftButton);
        auto* error = screen->findChild<QLabel*>("sendError");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible(), 20000);
        QVERIFY(!error->text().isEmpty());
        QVERIFY(upload->isEnabled());
        QVERIFY(!screen->sending());
        QVERIFY(screen->isVisible());
        // The failed send queues no upload job, and the screen stays ready for another click.
        QVERIFY(app->app->state().uploads().jobs().isEmpty());

        // The fault was once: trying again sends.
        QTest::mouseClick(upload, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(app->snackText(), QStringLiteral("Uploading 1 item to My files"), 20000);
        QTRY_VERIFY(sendScreens().isEmpty());
    }
};

QTEST_MAIN(SendScreenTest)
#include "test_send_screen.moc"
