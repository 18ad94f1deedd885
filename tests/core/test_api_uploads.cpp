// Upload, hash and space endpoints on the wire: request members and their order, the chunk
// request and its own error reading, batches of hashes.
#include "run_sync.h"
#include "test_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

class ApiUploadsTest : public ScriptedApiTest {
    Q_OBJECT

private slots:
    void init() { start(); }

    // createUpload's arguments run (modified, name, parent, replace, sha256, size, taken), but the
    // body keeps its own member order: parent_id, name, size, chunk_size, then sha256, replace,
    // taken_at and modified_at only when given. With every optional left empty and replace false,
    // only the first four appear. chunk_size is never passed in, yet both bodies carry 8388608 (8
    // × 1024 × 1024).
    void createUploadSendsOnlyWhatIsGivenInOrder() {
        server->script("POST", "/api/v1/uploads", ScriptedAnswer::json(201, R"({"id":"s1","state":"open"})"));
        const UploadSession session =
            runSync(api->createUpload(std::nullopt, QStringLiteral("a.txt"), QStringLiteral("p1"), false,
                                      std::nullopt, 10, std::nullopt));
        QCOMPARE(session.id, QStringLiteral("s1"));
        QCOMPARE(server->requests().last().body,
                 QByteArray(R"({"parent_id":"p1","name":"a.txt","size":10,"chunk_size":8388608})"));

        // 1 714 555 805 250 ms is 2024-05-01T09:30:05.250Z. The body drops the .250 milliseconds,
        // and taken, five seconds earlier, becomes 09:30:00Z. replace appears as true here because
        // it was passed true; in the first call false left it out.
        const QDateTime modified = QDateTime::fromMSecsSinceEpoch(1'714'555'805'250, Qt::UTC);
        runSync(api->createUpload(modified, QStringLiteral("a.txt"), QStringLiteral("p1"), true,
                                  QStringLiteral("ab"), 10, modified.addSecs(-5)));
        QCOMPARE(
            server->requests().last().body,
            QByteArray(
                R"({"parent_id":"p1","name":"a.txt","size":10,"chunk_size":8388608,"sha256":"ab",)"
                R"("replace":true,"taken_at":"2024-05-01T09:30:00Z","modified_at":"2024-05-01T09:30:05Z"})"));
    }

    // The explicit length 9 is needed because the data begins with a NUL byte. Without it the
    // array would stop at the first byte and be empty. The body must come back byte for byte, with
    // the octet-stream type and the fixture's bearer token.
    void putChunkSendsRawBytes() {
        server->script("PUT", "/api/v1/uploads/s1/chunks/3", ScriptedAnswer::json(200, ""));
        const QByteArray bytes("\0\1\2binary", 9);
        runSync(api->putChunk(QStringLiteral("s1"), 3, bytes));
        const RecordedRequest& r = server->requests().last();
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.body, bytes);
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/octet-stream"));
        QCOMPARE(r.headers.value("authorization"), QByteArray("Bearer tok"));
    }

    // message is taken from "detail" and code from "type" with the "urn:problem:" prefix removed.
    // "title" is never used. Without a readable detail, as with an empty body, a title-only object
    // or non-JSON, the message falls back to "Upload failed (<status>)" with an empty code. A 201
    // counts as a failure for a chunk even though it is a 2xx status.
    void putChunkErrors_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::newRow("hash mismatch")
            << 400 << QByteArray(R"({"type":"urn:problem:hash_mismatch","detail":"Bad chunk.","title":"T"})")
            << "Bad chunk."
            << "hash_mismatch";
        QTest::newRow("empty body") << 500 << QByteArray() << "Upload failed (500)"
                                    << "";
        QTest::newRow("title is not read")
            << 507 << QByteArray(R"({"title":"Full"})") << "Upload failed (507)"
            << "";
        QTest::newRow("not json") << 502 << QByteArray("<html>") << "Upload failed (502)"
                                  << "";
        QTest::newRow("created is not done") << 201 << QByteArray("{}") << "Upload failed (201)"
                                             << "";
    }
    // Each row scripts its own status and body for chunk 0. QFAIL only runs if putChunk returns
    // normally, so a missing exception fails the row.
    void putChunkErrors() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        server->script("PUT", "/api/v1/uploads/s1/chunks/0", ScriptedAnswer::json(status, body));
        try {
            runSync(api->putChunk(QStringLiteral("s1"), 0, "x"));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), status);
            QCOMPARE(e.message(), message);
            QCOMPARE(e.code(), code);
        }
    }

    // The scripted answer waits an hour of fake time, so only the timer can end the call. The task
    // is created first and QTRY waits until the server has seen the request. Only then is the 180
    // 000 ms (three-minute) limit read from the fake clock. The two advances add up to exactly
    // that limit. Afterwards the request count is still 1, so a timed-out chunk is not sent a
    // second time.
    void putChunkHasItsOwnTimeLimitAndNoRepick() {
        server->script("PUT", "/api/v1/uploads/s1/chunks/0",
                       ScriptedAnswer{200, {}, {}, std::chrono::hours(1)});
        auto task = api->putChunk(QStringLiteral("s1"), 0, "x");
        QTRY_COMPARE(server->requests().size(), 1);
        QCOMPARE(time.requested().last(), milliseconds(180'000));
        time.advance(milliseconds(179'999));
        time.advance(milliseconds(1));
        try {
            runSync(std::move(task));
            QFAIL("no error");
        } catch (const NetworkError& e) {
            QVERIFY(e.timedOut());
        }
        QCOMPARE(server->requests().size(), 1);
    }

    // uploadStatus tolerates loose input. chunk_size 4.0 reads as 4, and the non-numeric "x" in
    // received_chunks is dropped, leaving {0, 2}. A missing chunk_count gives 0. "expired" maps to
    // State::Other. A 404 gives an empty result instead of an error, while a 500 still throws
    // ApiError.
    void completeUploadAndStatus() {
        server->script("POST", "/api/v1/uploads/s1/complete",
                       ScriptedAnswer::json(200, R"({"node":{"id":"n1","name":"a","sha256":"ab"}})"));
        server->script("GET", "/api/v1/uploads/s1",
                       ScriptedAnswer::json(200,
                                            R"({"id":"s1","state":"open","chunk_size":4.0,"chunk_count":3,)"
                                            R"("received_chunks":[0,2,"x"],"received_bytes":8})"));
        server->script("GET", "/api/v1/uploads/done",
                       ScriptedAnswer::json(200, R"({"id":"done","state":"completed"})"));
        server->script("GET", "/api/v1/uploads/late",
                       ScriptedAnswer::json(200, R"({"id":"late","state":"expired"})"));
        server->script("GET", "/api/v1/uploads/gone", ScriptedAnswer::json(404, R"({"detail":"Gone."})"));
        server->script("GET", "/api/v1/uploads/broken", ScriptedAnswer::json(500, "{}"));
        const Node node = runSync(api->completeUpload(QStringLiteral("s1")));
        QCOMPARE(node.id(), QStringLiteral("n1"));
        QCOMPARE(node.sha256(), QStringLiteral("ab"));
        const UploadSession open = *runSync(api->uploadStatus(QStringLiteral("s1")));
        QVERIFY(open.state == UploadSession::State::Open);
        QCOMPARE(open.chunkSize, 4);
        QCOMPARE(open.chunkCount, 3);
        QCOMPARE(open.receivedChunks, (QSet<qint64>{0, 2}));
        QCOMPARE(open.receivedBytes, 8);
        const UploadSession done = *runSync(api->uploadStatus(QStringLiteral("done")));
        QVERIFY(done.state == UploadSession::State::Completed);
        QCOMPARE(done.chunkCount, 0);
        QVERIFY(runSync(api->uploadStatus(QStringLiteral("late")))->state == UploadSession::State::Other);
        QVERIFY(!runSync(api->uploadStatus(QStringLiteral("gone"))));
        QVERIFY_THROWS_EXCEPTION(ApiError, runSync(api->uploadStatus(QStringLiteral("broken"))));
    }

    // With 1200 hashes the requests carry 500, 500 and 200. Each batch reports its first and last
    // hash: batch 1 "0" and "499", batch 2 "500" and "999", batch 3 "1000" and "1199". That is six
    // entries, and only the first of each has a node id. A present hash without a node, such as
    // "999", is kept with an empty string.
    void hashesGoInBatchesOf500() {
        server->setHandler([](const RecordedRequest& r) {
            const QJsonArray asked = QJsonDocument::fromJson(r.body).object().value("sha256").toArray();
            // The first and last hash of every batch are present; only the first has a node.
            QJsonObject answer{
                {"present", QJsonArray{asked.first(), asked.last()}},
                {"nodes", QJsonObject{{asked.first().toString(), "node-" + asked.first().toString()}}}};
            return ScriptedAnswer::json(200, QJsonDocument(answer).toJson());
        });
        QStringList hashes;
        for (int i = 0; i < 1200; ++i)
            hashes << QString::number(i);
        const QHash<QString, QString> found = runSync(api->hashNodes(hashes));
        QList<qsizetype> sizes;
        for (const RecordedRequest& r : server->requests()) {
            QCOMPARE(r.path, QStringLiteral("/api/v1/me/hashes"));
            sizes << QJsonDocument::fromJson(r.body).object().value("sha256").toArray().size();
        }
        QCOMPARE(sizes, (QList<qsizetype>{500, 500, 200}));
        QCOMPARE(found.value("500"), QStringLiteral("node-500"));
        QVERIFY(found.contains("999"));
        QCOMPARE(found.value("999"), QString());
        QCOMPARE(found.size(), 6);
        // The handler echoes the first and last asked hash, here "7" and "1199", so hashesPresent
        // returns exactly both.
        QCOMPARE(runSync(api->hashesPresent({"7", "1199"})), (QSet<QString>{"7", "1199"}));
    }

    // The three scripted answers are used in call order. In the first, 5e9 becomes 5 000 000 000
    // and storage_free 12.7 is truncated to 12, not rounded. The second fails because "fits" is
    // the string "true" rather than a boolean.
    void spaceCheck() {
        server->script("POST", "/api/v1/me/space-check",
                       {ScriptedAnswer::json(200, R"({"fits":true,"quota_free":5e9,"storage_free":12.7})"),
                        ScriptedAnswer::json(200, R"({"fits":"true","quota_free":1})"),
                        ScriptedAnswer::json(200, R"({"fits":true,"quota_free":1e308,"storage_free":1})")});
        const SpaceCheck check = runSync(api->spaceCheck(100));
        QCOMPARE(server->requests().last().body, QByteArray(R"({"bytes":100})"));
        QVERIFY(check.fits);
        QCOMPARE(check.quotaFree, 5'000'000'000);
        QCOMPARE(check.storageFree, 12);
        QVERIFY_THROWS_EXCEPTION(FormatError, runSync(api->spaceCheck(1)));
        // Beyond any integer: refused rather than converted.
        QVERIFY_THROWS_EXCEPTION(FormatError, runSync(api->spaceCheck(1)));
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object. The .moc include supplies
// the Q_OBJECT code for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(ApiUploadsTest)
#include "test_api_uploads.moc"
