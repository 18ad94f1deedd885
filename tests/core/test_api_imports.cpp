// Import endpoints on the wire: the start request's members and their order, the job paths, whole
// numbers, and answers that are not import records.
#include "run_sync.h"
#include "test_api.h"

#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Builds one import record. The fractional counts check that numbers are cut to whole values;
// `files` lets a row give its own files_imported text, "1" by default.
QByteArray record(const QByteArray& id, const QByteArray& state, const QByteArray& files = "1") {
    return R"({"id":")" + id + R"(","state":")" + state +
           R"(","detected":"icloud","archive_ids":["a1","a2"],"archive_index":1,"total_entries":10.9,)"
           R"("entry_index":4.2,"files_imported":)" +
           files + R"(,"bytes_imported":2048.7,"duplicates":3,"failed":0,"current":"x/y.jpg"})";
}

} // namespace

// ScriptedApiTest supplies the scripted server and the Api that start() sets up before each slot.
class ApiImportsTest : public ScriptedApiTest {
    Q_OBJECT

private slots:
    void init() { start(); }

    // Records keep the server's order, j2 before j1, unsorted. Counts are cut toward zero: 10.9
    // becomes 10, 4.2 becomes 4, and 2048.7 becomes 2048.
    void listReadsRecordsInOrderWithWholeNumbers() {
        server->script("GET", "/api/v1/imports",
                       ScriptedAnswer::json(200, R"({"items":[)" + record("j2", "running") + "," +
                                                     record("j1", "done", "7.99") + "]}"));
        const QList<ImportRecord> list = runSync(api->imports());
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].id, QStringLiteral("j2"));
        QCOMPARE(list[1].id, QStringLiteral("j1"));
        const ImportRecord& r = list[0];
        QCOMPARE(r.state, QStringLiteral("running"));
        QCOMPARE(r.detected, QStringLiteral("icloud"));
        QCOMPARE(r.archiveIds, (QStringList{"a1", "a2"}));
        QCOMPARE(r.archiveIndex, 1);
        QCOMPARE(r.totalEntries, 10);
        QCOMPARE(r.entryIndex, 4);
        QCOMPARE(r.bytesImported, 2048);
        QCOMPARE(r.duplicates, 3);
        QCOMPARE(r.current, std::optional<QString>(QStringLiteral("x/y.jpg")));
        // The record has no message member, so the optional stays empty.
        QVERIFY(!r.message);
        QCOMPARE(list[1].filesImported, 7);
        // The raw map keeps the number as sent, 7.99, while filesImported holds 7.
        QCOMPARE(list[1].map.value(QStringLiteral("files_imported")).toDouble(), 7.99);
    }

    // An object without items counts as an empty list rather than a format error.
    void listWithoutItemsIsEmpty() {
        server->script("GET", "/api/v1/imports", ScriptedAnswer::json(200, "{}"));
        QVERIFY(runSync(api->imports()).isEmpty());
    }

    // Archive ids keep the given order, n2 before n1. The body always ends with source "auto" and
    // dedupe "anywhere", which the call does not take as arguments.
    void startSendsMembersInOrder() {
        server->script("POST", "/api/v1/imports", ScriptedAnswer::json(201, record("j9", "queued")));
        const ImportRecord job =
            runSync(api->startImport({QStringLiteral("n2"), QStringLiteral("n1")}, QStringLiteral("t1")));
        QCOMPARE(job.id, QStringLiteral("j9"));
        QCOMPARE(server->requests().last().body,
                 QByteArray(
                     R"({"archive_ids":["n2","n1"],"target_id":"t1","source":"auto","dedupe":"anywhere"})"));
    }

    // Resume posts to the job's own path with an empty body; cancel sends DELETE to the job path.
    void resumeAndStopUseTheJobPath() {
        server->script("POST", "/api/v1/imports/j1/resume",
                       ScriptedAnswer::json(200, record("j1", "queued")));
        server->script("DELETE", "/api/v1/imports/j1", ScriptedAnswer::json(200, record("j1", "cancelled")));
        QCOMPARE(runSync(api->resumeImport(QStringLiteral("j1"))).state, QStringLiteral("queued"));
        QCOMPARE(server->requests().last().body, QByteArray());
        QCOMPARE(runSync(api->cancelImport(QStringLiteral("j1"))).state, QStringLiteral("cancelled"));
        QCOMPARE(server->requests().last().method, QByteArray("DELETE"));
    }

    // Every answer that is no import record is a FormatError with a message, never a crash.
    void unreadableAnswers_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // An empty body is refused for start as well as for resume.
        QTest::newRow("empty start") << QByteArray("POST") << "/api/v1/imports" << QByteArray();
        QTest::newRow("array start") << QByteArray("POST") << "/api/v1/imports" << QByteArray("[1]");
        QTest::newRow("text stop") << QByteArray("DELETE") << "/api/v1/imports/j1" << QByteArray(R"("ok")");
        QTest::newRow("empty resume") << QByteArray("POST") << "/api/v1/imports/j1/resume" << QByteArray();
        QTest::newRow("list is array") << QByteArray("GET") << "/api/v1/imports" << QByteArray("[]");
        QTest::newRow("item not object")
            << QByteArray("GET") << "/api/v1/imports" << QByteArray(R"({"items":[3]})");
        // A record with id and state but none of its counts is refused as a whole.
        QTest::newRow("number missing") << QByteArray("GET") << "/api/v1/imports"
                                        << QByteArray(R"({"items":[{"id":"j","state":"done"}]})");
    }
    void unreadableAnswers() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        server->script(method, path, ScriptedAnswer::json(200, body));
        try {
            if (method == "GET")
                runSync(api->imports());
            else if (method == "DELETE")
                runSync(api->cancelImport(QStringLiteral("j1")));
            else if (path.endsWith(QStringLiteral("resume")))
                runSync(api->resumeImport(QStringLiteral("j1")));
            else
                runSync(api->startImport({QStringLiteral("n1")}, QStringLiteral("t")));
            // Reaching this line means an unreadable answer was accepted.
            QFAIL("no error");
        } catch (const FormatError& e) {
            QVERIFY(!e.message().isEmpty());
        }
    }

    // A problem+json refusal passes its detail through as the ApiError message, along with the 404
    // status.
    void refusalIsAnApiError() {
        server->script("POST", "/api/v1/imports",
                       ScriptedAnswer::json(404, R"({"detail":"The target folder does not exist."})",
                                            "application/problem+json"));
        try {
            runSync(api->startImport({QStringLiteral("n1")}, QStringLiteral("t")));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 404);
            QCOMPARE(e.message(), QStringLiteral("The target folder does not exist."));
        }
    }
};

QTEST_GUILESS_MAIN(ApiImportsTest)
#include "test_api_imports.moc"
