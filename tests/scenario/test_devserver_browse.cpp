// Browsing against the dev server: the node and content endpoints on a real server, and a
// signed-in user walking a seeded tree and opening a photo and a text file.
#include "connect.h"
#include "devserver_client.h"
#include "file_tree_cloud.h"
#include "screens/browse.h"
#include "screens/viewer.h"
#include "test_api.h"

#include <QPlainTextEdit>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

// The Api's listing, folder, node and content calls run against a fresh dev server in each slot,
// and the last slot drives the whole app UI; startServer must run before any server or api use.
class DevServerBrowseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    ApiPtr api;
    std::string rootId;

    void startServer(devserver::Options options = testOptions()) {
        server = std::make_unique<devserver::DevServer>();
        server->start(std::move(options));
        Client client(server->url());
        const std::string token = client.signIn("ann", "secret");
        // The connector's own address is not the server's; requests reach the server through the
        // profile's address list.
        connector = std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"));
        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QString::fromStdString(server->cloudKey());
        profile->publicKey = QString::fromStdString(server->publicKey());
        profile->addresses = {QString::fromStdString(server->url())};
        // The Api starts signed in with the token that the raw client obtained from the server.
        api = std::make_shared<Api>(profile, connector.get(), QString::fromStdString(token),
                                    QStringLiteral("desktop"));
        // The root id is kept so that files and folders can be seeded under the signed-in user's
        // root.
        rootId = server->rootId("ann");
    }
    QString root() const { return QString::fromStdString(rootId); }

private slots:
    // The api is reset before the connector because the Api was given connector.get(), a raw
    // pointer; the server goes last.
    void cleanup() {
        api.reset();
        connector.reset();
        server.reset();
    }

    void listingPagesAndOrder() {
        devserver::Options options = testOptions();
        // A page size of 2 makes the five entries below take three requests, so children must
        // follow the pages to the end.
        options.pageSize = 2;
        startServer(options);
        server->addFile(rootId, "beta", "b", "text/plain");
        server->addFile(rootId, "Alpha", "a", "text/plain");
        server->addFolder(rootId, "zeta");
        server->addFile(rootId, "_under", "u", "text/plain");
        server->addFolder(rootId, "Yak");
        // Five entries in pages of two: three requests, all entries, folders first.
        QCOMPARE(names(runSync(api->children(root()))),
                 (QStringList{"Yak", "zeta", "_under", "Alpha", "beta"}));
        QCOMPARE(runSync(api->root()).id(), root());
    }

    void ensureFolderMatchesAndWinsTheRace() {
        startServer();
        const std::string photos = server->addFolder(rootId, "photos");
        // ensureFolder finds the existing "photos" although it is asked for "Photos", and creates
        // no second folder.
        QCOMPARE(runSync(api->ensureFolder(root(), QStringLiteral("Photos"))).id(),
                 QString::fromStdString(photos));
        QCOMPARE(server->children(rootId).size(), size_t(1));

        // Two clients ensure the same folder at once: one creates it, the other meets the
        // conflict and finds it.
        Api other(api->profile(), connector.get(), api->token(), QStringLiteral("desktop"));
        // start launches both tasks without waiting, so their requests overlap on the server.
        auto a = start(api->ensureFolder(root(), QStringLiteral("Music")));
        auto b = start(other.ensureFolder(root(), QStringLiteral("music")));
        QTRY_VERIFY(a.done() && b.done());
        const Node first = a.result();
        const Node second = b.result();
        QCOMPARE(first.id(), second.id());
        QCOMPARE(first.name().toLower(), QStringLiteral("music"));
        // Two children: the photos folder and a single music folder, whichever request created it.
        QCOMPARE(server->children(rootId).size(), size_t(2));
    }

    void nodeOrNullForAMissingId() {
        startServer();
        const std::string id = server->addFile(rootId, "a.txt", "a", "text/plain");
        QCOMPARE(runSync(api->nodeOrNull(QString::fromStdString(id)))->name(), QStringLiteral("a.txt"));
        // An unknown id gives an empty result instead of throwing.
        QVERIFY(!runSync(api->nodeOrNull(QStringLiteral("n_gone"))));
    }

    void textIsCutAndReplacesBadBytes() {
        startServer();
        // A 300,000-byte file is larger than Api::textLimit, so the text must be cut.
        const Node big = runSync(api->node(QString::fromStdString(
            server->addFile(rootId, "big.txt", std::string(300'000, 'x'), "text/plain"))));
        const QString text = runSync(api->text(big));
        // The text is cut to textLimit characters, followed by a newline and an ellipsis, which is
        // why 2 is added.
        QCOMPARE(text.size(), Api::textLimit + 2);
        QVERIFY(text.endsWith(QString::fromUtf8("\n…")));
        const Node bad = runSync(api->node(QString::fromStdString(server->addFile(rootId, "bad.txt",
                                                                                  "ab\xff\xfe"
                                                                                  "cd",
                                                                                  "text/plain"))));
        // Each of the bytes 0xFF and 0xFE is replaced by its own U+FFFD, and the valid text around
        // them is kept.
        QCOMPARE(runSync(api->text(bad)), QString::fromUtf8("ab\uFFFD\uFFFDcd"));
    }

    void downloadRefusals() {
        devserver::Options options = testOptions();
        options.faultRoute = true;
        startServer(options);
        const std::string id = server->addFile(rootId, "a.bin", "abc", "application/octet-stream");
        const Node node = runSync(api->node(QString::fromStdString(id)));
        // download hands back a reply that is still streaming, so it is drained only once
        // isFinished turns true.
        ReplyPtr reply = runSync(api->download(node));
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->readAll(), QByteArray("abc"));

        // Without download among the capabilities, the server refuses with 403 and the user-facing
        // message.
        server->setCapabilities(id, "preview");
        try {
            runSync(api->download(node));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 403);
            QCOMPARE(e.message(), QStringLiteral("You may not download this file."));
        }
        server->setCapabilities(id, "preview,download");
        // The fault answers 500 to every GET whose path matches the content pattern, so the
        // download fails before any body arrives.
        devserver::FaultRule fault;
        fault.method = "GET";
        fault.path = "/api/v1/content/.*";
        fault.status = 500;
        server->addFault(fault);
        try {
            runSync(api->download(node));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 500);
            QCOMPARE(e.message(), QStringLiteral("The download failed (500)."));
        }
    }

    void browseASeededTreeAndOpenAPhotoAndATextFile() {
        startServer();
        const std::string photos = server->addFolder(rootId, "Photos");
        const QByteArray png = pngBytes(QSize(640, 480), QColor(0x3a, 0x7c, 0xa5));
        server->addFile(photos, "beach.png", png.toStdString(), "image/png");
        server->addFile(photos, "notes.txt", "Sand, sun and sea.\n", "text/plain");
        server->addFile(rootId, "todo.txt", "Buy milk.\n", "text/plain");

        TestEnvironment env;
        // Seeds the stored profile, and the token stored securely under "token:" plus the cloud
        // key, so the app starts signed in and opens straight to browsing.
        env.preferences->setString(QStringLiteral("cloud_profile"),
                                   QString::fromUtf8(api->profile()->toJson().toJson()));
        runSync(env.secure->write(QStringLiteral("token:") + api->profile()->cloudKey, *api->token()));
        CloudApp app({}, env.app());
        app.resize(1280, 800);
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        auto* browse = qobject_cast<BrowseScreen*>(app.rootPage());
        QTRY_VERIFY(browse->listing());
        QCOMPARE(names(*browse->listing()), (QStringList{"Photos", "todo.txt"}));

        // Opening the first entry, the Photos folder, pushes it onto the folder stack, taking it
        // to depth 2.
        browse->_open(browse->listing()->at(0));
        QTRY_VERIFY(browse->listing() && browse->folderStack().size() == 2);
        QCOMPARE(names(*browse->listing()), (QStringList{"beach.png", "notes.txt"}));

        // Opens beach.png, which lists first in Photos, in the viewer.
        browse->_open(browse->listing()->at(0));
        ViewerScreen* viewer = nullptr;
        QTRY_VERIFY((viewer = app.findChild<ViewerScreen*>()) && viewer->isVisible());
        ZoomArea* photo = nullptr;
        QTRY_VERIFY((photo = viewer->pageAt(0)->findChild<ZoomArea*>()));
        // Fitted whole, not cropped.
        QVERIFY(qAbs(photo->imageRect().width() / photo->imageRect().height() - 640.0 / 480) < 0.01);

        // The right arrow moves the viewer to the next entry, notes.txt, which is shown as text.
        QTest::keyClick(viewer, Qt::Key_Right);
        QTRY_COMPARE(viewer->currentIndex(), 1);
        QPlainTextEdit* text = nullptr;
        QTRY_VERIFY((text = viewer->pageAt(1)->findChild<QPlainTextEdit*>()));
        QCOMPARE(text->toPlainText(), QStringLiteral("Sand, sun and sea.\n"));

        // Escape closes the viewer and returns to the browse screen, which still stands inside
        // Photos.
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(browse->isVisible());
        QCOMPARE(browse->folderStack().size(), 2);
    }
};

QTEST_MAIN(DevServerBrowseTest)
#include "test_devserver_browse.moc"
