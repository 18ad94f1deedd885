// Backup runs of a simulated device into the dev server: what is uploaded, what is placed by copy,
// where it lands, what the ledger and status record, the lock, interrupted runs, and the desktop
// without a native side.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "simulated_device.h"
#include "test_api.h"
#include "transfer/backup/engine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Test bytes for item n: the number in the prefix makes each n distinct, and n % 7 sets a padding
// of 0 to 600 repeated letters; content(1) is the prefix followed by 100 'b' characters,
// content(7) the prefix alone.
QByteArray content(int n) {
    return QByteArray("content of item ") + QByteArray::number(n) +
           QByteArray(n % 7 * 100, char('a' + n % 26));
}

} // namespace

// Fixture for engine runs against a dev server; every test starts from an empty support folder, a
// new simulated device and in-memory preferences, and the server can be restarted with other
// options.
class BackupDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    // Holds the lock, ledger and queue files the engine writes there.
    std::unique_ptr<QTemporaryDir> support;
    std::unique_ptr<QTemporaryDir> deviceFolder;
    std::unique_ptr<QTemporaryDir> serverData;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<SimulatedDevice> device;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    ApiPtr api;
    QString root;
    // Changed freely by each test; run() saves it before every engine run.
    BackupSettings settings;

    // The API is dropped before the server it points at; the new one logs in, and the token it
    // keeps is later handed to a helper process.
    void startServer(devserver::Options options = testOptions()) {
        api.reset();
        server.reset();
        // The server rewrites its whole state on every change; in memory, hundreds of them stay quick.
        if (QDir(QStringLiteral("/dev/shm")).exists()) {
            serverData = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/backup-test-XXXXXX"));
            options.dataDir = serverData->path().toStdString();
        }
        server = std::make_unique<devserver::DevServer>();
        server->start(options);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        // Id of the user's root folder, the parent of the Backups and Elsewhere folders the tests
        // create.
        root = QString::fromStdString(server->rootId("ann"));
    }

    // Saves the settings so a test's changes reach the engine, then runs a new engine on the fake
    // clock to its end; when given a list, it appends each status text to it in order.
    BackupResult run(QStringList* statusTexts = nullptr) {
        runSync(settings.save(preferences));
        BackupEngine engine(api, preferences, SupportDirectory::at(support->path()), time);
        BackupEngine::StatusCallback onStatus;
        if (statusTexts) onStatus = [statusTexts](const QString& text) { *statusTexts << text; };
        return runSync(engine.run(onStatus));
    }

    BackupStatus status() { return runSync(BackupStatus::load(preferences)); }
    Ledger ledger() { return runSync(Ledger::open(SupportDirectory::at(support->path()))); }
    int uploads() const { return server->countRequests("POST", "/api/v1/uploads"); }
    // The pattern matches a copy request on any node id.
    int copies() const { return server->countRequests("POST", "/api/v1/nodes/[^/]+/copy"); }
    QString lockPath() const { return QDir(support->path()).filePath(QStringLiteral("backup.lock")); }

    // Every file under "Backups" as its path, sorted.
    QStringList cloudFiles() {
        QStringList out;
        const auto backups = server->findPath("ann", "Backups");
        // Without a Backups folder there is nothing to list.
        if (!backups) return out;
        // Declared as a std::function so the lambda can call itself; each folder adds its name and
        // a slash to the prefix, so a file comes out as Phone/DCIM/Camera/a.jpg.
        std::function<void(const std::string&, const QString&)> walk = [&](const std::string& id,
                                                                           const QString& prefix) {
            for (const devserver::NodeInfo& child : server->children(id)) {
                const QString path = prefix + QString::fromStdString(child.name);
                if (child.folder)
                    walk(child.id, path + QLatin1Char('/'));
                else
                    out << path;
            }
        };
        walk(backups->id, QString());
        out.sort();
        return out;
    }

    // A file with this content somewhere in the cloud outside "Backups".
    int seedCloud(const QByteArray& bytes, const QString& name) {
        const auto folder = server->findPath("ann", "Elsewhere");
        // Reuses the Elsewhere folder once it exists, so repeated seeds land in one place.
        const std::string id = folder ? folder->id : server->addFolder(root.toStdString(), "Elsewhere");
        server->addFile(id, name.toStdString(), bytes.toStdString());
        // Returns 1 so a caller can count seeded items by adding up the calls.
        return 1;
    }

private slots:
    void init() {
        support = std::make_unique<QTemporaryDir>();
        deviceFolder = std::make_unique<QTemporaryDir>();
        // The connector runs on the fixture's fake clock, like the engine.
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        device = std::make_unique<SimulatedDevice>(deviceFolder->path());
        preferences = std::make_shared<MemoryPreferenceStore>();
        // Backup is on by default; rows that test the off state turn it off themselves.
        settings = BackupSettings();
        settings.enabled = true;
        startServer();
    }
    void cleanup() {
        api.reset();
        server.reset();
        device.reset();
    }

    void offOrWaiting_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("statusWritten");
        // statusWritten is false only for the off row, whose run leaves the earlier status as it
        // was.
        QTest::newRow("off") << "off"
                             << "Backup is off." << false;
        QTest::newRow("no connection") << "connected"
                                       << "Waiting for a connection." << true;
        QTest::newRow("metered") << "unmetered"
                                 << "Waiting for Wi-Fi." << true;
        QTest::newRow("not charging") << "charging"
                                      << "Waiting for the device to charge." << true;
        QTest::newRow("metered allowed") << "unmetered allowed"
                                         << "0 copied" << true;
    }
    void offOrWaiting() {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QFETCH(bool, statusWritten);
        device->addMedia(QStringLiteral("a.jpg"), content(1));
        BackupStatus before;
        before.message = QStringLiteral("earlier");
        before.verified = 9;
        // An earlier status with a message and a count, so the test can see what each run
        // overwrites.
        runSync(before.save(preferences));
        if (setup == QStringLiteral("off")) settings.enabled = false;
        if (setup == QStringLiteral("connected")) device->conditions.connected = false;
        // startsWith also catches the metered allowed row, which then turns off the Wi-Fi-only
        // setting and sets the device permission flag false, and still expects 0 copied.
        if (setup.startsWith(QStringLiteral("unmetered"))) device->conditions.unmetered = false;
        if (setup == QStringLiteral("charging")) device->conditions.charging = false;
        if (setup == QStringLiteral("unmetered allowed")) {
            settings.wifiOnly = false;
            device->permission = false;
        }
        QCOMPARE(run().text(), message);
        QCOMPARE(status().message, statusWritten ? std::optional<QString>(message) : before.message);
        // Waiting runs never opened the ledger: what it counted stays.
        QCOMPARE(status().verified, setup == QStringLiteral("unmetered allowed") ? 0 : 9);
        // No row hashes anything, not even the one that runs.
        QCOMPARE(device->calls(QStringLiteral("sha256")), 0);
        QVERIFY(!QFile::exists(lockPath()));
    }

    // Two rounds on one lock: a lock 10 minutes old by the fake clock refuses the run and stays;
    // then the same file, aged to 31 minutes, is taken over and the run completes.
    void aFreshLockStopsTheRunAndAStaleOneIsTakenOver() {
        device->addMedia(QStringLiteral("a.jpg"), content(1));
        for (const int minutes : {10, 31}) {
            QFile lock(lockPath());
            QVERIFY(lock.open(QIODevice::WriteOnly));
            lock.write("2023-11-14 22:00");
            lock.flush();
            // Age is set by modification time measured from the fake clock, not by the text
            // written into the file.
            QVERIFY(lock.setFileTime(QDateTime::fromMSecsSinceEpoch(time.nowMs() - minutes * 60'000),
                                     QFileDevice::FileModificationTime));
            lock.close();
            const BackupResult result = run();
            if (minutes == 10) {
                QCOMPARE(result.text(), QStringLiteral("A backup is already running."));
                // A refused run records no last run.
                QVERIFY(!status().lastRun);
                QVERIFY(QFile::exists(lockPath()));
            } else {
                QCOMPARE(result.text(), QStringLiteral("1 copied"));
                QVERIFY(!QFile::exists(lockPath()));
                // Taking over leaves no lock file of any suffix behind.
                QCOMPARE(QDir(support->path()).entryList({QStringLiteral("backup.lock*")}, QDir::Files),
                         QStringList());
            }
        }
        // lastRun is written only by the second round, as the fake clock's now to the minute.
        QCOMPARE(
            status().lastRun,
            std::optional<QString>(
                QDateTime::fromMSecsSinceEpoch(time.nowMs()).toString(QStringLiteral("yyyy-MM-dd HH:mm"))));
    }

    void firstRunCopiesAndPlacesSecondRunSkipsWithoutHashing() {
        // 300 items, two batches: new content, content the cloud holds elsewhere, and content
        // already in the target folder under the item's name. (The dev server rewrites its whole
        // state on every change, so most items are of the last kind, which costs no request.)
        const std::string camera = server->addFolder(
            server->addFolder(server->addFolder(server->addFolder(root.toStdString(), "Backups"), "Phone"),
                              "DCIM"),
            "Camera");
        QStringList added;
        int fresh = 0, elsewhere = 0;
        // Per 20 items, n % 20 == 3 is fresh and n % 20 == 11 is seeded elsewhere, so 300 items
        // give 15 fresh, 15 elsewhere and 270 already in the camera folder.
        for (int n = 0; n < 300; ++n) {
            const QString name = QStringLiteral("IMG_%1.jpg").arg(n);
            if (n % 20 == 3)
                ++fresh;
            else if (n % 20 == 11)
                elsewhere += seedCloud(content(n), QStringLiteral("old%1.bin").arg(n));
            else
                server->addFile(camera, name.toStdString(), content(n).toStdString());
            added << device->addMedia(name, content(n));
        }
        // Here 270: the files already in the camera folder.
        const int before = cloudFiles().size();

        QStringList texts;
        const BackupResult first = run(&texts);
        // With the counts above, this reads 15 copied, 285 already in your cloud.
        QCOMPARE(first.text(),
                 QStringLiteral("%1 copied, %2 already in your cloud (placed without uploading)")
                     .arg(fresh)
                     .arg(300 - fresh));
        // Every item is hashed once, and the hashes go to the server in two requests, one per
        // batch.
        QCOMPARE(device->calls(QStringLiteral("sha256")), 300);
        QCOMPARE(server->countRequests("POST", "/api/v1/me/hashes"), 2);
        QCOMPARE(uploads(), fresh);
        // Only the items seeded elsewhere need a copy request; the 270 already in place cost none.
        QCOMPARE(copies(), elsewhere);
        // The target folder was listed once for all its items: two pages of 200.
        QCOMPARE(server->countRequests("GET", "/api/v1/nodes/" + camera + "/children"), 2);
        QCOMPARE(texts.first(), QStringLiteral("Looking for new items…"));
        QVERIFY(texts.contains(QStringLiteral("Checking IMG_299.jpg…")));
        QVERIFY(texts.contains(QStringLiteral("Placing IMG_11.jpg…")));
        // The last status is the upload count, here Copied 15 of 15…
        QCOMPARE(texts.last(), QStringLiteral("Copied %1 of %1…").arg(fresh));

        // 270 + 15 + 15 = 300.
        QCOMPARE(cloudFiles().size(), before + fresh + elsewhere);
        QCOMPARE(cloudFiles().size(), 300);
        const Ledger after = ledger();
        QCOMPARE(after.size(), 300);
        QCOMPARE(after.verifiedCount(), 300);
        // Item 11 is seeded elsewhere: its entry is a duplicate whose node is the copy placed in
        // the camera folder under the item's name.
        const LedgerEntry* copied = after.entry(added[11]);
        QVERIFY(copied->duplicate && copied->nodeId);
        const auto copy = server->node(copied->nodeId->toStdString());
        QCOMPARE(copy->name, std::string("IMG_11.jpg"));
        QCOMPARE(copy->parentId, camera);
        // Item 3 is fresh and was uploaded, so it is not a duplicate.
        QVERIFY(!after.entry(added[3])->duplicate);
        const BackupStatus s = status();
        QCOMPARE(s.uploaded, fresh);
        QCOMPARE(s.duplicates, 300 - fresh);
        QCOMPARE(s.verified, 300);
        QCOMPARE(s.left, 0);
        QCOMPARE(s.lastSuccess, s.lastRun);

        // A second run finds every item in the ledger: no hashing, no upload or copy requests, and
        // the cloud unchanged.
        device->resetCalls();
        QCOMPARE(run().text(), QStringLiteral("0 copied"));
        QCOMPARE(device->calls(QStringLiteral("sha256")), 0);
        QCOMPARE(uploads(), fresh);
        QCOMPARE(copies(), elsewhere);
        QCOMPARE(cloudFiles().size(), 300);
    }

    void sameContentTwiceInABatchAndAFileAlreadyInPlace() {
        const QString first = device->addMedia(QStringLiteral("a.jpg"), content(1));
        // b.jpg has the same bytes as a.jpg, so both meet in one batch.
        const QString twin = device->addMedia(QStringLiteral("b.jpg"), content(1));
        // The cloud holds this content, and the target folder has a file of that name (other case)
        // and size already.
        const QString matching = device->addMedia(QStringLiteral("img_9.jpg"), content(9));
        const std::string backups = server->addFolder(root.toStdString(), "Backups");
        const std::string phone = server->addFolder(backups, "Phone");
        const std::string camera = server->addFolder(server->addFolder(phone, "DCIM"), "Camera");
        const QString existing =
            QString::fromStdString(server->addFile(camera, "IMG_9.JPG", content(9).toStdString()));

        // The first run uploads once and copies nothing.
        QCOMPARE(run().text(),
                 QStringLiteral("1 copied, 1 already in your cloud (placed without uploading)"));
        QCOMPARE(uploads(), 1);
        QCOMPARE(copies(), 0);
        Ledger after = ledger();
        QVERIFY(after.entry(first)->verified);
        // The twin is marked duplicate but left unverified and without a node, so it comes up
        // again on the next run.
        QVERIFY(after.entry(twin)->duplicate && !after.entry(twin)->verified && !after.entry(twin)->nodeId);
        const LedgerEntry* inPlace = after.entry(matching);
        // The file in place is adopted: its entry takes the existing node, matched although the
        // name differs in case.
        QCOMPARE(inPlace->nodeId, std::optional<QString>(existing));
        QVERIFY(inPlace->verified);

        // The twin comes up again and is placed by a copy of the uploaded file.
        QCOMPARE(run().text(),
                 QStringLiteral("0 copied, 1 already in your cloud (placed without uploading)"));
        QCOMPARE(uploads(), 1);
        QCOMPARE(copies(), 1);
        QVERIFY(ledger().entry(twin)->verified);
        // The adopted file keeps its upper-case name; no second copy of that content is made.
        QCOMPARE(cloudFiles(), (QStringList{"Phone/DCIM/Camera/IMG_9.JPG", "Phone/DCIM/Camera/a.jpg",
                                            "Phone/DCIM/Camera/b.jpg"}));
    }

    void foldersVolumesAndErrorLines() {
        // An item with no relative folder, one on another volume, one whose hash fails, three
        // picked trees and one tree whose listing fails.
        SimulatedDevice::Media noRel;
        noRel.rel.clear();
        device->addMedia(QStringLiteral("loose.jpg"), content(1), noRel);
        SimulatedDevice::Media card;
        card.volume = QStringLiteral("1234-ABCD");
        card.rel = QStringLiteral("DCIM/Camera");
        device->addMedia(QStringLiteral("card.jpg"), content(2), card);
        const QString broken = device->addMedia(QStringLiteral("broken.jpg"), content(3));
        device->hashErrors.insert(broken, QStringLiteral("the item could not be opened"));

        const QString camera = QStringLiteral("content://com.android.externalstorage.documents/tree/"
                                              "primary%3ADCIM%2FCamera");
        const QString stick = QStringLiteral("content://com.android.externalstorage.documents/tree/"
                                             "9C33-6BBD%3APhotos");
        const QString bare = QStringLiteral("content://com.example.files/document/42");
        const QString revoked = QStringLiteral("content://com.android.externalstorage.documents/tree/"
                                               "primary%3AMusic");
        device->pickFolder(camera, QStringLiteral("camera"));
        device->pickFolder(stick, QStringLiteral("stick"));
        device->pickFolder(bare, QStringLiteral("bare"));
        device->addToFolder(camera, QStringLiteral("2024/x.jpg"), content(4));
        device->addToFolder(stick, QStringLiteral("y.jpg"), content(5));
        device->addToFolder(bare, QStringLiteral("sub/z.txt"), content(6));
        device->listErrors.insert(revoked, QStringLiteral("permission revoked"));
        // The label in each pair names the folder in error lines, as Music does in the first
        // error; the cloud paths below come from the tree, not from the label.
        settings.folders = {{camera, QStringLiteral("Camera")},
                            {revoked, QStringLiteral("Music")},
                            {stick, QStringLiteral("Stick")},
                            {bare, QStringLiteral("Files")}};

        const BackupResult result = run();
        // Five items arrive; the failed listing adds an error line but is not counted as a failed
        // item, so failed stays 1.
        QCOMPARE(result.text(), QStringLiteral("5 copied, 1 could not be copied"));
        QCOMPARE(result.errors, (QStringList{"Music: the folder can no longer be read (permission revoked). "
                                             "Add it again.",
                                             "broken.jpg: the item could not be opened"}));
        // Items without a folder go to Phone/Other, items on another volume go under SD card or
        // USB with the volume name, the camera tree goes by the path it names, and a document
        // address that is not a tree goes to Picked folder.
        QCOMPARE(cloudFiles(), (QStringList{"Phone/DCIM/Camera/2024/x.jpg", "Phone/Other/loose.jpg",
                                            "Phone/Picked folder/sub/z.txt",
                                            "Phone/SD card or USB 1234-ABCD/DCIM/Camera/card.jpg",
                                            "Phone/SD card or USB 9C33-6BBD/Photos/y.jpg"}));
        QCOMPARE(status().errors, result.errors);
        QCOMPARE(status().failed, 1);
    }

    // Media added times are compared on startedAt's scale, and folder items on a scale a thousand
    // times larger; in both, one unit earlier is skipped and the exact value is kept, giving 2
    // copied.
    void newOnlySkipsWhatCameBeforeBackupWasOn() {
        settings.newOnly = true;
        settings.startedAt = 1'700'000'000;
        const QString tree = QStringLiteral("content://x/tree/primary%3ADocuments");
        device->pickFolder(tree, QStringLiteral("docs"));
        device->addToFolder(tree, QStringLiteral("before.txt"), content(1), qint64(1'700'000'000'000) - 1);
        device->addToFolder(tree, QStringLiteral("exact.txt"), content(2), qint64(1'700'000'000'000));
        SimulatedDevice::Media media;
        media.added = 1'700'000'000 - 1;
        device->addMedia(QStringLiteral("old.jpg"), content(3), media);
        media.added = 1'700'000'000;
        device->addMedia(QStringLiteral("new.jpg"), content(4), media);
        settings.folders = {{tree, QStringLiteral("Documents")}};
        QCOMPARE(run().text(), QStringLiteral("2 copied"));
        QCOMPARE(cloudFiles(), (QStringList{"Phone/DCIM/Camera/new.jpg", "Phone/Documents/exact.txt"}));
    }

    void notEnoughRoomNamesTheStorageFigureWithoutAQuota() {
        devserver::Options options = testOptions();
        // With quota -1, the test expects the free figure to come from the storage setting, 5 GB,
        // against the item's declared 6 GB.
        options.quota = -1;
        options.storage = 5LL * 1024 * 1024 * 1024;
        startServer(options);
        const QString big = device->addMedia(QStringLiteral("film.mp4"), content(1));
        // The declared size, not the short content, is what the space check sees.
        device->declaredSizes.insert(big, 6LL * 1024 * 1024 * 1024);
        const BackupResult result = run();
        QCOMPARE(result.text(),
                 QStringLiteral("Not enough room in your cloud: this backup needs 6.0 GB, 5.0 GB is free."));
        QCOMPARE(status().message, result.message);
        // The run stops before creating any folder or upload, and writes an empty queue.
        QVERIFY(!server->findPath("ann", "Backups"));
        QCOMPARE(uploads(), 0);
        QFile queue(QDir(support->path()).filePath(QStringLiteral("backup_queue.json")));
        QVERIFY(queue.open(QIODevice::ReadOnly));
        QCOMPARE(queue.readAll(), QByteArray("[]"));
    }

    // After a normal first run, the ledger is rewritten with an extra freed entry first and then
    // cut short, and the next run must recover what still parses.
    void aTornLedgerKeepsWhatWasBackedUpAndFreed() {
        const QString kept = device->addMedia(QStringLiteral("kept.jpg"), content(1));
        const QString last = device->addMedia(QStringLiteral("last.jpg"), content(2));
        QCOMPARE(run().text(), QStringLiteral("2 copied"));
        // An item freed from the device earlier comes first; the file is then torn in its last
        // entry.
        const Ledger first = ledger();
        LedgerEntry freed = *first.entry(kept);
        freed.freed = true;
        freed.freedAt = 1'700'000'000'000;
        const QString gone = QStringLiteral("content://media/external_primary/file/999");
        Ledger torn(first.path());
        torn.put(gone, freed);
        torn.put(kept, *first.entry(kept));
        torn.put(last, *first.entry(last));
        QByteArray text = torn.toJson();
        // Cutting the last 40 bytes breaks the final entry, for last.jpg, and leaves the two
        // before it whole.
        text.chop(40);
        QFile file(torn.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();

        device->resetCalls();
        const BackupResult result = run();
        // The single placed item is last.jpg, whose record was lost.
        QCOMPARE(result.text(),
                 QStringLiteral("0 copied, 1 already in your cloud (placed without uploading)"));
        QCOMPARE(result.errors.size(), 1);
        // The error line reports how many records the reading kept.
        QVERIFY(
            result.errors[0].startsWith(QStringLiteral("The backup ledger was damaged; 2 of its records")));
        // Only the item whose entry was torn off is hashed again, and found in place.
        QCOMPARE(device->calls(QStringLiteral("sha256")), 1);
        // Both uploads date from the first run.
        QCOMPARE(uploads(), 2);
        QCOMPARE(copies(), 0);
        // The damaged file is kept beside the ledger with a .corrupt suffix.
        QVERIFY(QFile::exists(torn.path() + QStringLiteral(".corrupt")));
        const Ledger after = ledger();
        QVERIFY(after.problem().isEmpty());
        // The rewritten ledger is whole again and keeps the order gone, kept, last, including the
        // freed entry for an item no longer on the device.
        QCOMPARE(after.uris(), (QList<QString>{gone, kept, last}));
        QVERIFY(after.entry(gone)->freed);
        // last.jpg gets back the same node it had.
        QCOMPARE(after.entry(last)->nodeId, first.entry(last)->nodeId);
    }

    void theStatusKeepsTwentyErrorLines() {
        for (int n = 0; n < 25; ++n)
            device->hashErrors.insert(device->addMedia(QStringLiteral("f%1.jpg").arg(n), content(n)),
                                      QStringLiteral("unreadable"));
        const BackupResult result = run();
        QCOMPARE(result.failed, 25);
        QCOMPARE(result.errors.size(), 25);
        // The run's result holds all 25 error lines; the stored status holds only the first 20.
        QCOMPARE(status().errors, result.errors.mid(0, 20));
        QCOMPARE(status().message,
                 std::optional<QString>(QStringLiteral("0 copied, 25 could not be copied")));
    }

    void aLostConnectionLeavesJobsThatTheNextRunFinishesFirst() {
        for (int n = 0; n < 6; ++n)
            device->addMedia(QStringLiteral("p%1.jpg").arg(n), content(n));
        // One answer for the run's own check, then one before each of three uploads.
        device->connectedAnswers = 4;
        // Three uploads succeed before the run stops to wait for a connection, leaving three items
        // in the queue.
        const BackupResult stopped = run();
        QCOMPARE(stopped.text(), QStringLiteral("Waiting for a connection."));
        QCOMPARE(stopped.copied, 3);
        QCOMPARE(stopped.left, 3);
        QCOMPARE(status().left, 3);
        QCOMPARE(uploads(), 3);
        QCOMPARE(ledger().verifiedCount(), 3);

        // -1 does not stop the second run, as its 3 copied shows.
        device->connectedAnswers = -1;
        device->resetCalls();
        const BackupResult resumed = run();
        QCOMPARE(resumed.text(), QStringLiteral("3 copied"));
        // The queued items were not planned again: nothing hashed, nothing sent twice.
        QCOMPARE(device->calls(QStringLiteral("sha256")), 0);
        // Six uploads in all: the queued three went up once each.
        QCOMPARE(uploads(), 6);
        QCOMPARE(ledger().verifiedCount(), 6);
        QCOMPARE(cloudFiles().size(), 6);
    }

    // Two engines in this process share one support folder; whichever gets the lock copies, the
    // other is refused, and the sort removes any dependence on which one wins.
    void twoRunsAtOnceOnlyOneProceeds() {
        device->addMedia(QStringLiteral("a.jpg"), content(1));
        runSync(settings.save(preferences));
        BackupEngine one(api, preferences, SupportDirectory::at(support->path()), time);
        BackupEngine two(api, preferences, SupportDirectory::at(support->path()), time);
        Started<BackupResult> first = start(one.run());
        Started<BackupResult> second = start(two.run());
        QVERIFY(first.wait(20'000) && second.wait(20'000));
        QStringList texts{first.result().text(), second.result().text()};
        texts.sort();
        QCOMPARE(texts, (QStringList{"1 copied", "A backup is already running."}));
        QCOMPARE(uploads(), 1);
    }

    void aRunInAnotherProcessWaitsForTheOneHere() {
        device->addMedia(QStringLiteral("a.jpg"), content(1));
        // Holding listMedia keeps this run inside its work, with the lock held, until release.
        device->hold(QStringLiteral("listMedia"));
        runSync(settings.save(preferences));
        BackupEngine here(api, preferences, SupportDirectory::at(support->path()), time);
        Started<BackupResult> running = start(here.run());
        QTRY_VERIFY_WITH_TIMEOUT(device->calls(QStringLiteral("listMedia")) == 1, 10'000);

        QTemporaryDir otherDevice;
        QProcess other;
        // The helper in run mode gets the support folder, server address, this session's token and
        // its own device folder, so it shares this run's support folder and server but not its
        // device.
        other.start(QStringLiteral(BACKUP_HELPER),
                    {QStringLiteral("run"), support->path(), QString::fromStdString(server->url()),
                     *api->token(), otherDevice.path()});
        QVERIFY(other.waitForFinished(20'000));
        QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("A backup is already running."));

        device->release();
        QVERIFY(running.wait(20'000));
        QCOMPARE(running.result().text(), QStringLiteral("1 copied"));
    }

    void processesRacingForTheLock_data() {
        QTest::addColumn<int>("staleMinutes"); // 0: no lock before
        QTest::newRow("no lock") << 0;
        QTest::newRow("stale lock") << 31;
    }
    // Three rounds, each in a new folder, start three helper processes in lock mode at once;
    // exactly one must answer locked and two busy, both with no lock and with a stale one.
    void processesRacingForTheLock() {
        QFETCH(int, staleMinutes);
        for (int round = 0; round < 3; ++round) {
            QTemporaryDir folder;
            if (staleMinutes) {
                QFile lock(folder.filePath(QStringLiteral("backup.lock")));
                QVERIFY(lock.open(QIODevice::WriteOnly));
                // The age is set from the real clock rather than the fixture's fake one, since the
                // helpers run outside this process.
                QVERIFY(lock.setFileTime(QDateTime::currentDateTime().addSecs(-60 * staleMinutes),
                                         QFileDevice::FileModificationTime));
            }
            std::vector<std::unique_ptr<QProcess>> racers;
            for (int i = 0; i < 3; ++i) {
                racers.push_back(std::make_unique<QProcess>());
                racers.back()->start(QStringLiteral(BACKUP_HELPER), {QStringLiteral("lock"), folder.path()});
            }
            QStringList answers;
            for (auto& racer : racers) {
                QVERIFY(racer->waitForStarted(10'000));
                // Reads until a whole line has arrived or no more data comes within 20 seconds.
                while (!racer->canReadLine() && racer->waitForReadyRead(20'000)) {
                }
                QVERIFY(racer->canReadLine());
                answers << QString::fromLatin1(racer->readLine().trimmed());
            }
            for (auto& racer : racers) {
                // Write channels are closed only after all three have answered; each helper is
                // then expected to finish.
                racer->closeWriteChannel();
                QVERIFY(racer->waitForFinished(10'000));
            }
            QCOMPARE(answers.count(QStringLiteral("locked")), 1);
            QCOMPARE(answers.count(QStringLiteral("busy")), 2);
        }
    }

    void withoutANativeSideARunFindsNothing() {
        // With the device gone, the engine has no native side: even with a folder set, the run
        // finds nothing, still writes its status and leaves no lock.
        device.reset();
        const QString tree = QStringLiteral("content://x/tree/primary%3ADCIM");
        settings.folders = {{tree, QStringLiteral("DCIM")}};
        QCOMPARE(run().text(), QStringLiteral("0 copied"));
        QCOMPARE(status().message, std::optional<QString>(QStringLiteral("0 copied")));
        QCOMPARE(uploads(), 0);
        QVERIFY(!QFile::exists(lockPath()));
    }

    void aSideThatCannotHashEndsTheRunWithThatError() {
        device->addMedia(QStringLiteral("a.jpg"), content(1));
        // With hashing off, the run must not finish; HashingUnavailable has to come out of it.
        device->hashing = false;
        runSync(settings.save(preferences));
        BackupEngine engine(api, preferences, SupportDirectory::at(support->path()), time);
        try {
            runSync(engine.run());
            QFAIL("the run went on without hashing");
        } catch (const HashingUnavailable& e) {
            QCOMPARE(e.message(), QStringLiteral("hashing is not available here"));
        }
        // The lock is released on the way out, and no last run is recorded.
        QVERIFY(!QFile::exists(lockPath()));
        QVERIFY(!status().lastRun);
    }
};

QTEST_GUILESS_MAIN(BackupDevServerTest)
#include "test_backup_devserver.moc"
