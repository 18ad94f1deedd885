// One job from file to cloud against a small stateful cloud: chunks, verification, duplicate
// skip, resume, and the error table.
#include "connect.h"
#include "fake_time.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/upload/uploader.h"
#include "upload_server.h"
#include "vesp_transfer/transfer.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace cobaltine;
using namespace cobaltine::test;

class UploaderTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    QTemporaryDir folder;
    // Rebuilt in init for every test function, so no scripted answer or recorded request carries
    // over from one test into the next.
    std::unique_ptr<ScriptedConnector> connector;
    // The stateful cloud the uploader talks to; tests seed its hashes and sessions before a run
    // and read its counters (hashLookups, created, puts, files) afterwards.
    std::unique_ptr<UploadServer> cloud;
    ApiPtr api;
    // Every value of job->sent seen by the progress callback, in call order.
    QList<qint64> progress;
    // Counts calls of the save callback during a run.
    int persists = 0;

    // Writes content into the test's folder and makes a job for it; every job here shares the last
    // argument "p1".
    std::shared_ptr<UploadJob> fileJob(const QByteArray& content,
                                       const QString& name = QStringLiteral("a.bin")) {
        return test::fileJob(folder, content, name, QStringLiteral("p1"));
    }

    // Drives one job to its end: runSync waits for runJob's task, the first callback records
    // job->sent after each reported step, and the second, a coroutine, counts saves. Exceptions
    // from runJob pass straight through, which errorTable relies on to tell stop and network
    // outcomes apart.
    void run(const std::shared_ptr<UploadJob>& job) {
        runSync(runJob(
            api, job, [this, job] { progress << job->sent; },
            [this]() -> QCoro::Task<void> {
                ++persists;
                co_return;
            }));
    }

private slots:
    // Runs before every test function, so each one starts with a fresh cloud, connector and api
    // and with empty records.
    void init() {
        connector = std::make_unique<ScriptedConnector>(time);
        cloud = std::make_unique<UploadServer>();
        api = apiAt(cloud->base(), *connector, QStringLiteral("tok"));
        progress.clear();
        persists = 0;
        // Removes any handler for the transfer channel, so device items start with none;
        // deviceItemsReadThroughTheChannel installs its own.
        MethodChannel::setHandler(QString::fromLatin1(Transfer::channelName), {});
    }

    void uploadsInChunksAndVerifies() {
        // Ten bytes in the cloud's four-byte chunks, as the progress values show, make three
        // chunks of 4, 4 and 2 bytes.
        const QByteArray content("0123456789");
        auto job = fileJob(content);
        // Milliseconds since the epoch; the create request must carry this as a UTC timestamp in
        // whole seconds, checked below.
        job->modifiedAt = 1'714'555'805'000;
        run(job);
        QCOMPARE(job->state, UploadState::Done);
        QVERIFY(job->verified);
        QCOMPARE(job->sha256, sha(content));
        QCOMPARE(job->sent, 10);
        // After each chunk's answer; two are on their way at once, so the short last one may be
        // answered before another.
        QCOMPARE(progress.size(), 3);
        // The first answer is always chunk 0, giving 4; the second gives 8 if chunk 1 answers
        // next, or 6 if the 2-byte last chunk wins the race.
        QVERIFY(progress[0] == 4 && (progress[1] == 8 || progress[1] == 6));
        QCOMPARE(progress[2], 10);
        // The run saves the job twice on this path, and the test pins that count.
        QCOMPARE(persists, 2);
        QCOMPARE(job->nodeId, QStringLiteral("n1"));
        QCOMPARE(cloud->files.value("n1"), content);
        // One hash lookup before the session is created, since the content is new to the cloud.
        QCOMPARE(cloud->hashLookups, 1);
        // Request 0 is the hash lookup, so request 1 is the session's creation.
        const QByteArray create = cloud->server.requests().at(1).body;
        QVERIFY(create.contains("\"sha256\":\"" + sha(content).toLatin1() + "\""));
        QVERIFY(create.contains("\"modified_at\":\"2024-05-01T09:30:05Z\""));
        // A job that does not replace sends no replace field at all.
        QVERIFY(!create.contains("replace"));
    }

    void contentTheCloudHoldsEndsDuplicateWithoutASession() {
        auto job = fileJob("same");
        // Seeding the cloud's hash index with this content's hash makes the lookup find node n9.
        cloud->hashes.insert(sha("same"), QStringLiteral("n9"));
        run(job);
        QCOMPARE(job->state, UploadState::Duplicate);
        QVERIFY(job->verified);
        // sent counts all four bytes although none went out, and no session was ever created.
        QCOMPARE(job->sent, 4);
        QCOMPARE(cloud->created, 0);
        QVERIFY(!job->sessionId);
    }

    void replaceAndAnOpenSessionSkipTheLookup() {
        // Both jobs below carry content the cloud already holds, so they reach Done only because
        // their lookup is skipped.
        cloud->hashes.insert(sha("same"), QStringLiteral("n9"));
        auto replacing = fileJob("same");
        replacing->replace = true;
        run(replacing);
        QCOMPARE(replacing->state, UploadState::Done);
        // With replace set there is no lookup, so the very first request is the create, and it
        // carries replace true.
        QVERIFY(cloud->server.requests().at(0).body.contains("\"replace\":true"));

        // A four-byte session that holds no chunk yet; the resuming job picks it up by id instead
        // of asking the hash index.
        UploadServer::Session open;
        open.id = QStringLiteral("old");
        open.size = 4;
        open.chunkSize = 4;
        cloud->sessions.insert(open.id, open);
        auto resuming = fileJob("same");
        resuming->sessionId = open.id;
        run(resuming);
        QCOMPARE(resuming->state, UploadState::Done);
        // Neither job asked the hash index.
        QCOMPARE(cloud->hashLookups, 0);
        // Only the replacing job created a session; the resuming one went on with "old".
        QCOMPARE(cloud->created, 1);
    }

    void anOpenSessionResumesWithTheMissingChunksOnly() {
        const QByteArray content("aaaabbbbcccc");
        UploadServer::Session open;
        open.id = QStringLiteral("old");
        open.size = 12;
        open.chunkSize = 4;
        open.sha256 = sha(content);
        // Chunks 0 and 2 of three are held, so only chunk 1, bytes 4 to 7, is missing.
        open.chunks = {{0, "aaaa"}, {2, "cccc"}};
        cloud->sessions.insert(open.id, open);
        auto job = fileJob(content);
        job->sessionId = open.id;
        job->sha256 = sha(content);
        run(job);
        // Exactly one put, chunk 1 of the old session.
        QCOMPARE(cloud->puts, (QList<std::pair<QString, qint64>>{{"old", 1}}));
        // A single progress report, at 12: the held chunks count as sent and the one put finishes
        // the file.
        QCOMPARE(progress, QList<qint64>{12});
        QCOMPARE(job->state, UploadState::Done);
        QCOMPARE(cloud->files.value(*job->nodeId), content);
    }

    void anUnusableSessionLeadsToANewOne_data() {
        QTest::addColumn<QString>("state");
        // An empty state means the session is never inserted, so the cloud does not know "old" at
        // all.
        QTest::newRow("forgotten") << QString();
        QTest::newRow("expired") << QStringLiteral("expired");
    }
    void anUnusableSessionLeadsToANewOne() {
        QFETCH(QString, state);
        if (!state.isEmpty()) {
            UploadServer::Session old;
            old.id = QStringLiteral("old");
            old.size = 6;
            old.chunkSize = 4;
            old.state = state;
            // The old session holds the first chunk, yet none of it is reused.
            old.chunks = {{0, "abcd"}};
            cloud->sessions.insert(old.id, old);
        }
        auto job = fileJob("abcdef");
        job->sessionId = QStringLiteral("old");
        run(job);
        QCOMPARE(job->state, UploadState::Done);
        // The job switches to the session the cloud made anew.
        QCOMPARE(job->sessionId, QStringLiteral("s1"));
        // Six bytes in four-byte chunks: chunk 0 with 4 bytes and chunk 1 with 2, both sent again
        // to the new session.
        QCOMPARE(cloud->puts, (QList<std::pair<QString, qint64>>{{"s1", 0}, {"s1", 1}}));
    }

    // A run that ended after the server completed the session and before "done" was saved: the
    // next ends the job as the completion would have, with its node, and sends nothing again, also
    // for a job that does not skip duplicates.
    void aCompletedSessionEndsDoneWithItsNode_data() {
        QTest::addColumn<QString>("server"); // how it answers a second completion
        QTest::addColumn<bool>("hashOnNodes");
        QTest::addColumn<QString>("nodeId");
        QTest::addColumn<bool>("verified");
        // Columns in order: how the server answers, whether nodes carry a hash, the expected node
        // id and the expected verified flag.
        QTest::newRow("completes again") << "again" << true << "n1" << true;
        // A node without a hash still ends Done with its id, but unverified.
        QTest::newRow("completes again, node without hash") << "again" << false << "n1" << false;
        QTest::newRow("refuses; the hash names the node") << "refuses" << true << "n1" << true;
        // With the hash index cleared nothing names the node, so the job ends Done with no node
        // and unverified.
        QTest::newRow("refuses; the file was removed since") << "removed" << true << "" << false;
    }
    void aCompletedSessionEndsDoneWithItsNode() {
        QFETCH(QString, server);
        QFETCH(bool, hashOnNodes);
        QFETCH(QString, nodeId);
        QFETCH(bool, verified);
        // Set before the first run, so the node made there has or lacks its hash.
        cloud->nodeHasHash = hashOnNodes;
        auto first = fileJob("abcdef");
        first->skipDuplicates = false;
        run(first);
        QCOMPARE(first->state, UploadState::Done);

        // The job as the interrupted run saved it, before its completion.
        auto again = fileJob("abcdef");
        again->skipDuplicates = false;
        again->sessionId = first->sessionId;
        again->sha256 = first->sha256;
        // Four of six bytes recorded: chunk 0 was saved as sent and chunk 1 was not, although the
        // server had already completed the session.
        again->sent = 4;
        // In the "again" rows the cloud completes the session a second time; in the others it
        // refuses.
        cloud->completesAgain = server == QStringLiteral("again");
        // Empties the hash index, as if the file had been removed from the cloud since.
        if (server == QStringLiteral("removed")) cloud->hashes.clear();
        // The puts so far, to prove below that the second run sends no chunk.
        const qsizetype chunks = cloud->puts.size();
        run(again);
        QCOMPARE(again->state, UploadState::Done);
        QCOMPARE(again->nodeId.value_or(QString()), nodeId);
        QCOMPARE(again->verified, verified);
        // sent ends at the full six bytes although nothing more went out.
        QCOMPARE(again->sent, 6);
        QCOMPARE(cloud->created, 1);
        QCOMPARE(cloud->puts.size(), chunks);
        QCOMPARE(cloud->files.size(), 1);
    }

    void aFileThatShrankFails() {
        auto job = fileJob("abcdef");
        // The job claims 12 bytes while the file holds six, so there are three four-byte chunks
        // and the read for the second finds only two bytes.
        job->size = 12;
        job->sha256 = QStringLiteral("00");
        run(job);
        QCOMPARE(job->state, UploadState::Failed);
        QCOMPARE(job->error, QStringLiteral("The file changed while it was being uploaded."));
        // Only chunk 0 reached the cloud before the short read ended the job.
        QCOMPARE(cloud->puts.size(), 1);
    }

    void aNodeWithoutHashIsDoneButNotVerified() {
        // Nodes the cloud makes from now on carry no hash, so there is nothing to compare the
        // job's own hash with.
        cloud->nodeHasHash = false;
        auto job = fileJob("abc");
        run(job);
        QCOMPARE(job->state, UploadState::Done);
        QVERIFY(!job->verified);
    }

    void errorTable_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pathEnd");
        QTest::addColumn<int>("status"); // 0: the connection closes without an answer
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome"); // stop, failed or network
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("forgets");

        // Problem-style bodies; in the rows that use them the detail text becomes the message.
        const QByteArray quota = R"({"type":"urn:x:quota_exceeded","detail":"Your quota is full."})";
        const QByteArray mismatch =
            R"({"type":"urn:problem:hash_mismatch","detail":"The file did not arrive intact."})";
        // A 401 on the session's creation stops the queue with a fixed sign-in message, not text
        // from the body.
        QTest::newRow("401") << QByteArray("POST") << "/uploads" << 401 << QByteArray("{}") << "stop"
                             << "Sign in again to continue uploading." << false;
        QTest::newRow("402") << QByteArray("PUT") << "/chunks/1" << 402 << quota << "stop"
                             << "Your quota is full." << false;
        // For a 507 the body's detail is the message as well.
        QTest::newRow("507") << QByteArray("POST") << "/complete" << 507
                             << R"({"detail":"The cloud is full."})"_qba
                             << "stop"
                             << "The cloud is full." << false;
        // A 507 with the mismatch body stops the queue with the mismatch text but keeps the job's
        // hash, session and progress.
        QTest::newRow("507 before mismatch") << QByteArray("POST") << "/complete" << 507 << mismatch << "stop"
                                             << "The file did not arrive intact." << false;
        // A mismatch body with 402 stops too, and this time the job also forgets its hash, session
        // and progress.
        QTest::newRow("mismatch then 402") << QByteArray("POST") << "/complete" << 402 << mismatch << "stop"
                                           << "The file did not arrive intact." << true;
        // With 400 the mismatch fails the job and resets it, so a later try starts from the start.
        QTest::newRow("mismatch") << QByteArray("POST") << "/complete" << 400 << mismatch << "failed"
                                  << "The file did not arrive intact." << true;
        // With no detail in the body the message falls back to the status code.
        QTest::newRow("other answer")
            << QByteArray("PUT") << "/chunks/0" << 409 << R"({"title":"Conflict"})"_qba
            << "failed"
            << "Upload failed (409)" << false;
        // A 200 whose body is an array rather than an object fails as unreadable.
        QTest::newRow("unreadable answer")
            << QByteArray("POST") << "/complete" << 200 << QByteArray("[1]") << "failed"
            << "The cloud sent an answer that could not be read." << false;
        // A chunk_size of 4 times a chunk_count of 1 covers only four of the file's ten bytes.
        QTest::newRow("session that does not fit")
            << QByteArray("POST") << "/uploads" << 201
            << R"({"id":"x","state":"open","chunk_size":4,"chunk_count":1})"_qba
            << "failed"
            << "The cloud sent an upload session that could not be read." << false;
        // 68719476736 bytes divided by 1048576 is 65536 MB, far over the 64 MB the message names
        // as the most sent at once.
        QTest::newRow("chunk size no memory can hold")
            << QByteArray("POST") << "/uploads" << 201
            << R"({"id":"x","state":"open","chunk_size":68719476736,"chunk_count":1})"_qba
            << "failed"
            << "The cloud asked for upload pieces of 65536 MB; the app sends at most 64 MB at a time."
            << false;
        QTest::newRow("session without an id")
            << QByteArray("POST") << "/uploads" << 201 << R"({"state":"open","chunk_count":0})"_qba
            << "failed"
            << "The cloud sent an upload session that could not be read." << false;
        // 1e308 reads as a JSON number but fits no integer type.
        QTest::newRow("chunk count beyond any integer")
            << QByteArray("POST") << "/uploads" << 201
            << R"({"id":"x","state":"open","chunk_size":4,"chunk_count":1e308})"_qba
            << "failed"
            << "The cloud sent an upload session that could not be read." << false;
        // Status 0 closes the connection; the job goes back to Queued and keeps its place and
        // message.
        QTest::newRow("chunk connection lost")
            << QByteArray("PUT") << "/chunks/1" << 0 << QByteArray() << "network"
            << "Waiting for the connection…" << false;
        QTest::newRow("lookup connection lost")
            << QByteArray("POST") << "/me/hashes" << 0 << QByteArray() << "network"
            << "Waiting for the connection…" << false;
    }
    void errorTable() {
        QFETCH(QByteArray, method);
        QFETCH(QString, pathEnd);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        QFETCH(QString, message);
        QFETCH(bool, forgets);
        // Answers only requests whose method matches and whose path ends with pathEnd; nullopt
        // lets every other request reach the cloud as usual.
        cloud->fault = [=](const RecordedRequest& r) -> std::optional<ScriptedAnswer> {
            if (r.method != method || !r.path.endsWith(pathEnd)) return std::nullopt;
            return status ? ScriptedAnswer::json(status, body) : ScriptedAnswer::closing();
        };
        // Ten bytes make three four-byte chunks, so /chunks/1 exists for the chunk rows.
        auto job = fileJob("abcdefghij");
        // The branches map to outcomes: run returning means failed, QueueStop means stop, and any
        // other exception must be a network one.
        try {
            run(job);
            QCOMPARE(QStringLiteral("failed"), outcome);
            QCOMPARE(job->state, UploadState::Failed);
            QCOMPARE(job->error, message);
        } catch (const QueueStop& stop) {
            QCOMPARE(QStringLiteral("stop"), outcome);
            QCOMPARE(stop.message(), message);
            // A stop leaves the job mid-upload, still in Uploading.
            QCOMPARE(job->state, UploadState::Uploading);
        } catch (const std::exception& e) {
            QCOMPARE(QStringLiteral("network"), outcome);
            QVERIFY(_isNetwork(e));
            QCOMPARE(job->state, UploadState::Queued);
            QCOMPARE(job->error, message);
        }
        // forgets is true exactly when the job lost its hash and session and sent went back to
        // zero.
        QCOMPARE(!job->sha256 && !job->sessionId && job->sent == 0, forgets);
    }

    // The window keeps turning while a file is hashed and read.
    void hashingAndReadingLeaveTheEventLoopFree() {
        // 16 * 1024 * 1024 = 16 777 216 bytes of one value.
        auto job = fileJob(QByteArray(16 * 1024 * 1024, 'x'));
        FileByteSource source(job->source);
        bool finished = false;
        bool tickedFirst = false;
        // A zero-delay timer fires only when the event loop turns; it records whether that
        // happened before the coroutine finished.
        QTimer::singleShot(0, this, [&] { tickedFirst = !finished; });
        runSync([&]() -> QCoro::Task<void> {
            co_await source.hash();
            finished = true;
        }());
        QVERIFY(tickedFirst);

        // The same check again, this time for reading the whole file in one call.
        finished = tickedFirst = false;
        QTimer::singleShot(0, this, [&] { tickedFirst = !finished; });
        runSync([&]() -> QCoro::Task<void> {
            co_await source.read(0, 16 * 1024 * 1024);
            finished = true;
        }());
        QVERIFY(tickedFirst);
        runSync(source.close());
    }

    void isNetwork() {
        QVERIFY(_isNetwork(NetworkError(QStringLiteral("refused"))));
        QVERIFY(_isNetwork(ConnectError(QStringLiteral("no address"))));
        // Decided by the type alone: a word in the text does not make trouble on the network.
        QVERIFY(!_isNetwork(std::runtime_error("ClientException: broken pipe")));
        // A FormatError whose text names a client exception is not a network error either.
        QVERIFY(!_isNetwork(FormatError(QStringLiteral("ClientException"))));
        QVERIFY(!_isNetwork(ApiError(500, QStringLiteral("x"))));
        QVERIFY(!_isNetwork(FileError(QStringLiteral("x"))));
    }

    void aMissingFileFails() {
        auto job = fileJob("abc");
        // Removing the file after the job is made leaves a job whose source cannot be read.
        QFile::remove(job->source);
        run(job);
        QCOMPARE(job->state, UploadState::Failed);
        QVERIFY(job->error->contains(QStringLiteral("Could not read")));
    }

    void deviceItemsWithoutTheTransferChannelFail() {
        auto job = fileJob("abc");
        // isUri marks a device item, which goes through the transfer channel that init left
        // without a handler.
        job->isUri = true;
        job->source = QStringLiteral("content://media/1");
        run(job);
        QCOMPARE(job->state, UploadState::Failed);
        QCOMPARE(job->error, QStringLiteral("hashing is not available here"));

        // With the hash preset the run gets past hashing, and the failed read is then reported as
        // a changed file.
        job->sha256 = sha("abc");
        run(job);
        QCOMPARE(job->state, UploadState::Failed);
        QCOMPARE(job->error, QStringLiteral("The file changed while it was being uploaded."));
    }

    void deviceItemsReadThroughTheChannel() {
        const QByteArray content("device bytes");
        // The handler answers "sha256" with the content's hash and size, and any other method with
        // the slice at the given offset and length.
        MethodChannel::setHandler(
            QString::fromLatin1(Transfer::channelName),
            [content](const QString& method, const QVariant& args) -> QCoro::Task<QVariant> {
                const QVariantMap a = args.toMap();
                if (method == QStringLiteral("sha256"))
                    co_return QVariantMap{{"sha256", sha(content)}, {"size", content.size()}};
                co_return content.mid(a["offset"].toLongLong(), a["length"].toLongLong());
            });
        auto job = fileJob(content);
        job->isUri = true;
        job->source = QStringLiteral("content://media/1");
        run(job);
        QCOMPARE(job->state, UploadState::Done);
        QVERIFY(job->verified);
        QCOMPARE(cloud->files.value(*job->nodeId), content);
    }
};

QTEST_GUILESS_MAIN(UploaderTest)
#include "test_uploader.moc"
