// A drive import against the dev server: a folder stands in for the drive. The dated folder is
// made once a day, a second import skips what the cloud holds, and the drive is never changed.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/desktop/drives.h"
#include "transfer/upload/upload_queue.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Every entry below the folder with its content's hash and its times: what "unchanged" means.
QMap<QString, QString> snapshot(const QString& folder) {
    QMap<QString, QString> state;
    // Hidden and system entries are included, so an entry the import might add under a dot-name
    // still changes the snapshot; NoDotAndDotDot keeps "." and ".." out.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Every entry gets its modification time in milliseconds and its permission bits; only
        // files also get the SHA-256 hex of their content, and a file that cannot be opened is
        // recorded without a hash rather than failing the test.
        QString facts = QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char(' ') +
                        QString::number(info.permissions());
        if (info.isFile()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                facts += QLatin1Char(' ') +
                         QString::fromLatin1(
                             QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex());
        }
        // Keyed by full path, so an added, removed or renamed entry also makes two snapshots
        // differ.
        state.insert(path, facts);
    }
    return state;
}

} // namespace

// Each test function gets a fresh dev server from init, so request counts and stored nodes start
// from nothing every time.
class DrivesDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    ApiPtr api;

    // Both counters are totals over the server's life, so the tests compare differences; creations
    // matches POSTs to any node's children, which this file counts as folder creations, and
    // sessions matches the POSTs that open upload sessions.
    int creations() const { return server->countRequests("POST", "/api/v1/nodes/[^/]+/children"); }
    int sessions() const { return server->countRequests("POST", "/api/v1/uploads"); }

private slots:
    // Logs in as ann, the user whose tree findPath and children are then searched.
    void init() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    }
    // Drops the api before the server it talks to.
    void cleanup() {
        api.reset();
        server.reset();
    }

    void aCameraCardIsCopiedOnceADayAndLeftUnchanged() {
        QTemporaryDir drive;
        write(drive.filePath("DCIM/100CAMERA/IMG_0001.JPG"), "first photo");
        write(drive.filePath("DCIM/100CAMERA/IMG_0002.JPG"), "second photo");
        write(drive.filePath("PRIVATE/AVCHD/clip.mts"), "a clip");
        // Lies outside DCIM and PRIVATE, and must not reach the cloud, as the check on MISC
        // further down shows.
        write(drive.filePath("MISC/settings.dat"), "not copied");
        // Taken before any import, so the comparison at the end covers both imports.
        const auto before = snapshot(drive.path());

        QTemporaryDir support;
        UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        const QDate day(2025, 3, 7);
        const int createdBefore = creations();
        // Three files are found: the two photos and the clip, not MISC/settings.dat; the eight
        // creations are the four folders of the destination plus the four drive folders that hold
        // those files.
        QCOMPARE(runSync(importDrive(api, queue, drive.path(), QStringLiteral("CARD"), day)), 3);
        // Backups, host, Drives, the dated folder, and DCIM, DCIM/100CAMERA, PRIVATE, PRIVATE/AVCHD.
        QCOMPARE(creations() - createdBefore, 8);
        // The names of the destination from the root down; the last one is the label, a space and
        // the ISO date, "CARD 2025-03-07" for 7 March 2025.
        const QStringList names = driveDestination(QStringLiteral("CARD"), day);
        for (const auto& job : queue.jobs())
            QCOMPARE(job->parentLabel, names.join(QStringLiteral(" › ")));
        // Polls for up to 30 s until the queue has no active job and no run.
        QTRY_VERIFY_WITH_TIMEOUT(queue.active() == 0 && !queue.running(), 30000);

        // Joined with '/', so the file paths below, each beginning with '/', can be appended to it
        // directly.
        const std::string dated = names.join('/').toStdString();
        QCOMPARE(names.last(), QStringLiteral("CARD 2025-03-07"));
        for (const char* path :
             {"/DCIM/100CAMERA/IMG_0001.JPG", "/DCIM/100CAMERA/IMG_0002.JPG", "/PRIVATE/AVCHD/clip.mts"})
            QVERIFY2(server->findPath("ann", dated + path), path);
        QVERIFY(!server->findPath("ann", dated + "/MISC"));

        // Again the same day: the same folder, and nothing is uploaded again.
        const int createdAfter = creations(), sessionsAfter = sessions();
        // The second import still counts the same three files, but creates no folder, so the dated
        // folder made the first time is reused.
        QCOMPARE(runSync(importDrive(api, queue, drive.path(), QStringLiteral("CARD"), day)), 3);
        QCOMPARE(creations(), createdAfter);
        QTRY_VERIFY_WITH_TIMEOUT(queue.active() == 0 && !queue.running(), 30000);
        // No new upload session means none of the three files was sent again.
        QCOMPARE(sessions(), sessionsAfter);
        // The first three names reach the folder that holds the dated folders; a single child
        // there means no second dated folder was made for the same day.
        QCOMPARE(
            server->children(server->findPath("ann", names.mid(0, 3).join('/').toStdString())->id).size(),
            size_t(1));

        // Times, permissions and hashes of every entry are equal to the first snapshot, so neither
        // import altered the drive.
        QCOMPARE(snapshot(drive.path()), before);
    }

    void aDrivePulledOutQueuesNothing() {
        QTemporaryDir drive;
        // This path is never created, so the import sees a drive that has gone away.
        const QString root = drive.filePath(QStringLiteral("gone"));
        QTemporaryDir support;
        UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        const int createdBefore = creations();
        try {
            runSync(importDrive(api, queue, root, QStringLiteral("STICK"), QDate(2025, 3, 7)));
            QFAIL("a missing drive was imported");
        } catch (const FileError& e) {
            // The error must name the missing path in the platform's own separators.
            QVERIFY(e.message().contains(QDir::toNativeSeparators(root)));
        }
        // Neither a folder was created nor a job queued for the missing drive.
        QCOMPARE(creations(), createdBefore);
        QVERIFY(queue.jobs().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DrivesDevServerTest)
#include "test_drives_devserver.moc"
