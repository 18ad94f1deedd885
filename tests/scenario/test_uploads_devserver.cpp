// Uploads end to end against the dev server: whole files, de-duplication, resume, hash
// mismatch, sign-in, quota and storage stops, and runs killed midway or right after the server
// completed the upload that the next run finishes.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/upload/upload_queue.h"
#include "transfer/upload/uploader.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Builds deterministic test content from each byte's index and a seed, so each test gets its own
// bytes and never de-duplicates against another test's upload; for example, with seed 1, byte 0 is
// 1 and byte 4096 is (536576 + 1) ^ 1, whose low byte is 0.
QByteArray pattern(qint64 size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + seed) ^ (i >> 12));
    return bytes;
}

} // namespace

class UploadsDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    // Holds the source files that fileJob writes for the jobs; it lives as long as the test
    // object.
    QTemporaryDir folder;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    ApiPtr api;
    QString root;

    // Each server starts empty, so every call logs in as ann again and re-reads her root id, which
    // all uploads in these tests target.
    void startServer(devserver::Options options = testOptions()) {
        server = std::make_unique<devserver::DevServer>();
        server->start(options);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        root = QString::fromStdString(server->rootId("ann"));
    }

    std::shared_ptr<UploadJob> fileJob(const QByteArray& content, const QString& name) {
        return test::fileJob(folder, content, name, root);
    }

    // Reads back the bytes the server keeps for a node through its sha256, or returns empty bytes
    // when the node does not exist, so a comparison with the expected content fails instead of
    // crashing.
    QByteArray stored(const QString& nodeId) {
        const auto node = server->node(nodeId.toStdString());
        if (!node) return {};
        QFile file(QString::fromStdString(server->contentPath(node->sha256)));
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

private slots:
    void init() {
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        startServer();
    }
    void cleanup() {
        // The api is released before the server it talks to.
        api.reset();
        server.reset();
    }

    void aWholeFileArrivesInThreeChunksVerified() {
        // 20 MiB arrives as three chunks, 8 + 8 + 4 MiB, which matches the 8 MiB offsets used in
        // the resume test below.
        const QByteArray content = pattern(20 * 1024 * 1024, 1);
        auto job = fileJob(content, QStringLiteral("big.bin"));
        int chunks = 0;
        runSync(runJob(api, job, [&] { ++chunks; }));
        QCOMPARE(job->state, UploadState::Done);
        QVERIFY(job->verified);
        QCOMPARE(chunks, 3);
        QCOMPARE(stored(*job->nodeId), content);

        // Same bytes under another name: the run is expected to end as Duplicate without ever
        // opening a session.
        auto again = fileJob(content, QStringLiteral("again.bin"));
        runSync(runJob(api, again));
        QCOMPARE(again->state, UploadState::Duplicate);
        QVERIFY(!again->sessionId);
    }

    void anOpenSessionIsResumedWithTheMissingChunks() {
        const QByteArray content = pattern(20 * 1024 * 1024, 2);
        // Opens a session by hand and sends only chunk 1 (bytes 8 to 16 MiB), leaving chunks 0 and
        // 2 for the job to find missing.
        const UploadSession session = runSync(api->createUpload(
            std::nullopt, QStringLiteral("r.bin"), root, false, sha(content), content.size(), std::nullopt));
        const QString id = session.id;
        runSync(api->putChunk(id, 1, content.mid(8 * 1024 * 1024, 8 * 1024 * 1024)));
        auto job = fileJob(content, QStringLiteral("r.bin"));
        // Giving the job the open session's id is what makes runJob resume it instead of starting
        // over.
        job->sessionId = id;
        QList<qint64> progress;
        const int storedBefore = server->chunksStored();
        runSync(runJob(api, job, [&] { progress << job->sent; }));
        QCOMPARE(job->state, UploadState::Done);
        // Chunks 0 and 2 only, counted on top of what the server already held, in the order their
        // answers came.
        QCOMPARE(progress.size(), 2);
        // 16 MiB if chunk 0 (8 MiB) answered first on top of the 8 MiB already held, or 12 MiB if
        // chunk 2 (4 MiB) did.
        QVERIFY(progress[0] == 16 * 1024 * 1024 || progress[0] == 12 * 1024 * 1024);
        QCOMPARE(progress[1], content.size());
        // The difference in the server's count shows that chunk 1 was not sent again.
        QCOMPARE(server->chunksStored() - storedBefore, 2);
        QCOMPARE(stored(*job->nodeId), content);
    }

    void aHashMismatchFailsAndForgets() {
        auto job = fileJob(pattern(1000, 3), QStringLiteral("m.bin"));
        // Declares a hash that does not match the file's bytes, so the server's check of the
        // finished upload cannot pass.
        job->sha256 = sha("something else");
        runSync(runJob(api, job));
        QCOMPARE(job->state, UploadState::Failed);
        // After a mismatch the job keeps no hash, session or progress, so a later attempt starts
        // from the file afresh.
        QVERIFY(!job->sha256 && !job->sessionId);
        QCOMPARE(job->sent, 0);
        QVERIFY(!job->error->isEmpty());
    }

    void stops_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sign-in") << "token";
        QTest::newRow("quota") << "quota";
        QTest::newRow("storage") << "storage";
    }
    void stops() {
        QFETCH(QString, kind);
        devserver::Options options = testOptions();
        // A limit of 100 is far below the 1000-byte file, so the upload is refused for quota or
        // for storage.
        if (kind == QStringLiteral("quota")) options.quota = 100;
        if (kind == QStringLiteral("storage")) options.storage = 100;
        startServer(options);
        // An expired token stands for a lost sign-in without changing the server.
        if (kind == QStringLiteral("token")) api->setToken(QStringLiteral("expired"));
        QTemporaryDir support;
        UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        runSync(queue.add({*fileJob(pattern(1000, 4), QStringLiteral("s.bin"))}));
        runSync(queue.run(api));
        // A stop leaves the job Queued rather than Failed, so it can run again once the cause is
        // gone.
        QCOMPARE(queue.jobs()[0]->state, UploadState::Queued);
        QVERIFY(queue.stopMessage());
        if (kind == QStringLiteral("token"))
            QCOMPARE(queue.stopMessage(), QStringLiteral("Sign in again to continue uploading."));
        else
            QVERIFY(!queue.stopMessage()->startsWith(QStringLiteral("Request failed")));
        QCOMPARE(queue.jobs().size(), 1);
    }

    void aKilledRunIsFinishedByTheNextStoringEachChunkOnce() {
        devserver::Options options = testOptions();
        // 64 KiB chunks give 64 of them, so the helper can be caught mid-file.
        options.chunkSize = 64 * 1024;
        startServer(options);
        const int chunkCount = 64;
        const QByteArray content = pattern(chunkCount * options.chunkSize, 5);
        QTemporaryDir support;
        {
            UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()),
                              time);
            runSync(queue.add({*fileJob(content, QStringLiteral("killed.bin"))}));
        }
        // Slow chunks, so that the helper is still mid-file when it is killed.
        devserver::FaultRule slow;
        slow.method = "PUT";
        // The path is a regular expression matching a chunk PUT for any upload id and chunk index.
        slow.path = "/api/v1/uploads/[^/]+/chunks/[0-9]+";
        slow.delayMs = 40;
        slow.times = -1;
        server->addFault(slow);

        // Killed while its two chunks in flight are held in the delay: the server goes on to store
        // them with nobody left to hear of it.
        QProcess helper;
        QTimer poll;
        poll.setInterval(2);
        connect(&poll, &QTimer::timeout, this, [&] {
            // Waits until at least 10 chunks are stored and two requests are in flight, so the
            // kill lands while chunks are still being held by the delay.
            if (server->chunksStored() < 10 || server->requestsInProgress() < 2) return;
            poll.stop();
            helper.kill();
        });
        // The helper runs the saved queue against this server with the support folder and the
        // current token.
        helper.start(QStringLiteral(UPLOAD_HELPER),
                     {QString::fromStdString(server->url()), support.path(), *api->token()});
        QVERIFY(helper.waitForStarted());
        poll.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 60000);
        // A kill ends the process with CrashExit, which confirms it did not finish on its own
        // first.
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        // The next run resumes once the server is done with those chunks; asking for the upload's
        // status before then, it could not know them and would rightly send them again.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestsInProgress(), 0, 30000);
        QFile saved(support.filePath(QStringLiteral("upload_queue.json")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QJsonArray savedJobs = QJsonDocument::fromJson(saved.readAll()).array();
        // The killed run left its job marked "uploading", which is what the next run has to resume
        // from.
        QCOMPARE(savedJobs[0].toObject().value("state").toString(), QStringLiteral("uploading"));

        // Without the delay the resuming run is not slowed down.
        server->clearFaults();
        UploadQueue next(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        runSync(next.run(api));
        const UploadJob& job = *next.jobs()[0];
        QCOMPARE(job.state, UploadState::Done);
        QVERIFY(job.verified);
        QCOMPARE(stored(*job.nodeId), content);
        // No chunk the killed run had stored, heard of or not, was sent again.
        QCOMPARE(server->chunksStored(), chunkCount);
    }

    // Killed after the server completed the upload and before the queue saved "done": the next
    // run ends the job "done" with the node this upload made, not an older copy of the same
    // content, and sends nothing again.
    void aRunKilledBeforeSavingItsCompletionEndsDoneWithItsNode() {
        devserver::Options options = testOptions();
        options.chunkSize = 64 * 1024;
        startServer(options);
        // Eight 64 KiB chunks, stored beforehand under older.bin, so the same content is already
        // on the server.
        const QByteArray content = pattern(8 * options.chunkSize, 6);
        server->addFile(root.toStdString(), "older.bin", content.toStdString());
        QTemporaryDir support;
        {
            UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()),
                              time);
            UploadJob job = *fileJob(content, QStringLiteral("finished.bin"));
            // With duplicate skipping off, the job uploads instead of matching older.bin, so its
            // own node is created.
            job.skipDuplicates = false;
            runSync(queue.add({job}));
        }
        // The completion's answer trickles out: the helper still waits for it when the server has
        // made the file.
        devserver::FaultRule slow;
        slow.method = "POST";
        slow.path = "/api/v1/uploads/[^/]+/complete";
        // The completion's answer trickles out at 10 bytes per second, so the server has made
        // finished.bin well before the helper hears back.
        slow.throttleBps = 10;
        server->addFault(slow);

        QProcess helper;
        QTimer poll;
        poll.setInterval(2);
        connect(&poll, &QTimer::timeout, this, [&] {
            // finished.bin appearing on the server is the moment the upload is complete there and
            // the helper is still waiting.
            if (!server->findPath("ann", "finished.bin")) return;
            poll.stop();
            helper.kill();
        });
        helper.start(QStringLiteral(UPLOAD_HELPER),
                     {QString::fromStdString(server->url()), support.path(), *api->token()});
        QVERIFY(helper.waitForStarted());
        poll.start();
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 60000);
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QFile saved(support.filePath(QStringLiteral("upload_queue.json")));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The queue file still says "uploading", so the next run cannot know from its own record
        // that the upload was completed.
        QCOMPARE(QJsonDocument::fromJson(saved.readAll()).array()[0].toObject().value("state").toString(),
                 QStringLiteral("uploading"));

        server->clearFaults();
        // The node id the killed run produced, which the finished job must point to rather than
        // older.bin's.
        const QString made = QString::fromStdString(server->findPath("ann", "finished.bin")->id);
        const int stored = server->chunksStored();
        UploadQueue next(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        runSync(next.run(api));
        const UploadJob& job = *next.jobs()[0];
        QCOMPARE(job.state, UploadState::Done);
        QCOMPARE(job.nodeId, made);
        QVERIFY(job.verified);
        // The count is unchanged, so the next run sent no chunk at all.
        QCOMPARE(server->chunksStored(), stored);
        // Only older.bin and finished.bin exist, so no second copy was made.
        QCOMPARE(server->children(root.toStdString()).size(), size_t(2));
    }
};

QTEST_GUILESS_MAIN(UploadsDevServerTest)
#include "test_uploads_devserver.moc"
