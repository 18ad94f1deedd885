// The import screen against the dev server: zip exports picked, uploaded into Imported › Archives
// and imported; a run stopped half way and continued by the next one; uploads and requests that
// fail; and the tiles of the server's imports with their buttons.
#include "app_state.h"
#include "detached.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "main.h"
#include "run_sync.h"
#include "screens/import_screen.h"
#include "screens/move_home_screen.h"
#include "scripted_server.h"
#include "test_env.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <archive.h>
#include <archive_entry.h>

using namespace cobaltine;
using namespace cobaltine::test;
using namespace std::chrono_literals;

namespace {

// Shows pushed pages in a window of its own.
class WindowNavigator : public QObject, public Navigator {
    Q_OBJECT
public:
    QWidget window;

    WindowNavigator() {
        window.resize(800, 700);
        new QVBoxLayout(&window);
        window.show();
    }
    // Resumes at the next popped emission and returns the result carried by pop. The page is not
    // removed or deleted here.
    QCoro::Task<QVariant> push(QWidget* pushed) override {
        window.layout()->addWidget(pushed);
        pushed->show();
        const QVariant result = co_await qCoro(this, &WindowNavigator::popped);
        co_return result;
    }
    void pop(QVariant result = {}) override { emit popped(result); }
    void showSnackBar(const QString&, std::optional<MessageAction>, std::optional<milliseconds>) override {}
    void showBanner(const QString&, QList<MessageAction>, std::optional<ui::Icon>) override {}
    void removeBanner() override {}

signals:
    void popped(QVariant result);
};

using Entries = QList<std::pair<QString, QByteArray>>; // path in the archive, bytes

// Writes a zip with libarchive. Each entry is a regular file with mode 0644, and its size is set
// in the header before its bytes are written. A QVERIFY failing here returns only from this
// function.
void writeZip(const QString& path, const Entries& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    // Stored: the test's bytes are random and would not shrink anyway.
    archive_write_set_format_option(a, "zip", "compression", "store");
    QVERIFY(archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK);
    for (const auto& [name, bytes] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.toUtf8().constData());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, bytes.size());
        archive_write_header(a, e);
        archive_write_data(a, bytes.constData(), size_t(bytes.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// The same seed gives the same bytes; the export test relies on this to produce an identical
// photo. Random words fill size / 4 32-bit slots, and every size used here is a multiple of four,
// e.g. 2 << 20 = 2097152 bytes = 524288 words.
QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Returns an empty string when the label is missing or hidden, so tests can check that a part is
// not shown by comparing with empty.
QString text(const QWidget* parent, const char* name) {
    const auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label && label->isVisible() ? label->text() : QString();
}

// Texts of all labels with this object name, whether visible or not.
QStringList texts(const QWidget* parent, const char* name) {
    QStringList out;
    for (const QLabel* label : parent->findChildren<QLabel*>(QLatin1String(name)))
        out << label->text();
    return out;
}

// One import record as the server would list it. The fixed fields show up in tiles: archive_index
// 1 with two archive_ids reads "archive 2 of 2", entry_index 12 with total_entries 40 reads "Entry
// 12 of 40", and 1536 bytes reads "1.5 KB".
QJsonObject record(const QString& id, const QString& state, const QString& detected, int files,
                   int duplicates, int failed, const QString& message = {}) {
    QJsonObject r{{"id", id},
                  {"state", state},
                  {"detected", detected},
                  {"archive_ids", QJsonArray{"a1", "a2"}},
                  {"archive_index", 1},
                  {"total_entries", 40},
                  {"entry_index", 12},
                  {"files_imported", files},
                  {"bytes_imported", 1536},
                  {"duplicates", duplicates},
                  {"failed", failed},
                  {"current", "Takeout/Google Photos/2019/IMG_0001.jpg"}};
    // The message key is only present when a message is given.
    if (!message.isEmpty()) r.insert("message", message);
    return r;
}

// Wraps the records as {"items": [...]} in compact JSON, the form the scripted listing answers
// take.
QByteArray listing(const QList<QJsonObject>& records) {
    QJsonArray items;
    for (const QJsonObject& r : records)
        items.append(r);
    return QJsonDocument(QJsonObject{{"items", items}}).toJson(QJsonDocument::Compact);
}

} // namespace

class ImportScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<ScriptedServer> scripted;
    ProfilePtr profile;
    std::string root;

    // Only the tests that talk to the dev server call this; the tile test points its profile at a
    // scripted server instead.
    void startServer() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        root = server->rootId("ann");
        profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QString::fromStdString(server->cloudKey());
        profile->publicKey = QString::fromStdString(server->publicKey());
        profile->addresses = {QString::fromStdString(server->url())};
    }

    // The application of one run over the test's stores, signed in as ann.
    std::unique_ptr<AppState> openApp() {
        // Each opening is a new AppState over the same test environment, so what one run stored is
        // what the next run finds.
        auto state = std::make_unique<AppState>(env->app());
        // Connects with a copy of the profile, so the test's own profile object is never the one
        // the app holds.
        runSync(state->connected(std::make_shared<CloudProfile>(*profile)));
        // Logs in only when connecting left no token, and then hands the new token to signedIn.
        if (!state->api()->token()) {
            runSync(state->api()->login(QStringLiteral("ann"), QStringLiteral("secret")));
            runSync(state->signedIn(*state->api()->token()));
        }
        return state;
    }

    static ImportScreen* openScreen(AppState& state, Navigator& navigator, QWidget& window,
                                    QStringList archives, QString target) {
        // The file dialog and the folder picker are replaced by coroutines that answer the given
        // archives and target at once, with the label "My files".
        const auto pickArchives = [archives](QWidget*) -> QCoro::Task<QStringList> { co_return archives; };
        const auto pickTarget = [target](Navigator&, ApiPtr) -> QCoro::Task<std::optional<PickedFolder>> {
            co_return std::optional<PickedFolder>(PickedFolder{target, QStringLiteral("My files")});
        };
        auto* screen = new ImportScreen(state, navigator, pickArchives, pickTarget);
        // Added to the window's layout, which also shows it on screen.
        window.layout()->addWidget(screen);
        screen->show();
        return screen;
    }

    QString archive(const QString& name, const Entries& entries) {
        // Archives go under exports/ in the environment's folder; mkpath creates that folder on
        // first use.
        const QString path = env->folder.filePath(QStringLiteral("exports/") + name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        writeZip(path, entries);
        return path;
    }

    std::optional<devserver::NodeInfo> at(const std::string& path) const {
        return server->findPath("ann", path);
    }
    int importRequests() const { return server->countRequests("POST", "/api/v1/imports"); }
    // True while a pending import request is saved in the preferences.
    bool pendingStored() const { return env->preferences->getString(ImportService::pendingKey).has_value(); }

    // Refreshes the list until the first tile's heading reads so.
    static bool tileReads(ImportScreen* screen, const QString& heading) {
        // Each poll runs a refresh to completion before it reads the first tile's heading, for up
        // to 20 s.
        return QTest::qWaitFor(
            [&] {
                runSync(screen->_refresh());
                return text(screen, "tileHeading") == heading;
            },
            20000);
    }

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    // The servers go before the environment whose stores and time the app runs on.
    void cleanup() {
        scripted.reset();
        server.reset();
        env.reset();
    }

    void twoPartExportIsUploadedAndImported() {
        startServer();
        const QByteArray inCloud("already in the cloud");
        server->addFile(root, "notes.txt", inCloud.toStdString());
        Entries part1, part2;
        // Seven 2 MiB photos per part. The file "notes copy.txt" has the same bytes as the
        // notes.txt already in the cloud, and again.jpg uses seed 0, the same bytes as IMG_0.jpg.
        // So 14 files of 2 MiB are imported (28.0 MB), and the two copies count as 2 duplicates
        // skipped.
        for (int i = 0; i < 7; ++i)
            part1.append(
                {QStringLiteral("Takeout/Google Photos/2019/IMG_%1.jpg").arg(i), randomBytes(2 << 20, i)});
        part1.append({QStringLiteral("Takeout/Drive/notes copy.txt"), inCloud});
        for (int i = 7; i < 14; ++i)
            part2.append(
                {QStringLiteral("Takeout/Google Photos/2020/IMG_%1.jpg").arg(i), randomBytes(2 << 20, i)});
        // The same photo again in the second part.
        part2.append({QStringLiteral("Takeout/Google Photos/2020/again.jpg"), randomBytes(2 << 20, 0)});
        const QString first = archive(QStringLiteral("takeout-001.zip"), part1);
        const QString second = archive(QStringLiteral("takeout-002.zip"), part2);
        const std::string target = server->addFolder(root, "From Google");

        WindowNavigator navigator;
        auto state = openApp();
        ImportScreen* screen =
            openScreen(*state, navigator, navigator.window, {first, second}, QString::fromStdString(target));
        // Starts the whole flow detached: picking, uploading both parts, then requesting the
        // import.
        runDetached(screen->_new());
        // Up to 60 s, since about 30 MB are uploaded.
        QTRY_COMPARE_WITH_TIMEOUT(text(screen, "message"), ImportService::runningMessage, 60000);
        // Another import can be chosen while the server runs this one.
        QVERIFY(screen->findChild<QPushButton*>(QStringLiteral("chooseButton"))->isEnabled());

        // Both parts are uploaded into Imported/Archives under their own file names.
        const auto a1 = at("Imported/Archives/takeout-001.zip");
        const auto a2 = at("Imported/Archives/takeout-002.zip");
        QVERIFY(a1 && a2);
        // Exactly one import request covers both archives. Afterwards nothing is pending and the
        // upload queue is empty.
        QCOMPARE(importRequests(), 1);
        QVERIFY(!pendingStored());
        QVERIFY(state->imports().queue().jobs().isEmpty());

        QVERIFY(tileReads(screen, QStringLiteral("Google Takeout export · finished")));
        const ImportRecord job = screen->records().first();
        // The record names the uploaded archives in the order they were picked.
        QCOMPARE(job.archiveIds,
                 (QStringList{QString::fromStdString(a1->id), QString::fromStdString(a2->id)}));
        QCOMPARE(text(screen, "tileCounters"), QStringLiteral("14 files (28.0 MB), 2 duplicates skipped"));
        // A finished import shows neither a position nor a stop button.
        QVERIFY(text(screen, "tilePosition").isEmpty());
        QVERIFY(!screen->findChild<QPushButton*>(QStringLiteral("stopButton")));
        QVERIFY(at("From Google/Takeout/Google Photos/2019/IMG_0.jpg"));
        QVERIFY(at("From Google/Takeout/Google Photos/2020/IMG_13.jpg"));
        // Duplicates are skipped, so neither copy exists in the target.
        QVERIFY(!at("From Google/Takeout/Google Photos/2020/again.jpg"));
        QVERIFY(!at("From Google/Takeout/Drive/notes copy.txt"));
    }

    void aStoppedRunIsContinuedByTheNext() {
        startServer();
        const QString first =
            archive(QStringLiteral("a.zip"), {{QStringLiteral("a/1.txt"), randomBytes(4096, 1)}});
        const QString second =
            archive(QStringLiteral("b.zip"), {{QStringLiteral("b/2.txt"), randomBytes(4096, 2)}});
        const QString target = QString::fromStdString(server->addFolder(root, "Target"));

        WindowNavigator navigator;
        auto state = openApp();
        // The cloud goes away the moment the first archive has arrived.
        bool cut = false;
        // Other services wait 5 s too (the drive poll); the queue's own wait comes after the cut.
        qsizetype waitsBefore = 0;
        connect(&state->imports().queue(), &UploadQueue::changed, this, [&] {
            const auto& jobs = state->imports().queue().jobs();
            if (cut || jobs.isEmpty() || jobs.first()->state != UploadState::Done) return;
            cut = true;
            // Number of 5 s waits already requested at the cut, so the wait check below only
            // counts waits that come after it.
            waitsBefore = env->time.requested().count(milliseconds(5000));
            // From now on, every connection that creates an upload is closed, so the second
            // archive's upload cannot start.
            devserver::FaultRule rule;
            rule.method = "POST";
            rule.path = "/api/v1/uploads";
            rule.close = true;
            rule.times = -1;
            server->addFault(rule);
        });
        QPointer<ImportScreen> screen =
            openScreen(*state, navigator, navigator.window, {first, second}, target);
        runDetached(screen->_new());
        // The second archive's upload failed and waits for its retry (the first one's end is saved by
        // then); the time source never lets that wait end.
        QTRY_VERIFY_WITH_TIMEOUT(cut && env->time.requested().count(milliseconds(5000)) > waitsBefore, 20000);
        const QString firstSession = *state->imports().queue().jobs().first()->sessionId;
        // Chunks sent for the first archive, to show later that it is not sent again.
        const int firstChunks =
            server->countRequests("PUT", ".*" + firstSession.toStdString() + "/chunks/.*");
        // Deleting the screen and the state ends this run as if the app were closed. The request
        // is still pending and no import has been requested.
        delete screen;
        state.reset();
        QVERIFY(pendingStored());
        QCOMPARE(importRequests(), 0);

        server->clearFaults();
        const int creates = server->countRequests("POST", "/api/v1/uploads");
        state = openApp();
        // The second opening is given no archives or target; it continues from the pending record
        // alone.
        screen = openScreen(*state, navigator, navigator.window, {}, {});
        QTRY_COMPARE_WITH_TIMEOUT(text(screen, "message"), ImportService::runningMessage, 20000);
        // Only the second archive gets a new upload, and the first archive's session gets no more
        // chunks, so the saved end of the first upload is used.
        QCOMPARE(server->countRequests("POST", "/api/v1/uploads"), creates + 1);
        QCOMPARE(server->countRequests("PUT", ".*" + firstSession.toStdString() + "/chunks/.*"), firstChunks);
        QCOMPARE(importRequests(), 1);
        QVERIFY(!pendingStored());
        QVERIFY(tileReads(screen, QStringLiteral("Folder archive · finished")));
        QVERIFY(at("Target/a/1.txt") && at("Target/b/2.txt"));
    }

    void aFailedUploadRequestsNothingUntilTheNextOpening() {
        startServer();
        const QString first =
            archive(QStringLiteral("a.zip"), {{QStringLiteral("a/1.txt"), randomBytes(4096, 3)}});
        const QString second =
            archive(QStringLiteral("b.zip"), {{QStringLiteral("b/2.txt"), randomBytes(4096, 4)}});
        const QString target = QString::fromStdString(server->addFolder(root, "Target"));
        devserver::FaultRule rule;
        rule.method = "PUT";
        // Every chunk upload fails with 500, for both archives.
        rule.path = ".*/chunks/.*";
        rule.status = 500;
        server->addFault(rule);

        WindowNavigator navigator;
        auto state = openApp();
        QPointer<ImportScreen> screen =
            openScreen(*state, navigator, navigator.window, {first, second}, target);
        runDetached(screen->_new());
        QTRY_COMPARE_WITH_TIMEOUT(text(screen, "message"), ImportService::notUploadedMessage, 20000);
        // The service is idle again and has made no import request.
        QVERIFY(!state->imports().busy());
        QCOMPARE(importRequests(), 0);
        // The archive's node exists on the server even though its chunks were refused.
        QVERIFY(at("Imported/Archives/b.zip"));
        delete screen;
        state.reset();

        // The next run finds the request and tries the archive again.
        QVERIFY(pendingStored());
        state = openApp();
        screen = openScreen(*state, navigator, navigator.window, {}, {});
        // The pending request is continued on the next opening and leads to exactly one import
        // request.
        QTRY_COMPARE_WITH_TIMEOUT(text(screen, "message"), ImportService::runningMessage, 20000);
        QCOMPARE(importRequests(), 1);
        QVERIFY(!pendingStored());
    }

    void aRefusedOrUnsentRequestKeepsThePendingRecord() {
        startServer();
        const QString path =
            archive(QStringLiteral("a.zip"), {{QStringLiteral("a/1.txt"), randomBytes(4096, 5)}});
        WindowNavigator navigator;
        auto state = openApp();

        // The target is gone: the server refuses with a problem.
        ImportScreen* screen =
            openScreen(*state, navigator, navigator.window, {path}, QStringLiteral("gone"));
        runDetached(screen->_new());
        QTRY_COMPARE_WITH_TIMEOUT(text(screen, "message"),
                                  QStringLiteral("The target folder does not exist."), 20000);
        QVERIFY(!state->imports().busy());
        QVERIFY(pendingStored());
        // The refused request stays pending, with its upload job kept.
        QCOMPARE(state->imports().queue().jobs().size(), 1);

        // Unreachable at the moment of the request.
        devserver::FaultRule rule;
        rule.method = "POST";
        rule.path = "/api/v1/imports";
        // The connection is closed at the import request itself, so no answer comes back.
        rule.close = true;
        rule.times = -1;
        server->addFault(rule);
        // Tries the pending request again on the same screen.
        runDetached(screen->_continuePending());
        QTRY_VERIFY_WITH_TIMEOUT(text(screen, "message").startsWith(ImportService::couldNotStartPrefix),
                                 20000);
        // Text follows the prefix, so the screen shows what went wrong and not only the prefix.
        QVERIFY(text(screen, "message").size() > ImportService::couldNotStartPrefix.size());
        QVERIFY(!state->imports().busy());
        QVERIFY(screen->findChild<QPushButton*>(QStringLiteral("chooseButton"))->isEnabled());
        QVERIFY(pendingStored());
        // A separate signed-in client confirms that the server holds no import.
        Client client = signedIn(server->url());
        QVERIFY(client.get("/api/v1/imports").object()["items"].empty());
    }

    void tilesAndTheirButtons() {
        scripted = std::make_unique<ScriptedServer>();
        profile = std::make_shared<CloudProfile>();
        // A saved token lets the app connect to the scripted server without logging in.
        profile->cloudKey = QStringLiteral("AAAA-BBBB-CCCC");
        profile->addresses = {scripted->base()};
        auto state = std::make_unique<AppState>(env->app());
        runSync(state->store().saveToken(profile, QStringLiteral("tok")));
        runSync(state->connected(profile));

        const QJsonObject running = record("j1", "running", "google_takeout", 1, 3, 0);
        const QJsonObject cancelled = record("j2", "cancelled", "icloud", 2, 1, 2, "Stopped.");
        const QJsonObject failed = record("j3", "failed", "zip", 0, 0, 1, "The import failed.");
        // The failed record with its state changed to cancelled, as the server answers after the
        // stop.
        QJsonObject stopped = failed;
        stopped.insert("state", "cancelled");
        // The GET answers are used in order: the first listing, the listing after the stop, then a
        // 500.
        scripted->script("GET", "/api/v1/imports",
                         {ScriptedAnswer::json(200, listing({running, cancelled, failed})),
                          ScriptedAnswer::json(200, listing({running, cancelled, stopped})),
                          ScriptedAnswer::json(500, R"({"detail":"Broken."})")});
        scripted->script("DELETE", "/api/v1/imports/j3",
                         ScriptedAnswer::json(200, QJsonDocument(stopped).toJson(QJsonDocument::Compact)));

        WindowNavigator navigator;
        ImportScreen* screen = openScreen(*state, navigator, navigator.window, {}, {});
        QList<QWidget*> tiles;
        QTRY_COMPARE_WITH_TIMEOUT(
            (tiles = screen->findChildren<QWidget*>(QStringLiteral("importTile"))).size(), 3, 10000);
        // A running import reads "importing" and has a progress bar, the current entry and a stop
        // button, but no resume button.
        QCOMPARE(text(tiles[0], "tileHeading"), QStringLiteral("Google Takeout export · importing"));
        QCOMPARE(text(tiles[0], "tileCounters"), QStringLiteral("1 file (1.5 KB), 3 duplicates skipped"));
        QCOMPARE(text(tiles[0], "tilePosition"), QStringLiteral("Entry 12 of 40 in archive 2 of 2"));
        QVERIFY(tiles[0]->findChild<QProgressBar*>(QStringLiteral("tileProgress")));
        QVERIFY(tiles[0]->findChild<QLabel*>(QStringLiteral("tileCurrent")));
        QVERIFY(!tiles[0]->findChild<QPushButton*>(QStringLiteral("resumeButton")));
        QVERIFY(tiles[0]->findChild<QPushButton*>(QStringLiteral("stopButton")));

        QCOMPARE(text(tiles[1], "tileHeading"), QStringLiteral("iCloud export · cancelled"));
        QCOMPARE(text(tiles[1], "tileCounters"),
                 QStringLiteral("2 files (1.5 KB), 1 duplicate skipped, 2 failed"));
        // A cancelled import has no buttons and no progress bar.
        QVERIFY(!tiles[1]->findChild<QPushButton*>());
        QVERIFY(!tiles[1]->findChild<QProgressBar*>());

        // A failed import reads "stopped" and shows its message, and it can be resumed or stopped.
        QCOMPARE(text(tiles[2], "tileHeading"), QStringLiteral("Archive · stopped"));
        QCOMPARE(text(tiles[2], "tileMessage"), QStringLiteral("The import failed."));
        QVERIFY(tiles[2]->findChild<QPushButton*>(QStringLiteral("resumeButton")));
        QPushButton* stop = tiles[2]->findChild<QPushButton*>(QStringLiteral("stopButton"));
        QVERIFY(stop);

        // Stop: the DELETE, then a listing that shows the new state.
        stop->click();
        QTRY_COMPARE_WITH_TIMEOUT(
            text(screen->findChildren<QWidget*>(QStringLiteral("importTile")).value(2), "tileHeading"),
            QStringLiteral("Archive · cancelled"), 10000);
        // The stop sends a DELETE and then lists again; that last listing is what turns the
        // heading into "cancelled".
        QCOMPARE(scripted->requests().last().method, QByteArray("GET"));
        bool deleted = false;
        for (const RecordedRequest& r : scripted->requests())
            deleted = deleted || (r.method == "DELETE" && r.path == QStringLiteral("/api/v1/imports/j3"));
        QVERIFY(deleted);

        // The timer asks again every two seconds; a failed listing keeps what is shown.
        const qsizetype asked = scripted->requests().size();
        // Advancing the fake time by the refresh interval fires the screen's timer, which lists
        // again.
        env->time.advance(ImportScreen::refreshEvery);
        QTRY_VERIFY_WITH_TIMEOUT(scripted->requests().size() > asked, 10000);
        // This listing fails; the three records and their tiles stay as they were.
        runSync(screen->_refresh());
        QCOMPARE(screen->records().size(), 3);
        QCOMPARE(screen->findChildren<QWidget*>(QStringLiteral("importTile")).size(), 3);
        delete screen;
    }

    // PNGs for people to look at: the screen mid-upload and with three tiles, and the guide.
    void screenshots_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screenshots() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1.png").arg(size.width());
        // Output goes to the folder configured at build time, which is created if needed.
        QDir out(QStringLiteral(COBALTINE_SCREENSHOT_DIR));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        startServer();
        // The second archive's second chunk is slow: its upload stands part way.
        devserver::FaultRule slow;
        // The second chunk of every upload is delayed by 3 s. With the 20 MiB archive this keeps
        // the upload part way long enough for the screenshot.
        slow.method = "PUT";
        slow.path = ".*/chunks/1";
        slow.delayMs = 3000;
        server->addFault(slow);
        QStringList paths;
        const int mib[] = {4, 20, 6};
        for (int i = 0; i < 3; ++i)
            paths << archive(
                QStringLiteral("takeout-20240105T101010Z-00%1.zip").arg(i + 1),
                {{QStringLiteral("Takeout/Google Photos/%1.jpg").arg(i), randomBytes(mib[i] << 20, i)}});

        // The real application window serves as the navigator here, so the screenshots show the
        // full app.
        CloudApp app({}, env->app());
        app.resize(size);
        app.show();
        runSync(app.state().connected(std::make_shared<CloudProfile>(*profile)));
        runSync(app.state().api()->login(QStringLiteral("ann"), QStringLiteral("secret")));
        runSync(app.state().signedIn(*app.state().api()->token()));
        const auto pickArchives = [paths](QWidget*) -> QCoro::Task<QStringList> { co_return paths; };
        const auto pickTarget = [target = QString::fromStdString(root)](
                                    Navigator&, ApiPtr) -> QCoro::Task<std::optional<PickedFolder>> {
            co_return std::optional<PickedFolder>(PickedFolder{target, QStringLiteral("My files")});
        };
        auto* screen = new ImportScreen(app.state(), app, pickArchives, pickTarget);
        // Pushed from a detached coroutine, since the push only returns when the page is popped.
        runDetached([](CloudApp* app, QWidget* page) -> QCoro::Task<void> {
            co_await app->push(page);
        }(&app, screen));
        runDetached(screen->_new());
        // Waits until two uploads show a percentage and the first is past 0%, so the picture shows
        // uploading in progress.
        QTRY_VERIFY_WITH_TIMEOUT(texts(screen, "uploadPercent").size() == 2 &&
                                     texts(screen, "uploadPercent").first() != QStringLiteral("0%"),
                                 20000);
        QVERIFY(app.grab().save(out.filePath(QStringLiteral("import-uploading") + suffix)));
        QTRY_COMPARE_WITH_TIMEOUT(text(screen, "message"), ImportService::runningMessage, 20000);
        app.pop();

        // Three imports as the server lists them.
        scripted = std::make_unique<ScriptedServer>();
        scripted->script(
            "GET", "/api/v1/imports",
            ScriptedAnswer::json(
                200, listing({record("j1", "running", "google_takeout", 1, 3, 0),
                              record("j2", "failed", "icloud", 2140, 312, 4,
                                     "The import failed while reading iCloud Photos Part 2 of 3.zip."),
                              record("j3", "done", "folder_archive", 20, 1, 0, "Imported 20 files.")})));
        // The second screen reads its listing from the scripted server through a fresh AppState
        // connected to it.
        profile->addresses = {scripted->base()};
        auto state = std::make_unique<AppState>(env->app());
        runSync(state->connected(std::make_shared<CloudProfile>(*profile)));
        auto* tiles = new ImportScreen(*state, app);
        runDetached(
            [](CloudApp* app, QWidget* page) -> QCoro::Task<void> { co_await app->push(page); }(&app, tiles));
        QTRY_COMPARE_WITH_TIMEOUT(tiles->findChildren<QWidget*>(QStringLiteral("importTile")).size(), 3,
                                  10000);
        QVERIFY(app.grab().save(out.filePath(QStringLiteral("import-tiles") + suffix)));
        app.pop();

        auto* guide = new MoveHomeScreen(app);
        runDetached(
            [](CloudApp* app, QWidget* page) -> QCoro::Task<void> { co_await app->push(page); }(&app, guide));
        QTRY_VERIFY(guide->isVisible());
        QVERIFY(app.grab().save(out.filePath(QStringLiteral("move-home") + suffix)));
        // The guide's whole length in a window tall enough for it.
        app.resize(size.width(), size.width() < 800 ? 3000 : 1800);
        QTRY_VERIFY(!guide->findChild<QScrollArea*>()->verticalScrollBar()->isVisible());
        QVERIFY(app.grab().save(out.filePath(QStringLiteral("move-home-full") + suffix)));
        app.pop();
    }
};

QTEST_MAIN(ImportScreenTest)
#include "test_import_screen.moc"
