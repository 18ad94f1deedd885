// Writes PNGs of the main screens at a wide and a narrow size into the build tree, for people to
// look at. Nothing is compared pixel by pixel; the test fails only when a screen cannot be shown.
#include "ag_about.h"
#include "detached.h"
#include "file_tree_cloud.h"
#include "kit/theme.h"
#include "main.h"
#include "run_sync.h"
#include "screens/browse.h"
#include "screens/browse_actions.h"
#include "screens/connect_screen.h"
#include "screens/downloads.h"
#include "screens/folder_picker.h"
#include "screens/send_screen.h"
#include "screens/sign_in.h"
#include "screens/transfers.h"
#include "screens/viewer.h"
#include "scripted_server.h"
#include "test_api.h"
#include "test_env.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDir>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace cobaltine;
using namespace cobaltine::test;

class ScreenshotTest : public QObject {
    Q_OBJECT

    QDir out{QStringLiteral(COBALTINE_SCREENSHOT_DIR)};

    // The window with any open dialogs painted over it, as a user would see it.
    void save(QWidget* window, const QString& name) {
        // `grab()` paints only this window's own widgets. Dialogs are separate top-level windows,
        // so they are missing from the image until the loop below paints them in.
        QImage image = window->grab().toImage();
        QPainter p(&image);
        // Only visible `QDialog`s are added. The window itself, hidden windows and other
        // top-levels such as menus are skipped. Top-level geometry is in screen coordinates, so
        // subtracting the window's corner gives the dialog's place in the image. For example, a
        // window at (100,100) and a dialog at (400,300) put the dialog at (300,200).
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window || !top->isVisible() || !qobject_cast<QDialog*>(top)) continue;
            p.drawPixmap(top->geometry().topLeft() - window->geometry().topLeft(), top->grab());
        }
        // The painter is ended before the image is written, so every dialog is already drawn when
        // the file is saved.
        p.end();
        // A failed `QVERIFY` in this helper returns only from `save`. The failure is recorded, but
        // the calling test keeps running. The file name is the given name plus `.png`, written
        // into the output directory.
        QVERIFY(image.save(out.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    // `mkpath(".")` creates the output directory and any missing parents. If it cannot, every
    // later `save` would fail, so the whole case stops here.
    void initTestCase() { QVERIFY(out.mkpath(QStringLiteral("."))); }

    // Two rows share an 800 height and differ in width. Each data slot that reuses this one runs
    // its test once per width.
    void screens_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screens() {
        QFETCH(QSize, size);
        // For example, the narrow row gives "-480", so the first shot becomes `connect-480.png`,
        // next to `connect-1280.png` from the wide row.
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        // A fresh environment holds no stored profile, so the app has nothing to connect to and
        // opens on the Connect screen.
        TestEnvironment env;
        CloudApp app({}, env.app());
        app.resize(size);
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        // A zero wait lets queued layout and paint events run before the grab, so the shot is not
        // taken half laid out.
        QTest::qWait(0);
        save(&app, QStringLiteral("connect") + suffix);

        bool closed = false;
        // `showAgAbout` is awaited inside a coroutine, so `closed` only turns true after the
        // dialog is dismissed. The task is kept in `about` for the whole test, which lets the
        // coroutine resume when Escape closes the dialog.
        const auto open = [&]() -> QCoro::Task<void> {
            co_await showAgAbout(&app);
            closed = true;
        };
        auto about = open();
        QDialog* dialog = nullptr;
        // The dialog is looked up by object name among the app's children, and is saved only once
        // it is both found and visible.
        QTRY_VERIFY((dialog = app.findChild<QDialog*>(QStringLiteral("aboutDialog"))) && dialog->isVisible());
        save(&app, QStringLiteral("about") + suffix);
        // Escape dismisses the dialog. The test then waits for the coroutine to finish before
        // typing into the Connect screen behind it.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(closed);

        // A failed attempt shows its message under the button.
        auto* field = app.findChild<QLineEdit*>(QStringLiteral("cloudKeyField"));
        field->setText(QStringLiteral("not a key"));
        QTest::keyClick(field, Qt::Key_Return);
        // The error comes back asynchronously after Return submits the text, so the test polls the
        // screen's `error()` instead of reading it once.
        QTRY_VERIFY(!app.findChild<ConnectScreen*>()->error().isEmpty());
        save(&app, QStringLiteral("connect-error") + suffix);
    }

    void signIn_data() { screens_data(); }
    void signIn() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        // The login answer is a 401 problem document, which the sign-in screen turns into its
        // wrong-password message. The device start answer supplies the user code that the code
        // mode shows later.
        ScriptedServer server;
        server.script(
            "POST", "/api/v1/auth/login",
            ScriptedAnswer::json(401, "{\"type\":\"urn:problem:unauthorized\",\"title\":\"Unauthorized\"}",
                                 "application/problem+json"));
        server.script("POST", "/api/v1/auth/device/start",
                      ScriptedAnswer::json(
                          200, "{\"device_code\":\"d1\",\"user_code\":\"WDJB-MJHT\",\"verification_url\":"
                               "\"https://cloud.example.net/device\",\"interval\":5,\"expires_in\":900}"));
        TestEnvironment env;
        // A stored profile whose only address is the scripted server makes the app start on the
        // sign-in screen and send its requests there.
        CloudProfile profile;
        profile.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile.publicKey = QStringLiteral("cHVi");
        profile.addresses = {server.base()};
        profile.productName = QStringLiteral("Cobaltine Server");
        // The profile is stored as its JSON text under "cloud_profile", which is the key the app
        // reads at start.
        env.preferences->setString(QStringLiteral("cloud_profile"),
                                   QString::fromUtf8(profile.toJson().toJson()));
        CloudApp app({}, env.app());
        app.resize(size);
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
        save(&app, QStringLiteral("sign-in") + suffix);

        auto* screen = app.findChild<SignInScreen*>();
        app.findChild<QLineEdit*>(QStringLiteral("loginField"))->setText(QStringLiteral("ann"));
        app.findChild<QLineEdit*>(QStringLiteral("passwordField"))->setText(QStringLiteral("wrong"));
        // `runSync` drives the submit coroutine to its end, so the error from the 401 answer is
        // already set when it is compared.
        runSync(screen->_submit());
        QCOMPARE(screen->error(), QStringLiteral("The username or password is not right."));
        save(&app, QStringLiteral("sign-in-error") + suffix);

        // Switching to code mode sends the device start request. The label only carries the
        // scripted `user_code` once that answer is in, hence the polling.
        screen->setUseCode(true);
        QTRY_VERIFY(app.findChild<QLabel*>(QStringLiteral("userCode")) &&
                    app.findChild<QLabel*>(QStringLiteral("userCode"))->text() ==
                        QStringLiteral("WDJB-MJHT"));
        save(&app, QStringLiteral("sign-in-code") + suffix);
    }

    void browseAndViewer_data() { screens_data(); }
    void browseAndViewer() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        // The fake cloud answers listings from `folders` and content from `content`. Root holds 2
        // folders and 3 plain files, and the loop adds 14 images whose capabilities include
        // preview, for 19 entries in all.
        FileTreeCloud cloud;
        QList<QJsonObject> root = {folderRecord("p", "Photos"),
                                   folderRecord("w", "Work documents and receipts of 2024"),
                                   fileRecord("t", "Shopping list.txt", "text/plain", "download", 812),
                                   fileRecord("m", "Holiday film.mp4", "video/mp4", "download", 734003200),
                                   fileRecord("a", "Song.mp3", "audio/mpeg", "download", 5347737)};
        for (int i = 0; i < 14; ++i)
            root << fileRecord(QStringLiteral("i%1").arg(i), QStringLiteral("IMG_20240%1.jpg").arg(510 + i),
                               "image/jpeg", "preview,download", 2400000 + i * 10000);
        // "p" is given an empty listing so that opening it shows the empty state instead of
        // failing.
        cloud.folders[QStringLiteral("root")] = root;
        cloud.folders[QStringLiteral("p")] = {};
        // Only "i0" and "t" have content. The photo viewer gets a 1200×800 image, and the text
        // viewer gets four lines.
        cloud.content.insert(QStringLiteral("i0"), pngBytes(QSize(1200, 800), QColor(0x3a, 0x7c, 0xa5)));
        cloud.content.insert(QStringLiteral("t"), "Milk\nBread\nApples\nCoffee beans\n");

        SignedInApp signedIn(cloud, size);
        CloudApp& app = *signedIn.app;
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        auto* browse = qobject_cast<BrowseScreen*>(app.rootPage());
        // `listing()` stays null until the first listing has loaded.
        QTRY_VERIFY(browse->listing());
        // Every thumbnail asked for is on screen.
        const auto thumbsArrived = [&] {
            for (const QString& asked : cloud.thumbnailRequests) {
                const QStringList idSize = asked.split(QLatin1Char('@'));
                const Node node(fileRecord(idSize[0], {}, {}));
                if (browse->thumbnails().image(browse->api(), node, idSize[1].toInt()).isNull()) return false;
            }
            // With no request yet, the check answers false, so an empty list cannot pass before
            // the list has asked for anything.
            return !cloud.thumbnailRequests.isEmpty();
        };
        QTRY_VERIFY(thumbsArrived());
        save(&app, QStringLiteral("browse-list") + suffix);

        QTest::mouseClick(browse->findChild<QToolButton*>("viewSwitch"), Qt::LeftButton);
        // The tile view asks for thumbnails at 320. The test waits for at least one such request
        // and for every request so far to have arrived.
        QTRY_VERIFY(!cloud.thumbnailRequests.filter(QStringLiteral("@320")).isEmpty() && thumbsArrived());
        save(&app, QStringLiteral("browse-tiles") + suffix);

        // `root[0]` is the empty "p" folder.
        browse->_open(Node(root[0]));
        QTRY_VERIFY(browse->listing());
        save(&app, QStringLiteral("browse-empty") + suffix);
        QTest::mouseClick(browse->findChild<QToolButton*>("myFilesTab"), Qt::LeftButton);
        // Back at the root, the listing must hold all 19 entries again before the next open uses
        // indices into `root`.
        QTRY_VERIFY(browse->listing() && browse->listing()->size() == root.size());

        // `root[5]` is "i0", the first image, the only one with content. Its viewer page holds a
        // `ZoomArea` once the picture is shown.
        browse->_open(Node(root[5]));
        ViewerScreen* viewer = nullptr;
        QTRY_VERIFY((viewer = app.findChild<ViewerScreen*>()) && viewer->isVisible());
        QTRY_VERIFY(viewer->pageAt(viewer->currentIndex())->findChild<ZoomArea*>());
        save(&app, QStringLiteral("viewer-photo") + suffix);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(browse->isVisible());

        // `root[2]` is the plain text file "t", whose content was set above.
        browse->_open(Node(root[2]));
        QTRY_VERIFY((viewer = app.findChild<ViewerScreen*>()) && viewer->isVisible());
        QWidget* page = viewer->pageAt(viewer->currentIndex());
        QWidget* text = nullptr;
        QTRY_VERIFY((text = page->findChild<QWidget*>("textView")));
        // The text fills its page once the busy indicator it replaced is gone.
        QTRY_COMPARE(text->geometry(), page->rect());
        save(&app, QStringLiteral("viewer-text") + suffix);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(browse->isVisible());

        // A listing that failed, with "Try again".
        cloud.failListings = 500;
        runSync(browse->_load());
        QTRY_VERIFY(browse->findChild<QWidget*>(QStringLiteral("tryAgainButton"))->isVisible());
        save(&app, QStringLiteral("browse-error") + suffix);
        cloud.failListings.reset();
        runSync(browse->_load());

        // A banner above the pages and a snack bar over them.
        app.showBanner(
            QStringLiteral("USB DISK (E:) was plugged in. Copy its photos and files to your cloud? "
                           "Nothing on the drive is changed."),
            {MessageAction{QStringLiteral("Not now"), {}},
             MessageAction{QStringLiteral("Import from this drive"), {}}},
            ui::Icon::Download);
        app.showSnackBar(QStringLiteral("Saved Shopping list.txt"),
                         MessageAction{QStringLiteral("Show in folder"), {}});
        auto* banner = app.findChild<QWidget*>(QStringLiteral("banner"));
        // The shot waits until the banner is visible and the browse page has moved below it, so
        // the two do not overlap in the image.
        QTRY_VERIFY(banner->isVisible() && browse->geometry().top() >= banner->geometry().bottom());
        save(&app, QStringLiteral("browse-messages") + suffix);
    }
    void pickerAndDownloads_data() { screens_data(); }
    void pickerAndDownloads() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        FileTreeCloud cloud;
        // Root holds three folders and a file; "p" holds two subfolders. These are the counts the
        // picker checks below.
        cloud.folders[QStringLiteral("root")] = {folderRecord("p", "Photos"), folderRecord("d", "Documents"),
                                                 folderRecord("w", "Work documents and receipts of 2024"),
                                                 fileRecord("t", "Shopping list.txt", "text/plain")};
        cloud.folders[QStringLiteral("p")] = {folderRecord("p1", "Summer 2024"),
                                              folderRecord("p2", "Family")};
        SignedInApp signedIn(cloud, size);
        CloudApp& app = *signedIn.app;
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        auto* browse = qobject_cast<BrowseScreen*>(app.rootPage());
        QTRY_VERIFY(browse->listing());

        bool picked = false;
        // The pointers are coroutine parameters, not lambda captures. Parameters are copied into
        // the coroutine frame, while the temporary lambda object is gone after this statement. The
        // picker is awaited without blocking the test.
        runDetached([](CloudApp* app, ApiPtr api, bool* picked) -> QCoro::Task<void> {
            co_await pickCloudFolder(*app, api, QStringLiteral("Save to"));
            *picked = true;
        }(&app, browse->api(), &picked));
        FolderPicker* picker = nullptr;
        // `folders()` stays null until the picker's first listing is in.
        QTRY_VERIFY((picker = app.findChild<FolderPicker*>()) && picker->isVisible() && picker->folders());
        save(&app, QStringLiteral("folder-picker") + suffix);
        // Going down into "p" reloads the picker with its two subfolders.
        runDetached(picker->_down(Node(folderRecord("p", "Photos"))));
        QTRY_VERIFY(picker->folders() && picker->folders()->size() == 2);
        save(&app, QStringLiteral("folder-picker-photos") + suffix);
        // Escape on the picker's list closes it without choosing. The awaiting coroutine then
        // resumes and sets `picked`.
        QTest::keyClick(picker->findChild<QListView*>(), Qt::Key_Escape);
        QTRY_VERIFY(picked);

        // Downloads in every state, from a server of their own whose unfinished answers end with it.
        auto files = std::make_unique<ScriptedServer>();
        // "s" gets a full 200 answer and "f" gets a 403. "h" promises 1000 bytes but sends 620,
        // and "o" has no length and sends 100. Those last two stay unfinished until the server is
        // destroyed.
        files->script("GET", "/api/v1/content/s", ScriptedAnswer::json(200, "Milk\nBread\n", "text/plain"));
        files->script("GET", "/api/v1/content/f", ScriptedAnswer::json(403, "{}"));
        ScriptedAnswer half;
        half.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(620, 'h');
        files->script("GET", "/api/v1/content/h", half);
        ScriptedAnswer open;
        open.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(100, 'o');
        files->script("GET", "/api/v1/content/o", open);
        FakeTimeSource time;
        Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        const ApiPtr api = apiAt(files->base(), connector, QStringLiteral("tok"));
        // Downloads are written into a temporary folder named through the "download_folder"
        // preference.
        QTemporaryDir folder;
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        preferences->setString(QStringLiteral("download_folder"), folder.path());
        Downloads downloads(preferences, time);
        // In place of the screen's own button, one over downloads in every state.
        browse->findChild<DownloadsButton*>()->hide();
        auto* button = new DownloadsButton(downloads, {});
        // The replacement button is inserted first in the bar. It is created without a parent and
        // deleted by hand at the end.
        browse->barActions()->insertWidget(0, button);
        const QList<Node> nodes = {
            Node(fileRecord("s", "Shopping list.txt", "text/plain", "download", 11)),
            Node(fileRecord("f", "Tax return 2023 (final, signed).pdf", "application/pdf", "", 90000)),
            Node(fileRecord("h", "Holiday film.mp4", "video/mp4", "download", 1000)),
            Node(fileRecord("o", "Camera stream.bin", "application/octet-stream", "download", 0))};
        // Each download starts in its own detached coroutine, so all four run at once instead of
        // one after the other.
        for (const Node& node : nodes)
            runDetached([](Downloads* d, ApiPtr a, Node n) -> QCoro::Task<void> {
                co_await d->start(a, n);
            }(&downloads, api, node));
        // The list's newest entry comes first. So index 0 is "o", with its 100 bytes, and index 1
        // is "h", with 620. Those two are the active ones, while "s" and "f" have ended.
        QTRY_VERIFY(downloads.list().size() == 4 && downloads.active() == 2 &&
                    downloads.list()[0]->received == 100 && downloads.list()[1]->received == 620);
        DownloadsDialog* dialog = button->openDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        save(&app, QStringLiteral("downloads") + suffix);
        dialog->close();
        // Destroying the server ends the two open answers, after which no download is left active.
        files.reset();
        QTRY_COMPARE(downloads.active(), 0);
        delete button;
    }
    void uploads_data() { screens_data(); }
    void uploads() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        FileTreeCloud cloud;
        // Root holds two folders and a file, and "p" holds one image. Opening `root[0]` makes the
        // folder stack root plus "p", two entries.
        cloud.folders[QStringLiteral("root")] = {folderRecord("p", "Photos"), folderRecord("d", "Documents"),
                                                 fileRecord("t", "Shopping list.txt", "text/plain")};
        cloud.folders[QStringLiteral("p")] = {
            fileRecord("b", "Beach.jpg", "image/jpeg", "download", 2400000)};
        SignedInApp signedIn(cloud, size);
        CloudApp& app = *signedIn.app;
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        auto* browse = qobject_cast<BrowseScreen*>(app.rootPage());
        QTRY_VERIFY(browse->listing());
        browse->_open(Node(cloud.folders[QStringLiteral("root")][0]));
        QTRY_VERIFY(browse->listing() && browse->folderStack().size() == 2);

        // The main menu, open under its button.
        QTest::mouseClick(browse->findChild<QToolButton*>("menuButton"), Qt::LeftButton);
        QMenu* menu = nullptr;
        QTRY_VERIFY((menu = browse->findChild<QMenu*>("mainMenu")) && menu->isVisible());
        // The menu is a top-level popup and not a `QDialog`, so `save` would leave it out. It is
        // painted in by hand at its screen position mapped into the window.
        QImage withMenu = app.grab().toImage();
        QPainter painter(&withMenu);
        painter.drawPixmap(app.mapFromGlobal(menu->pos()), menu->grab());
        painter.end();
        QVERIFY(withMenu.save(out.filePath(QStringLiteral("main-menu") + suffix + QStringLiteral(".png"))));
        menu->close();

        // Files dragged over the folder on screen (the wide layout only takes them).
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile(QDir::tempPath())});
        QDragEnterEvent enter(QPoint(300, 300), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(browse->contentArea(), &enter);
        save(&app, QStringLiteral("drop-overlay") + suffix);
        // The leave event takes the overlay down again, so it does not show in the shots that
        // follow.
        QEvent leave(QEvent::DragLeave);
        QApplication::sendEvent(browse->contentArea(), &leave);

        // The uploads dialog mid-upload: one file under way, others done, one refused.
        const auto job = [](const QString& name, UploadState state, qint64 size, qint64 sent = 0) {
            UploadJob j;
            j.name = name;
            j.state = state;
            j.size = size;
            j.sent = sent;
            j.parentLabel = QStringLiteral("My files › Photos");
            j.source = QStringLiteral("/nowhere/") + name;
            return j;
        };
        UploadJob refused = job(QStringLiteral("Tax return 2023 (final, signed and scanned).pdf"),
                                UploadState::Failed, 90000);
        refused.error = QStringLiteral("Your cloud is full. Free some space and try again.");
        // The first job is done and verified, the second a duplicate, the third refused with an
        // error, and the fourth under way with 301001000 of 734003200 bytes sent.
        UploadJob checked = job(QStringLiteral("IMG_20240512.jpg"), UploadState::Done, 2400000, 2400000);
        checked.verified = true;
        runSync(app.state().uploads().add(
            {checked, job(QStringLiteral("IMG_20240513.jpg"), UploadState::Duplicate, 2410000), refused,
             job(QStringLiteral("Holiday film.mp4"), UploadState::Uploading, 734003200, 301001000)}));
        auto* transfers = browse->findChild<TransfersButton*>();
        // With these four jobs, the badge is expected to read 1.
        QTRY_COMPARE(transfers->badge()->text(), QStringLiteral("1"));
        TransfersDialog* dialog = transfers->openDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        save(&app, QStringLiteral("transfers") + suffix);
        dialog->close();

        // The queue stopped: the server refuses the session.
        ScriptedServer refusing;
        // Every request to this server gets a 401, so running the queue stops with a stop message
        // instead of uploading.
        refusing.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(401, "{}"); });
        QTemporaryDir folder;
        // `fileJob` writes "bytes" into the temporary folder as "Notes.txt" and targets folder
        // "p".
        const auto waiting = fileJob(folder, "bytes", QStringLiteral("Notes.txt"), QStringLiteral("p"));
        runSync(app.state().uploads().add({*waiting}));
        FakeTimeSource time;
        Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        runSync(app.state().uploads().run(apiAt(refusing.base(), connector, QStringLiteral("tok"))));
        QVERIFY(app.state().uploads().stopMessage());
        // The badge expects 2 after the waiting job joins the one still marked as uploading.
        QTRY_COMPARE(transfers->badge()->text(), QStringLiteral("2"));
        dialog = transfers->openDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QTRY_VERIFY(dialog->findChild<QLabel*>("stopMessage")->isVisible());
        save(&app, QStringLiteral("transfers-stopped") + suffix);
        dialog->close();

        // The send screen for files handed to the program: more than it lists.
        QTemporaryDir handed;
        QList<LocalItem> items;
        // There are 305 items in all, more than the send screen lists. Only the first five are
        // written to disk, at 1500000 to 1504000 bytes (7,510,000 together), so the summary counts
        // megabytes. Every third item, starting at 0, carries a relative folder.
        for (int i = 0; i < 305; ++i) {
            const QString path = handed.filePath(QStringLiteral("IMG_2024%1.jpg").arg(1000 + i));
            if (i < 5) {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(QByteArray(1500000 + i * 1000, 'x'));
            }
            items.append({path, i % 3 == 0 ? QStringLiteral("Holiday 2024/Beach") : QString()});
        }
        app.state().appendPending(items);
        // Pending items are only turned into a send screen when the browse actions check for them.
        // So appending alone opens nothing.
        browse->actions()._checkPending();
        SendScreen* send = nullptr;
        QTRY_VERIFY((send = app.findChild<SendScreen*>()) && send->isVisible() && send->restored());
        QTRY_VERIFY(send->findChild<QLabel*>("summary")->text().contains(QStringLiteral("MB")));
        save(&app, QStringLiteral("send") + suffix);
    }
};

QTEST_MAIN(ScreenshotTest)
#include "test_screenshots.moc"
