// The upload job record: its stored form, the reading rules and its ids.
#include "errors.h"
#include "transfer/upload/upload_job.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace cobaltine;

namespace {
// Checks UploadJob's stored form. toJson writes twenty keys in a fixed order, and fromJson reads
// them back to byte-identical text. Optional keys that are null or mistyped fall back to defaults,
// while required keys that are missing or mistyped throw FormatError. Each state keeps its
// lowercase text, and every new job gets a fresh twelve-digit lowercase hex id. parse turns record
// text into the QJsonObject that fromJson takes; text that is not a JSON object gives an empty
// object.
QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}
} // namespace

class UploadJobTest : public QObject {
    Q_OBJECT
private slots:
    void writesTheTwentyKeysInOrderAndReadsThemBack() {
        UploadJob job;
        job.source = QStringLiteral("/home/a/b.jpg");
        job.isUri = true;
        job.name = QStringLiteral("b.jpg");
        // Five billion does not fit in 32 bits, so the size must be kept and written as a 64-bit
        // integer.
        job.size = 5'000'000'000;
        job.parentId = QStringLiteral("p1");
        job.parentLabel = QStringLiteral("My files › Photos");
        job.sha256 = QStringLiteral("ab12");
        job.takenAt = 1'700'000'000'123;
        job.replace = true;
        job.deleteSourceAfter = true;
        job.skipDuplicates = false;
        job.meta = QJsonObject{{QStringLiteral("k"), 1}};
        job.state = UploadState::Uploading;
        job.sessionId = QStringLiteral("s1");
        // Exactly 2^32 (4,294,967,296), so any cut to 32 bits would show up as 0.
        job.sent = 4'294'967'296;
        job.nodeId = QStringLiteral("n1");
        job.verified = true;
        job.error = QStringLiteral("Waiting for the connection…");

        // toJson returns JsonMembers, whose own toJson gives the stored bytes; its members() keep
        // the order in which keys are written.
        const QByteArray text = job.toJson().toJson();
        QStringList keys;
        const JsonMembers members = job.toJson();
        for (const auto& [key, value] : members.members())
            keys << key;
        // id comes first although it was never set, because a new job is given one, and modifiedAt
        // is written even when unset.
        QCOMPARE(keys, (QStringList{"id",
                                    "source",
                                    "isUri",
                                    "name",
                                    "size",
                                    "parentId",
                                    "parentLabel",
                                    "sha256",
                                    "takenAt",
                                    "modifiedAt",
                                    "replace",
                                    "deleteSourceAfter",
                                    "skipDuplicates",
                                    "meta",
                                    "state",
                                    "sessionId",
                                    "sent",
                                    "nodeId",
                                    "verified",
                                    "error"}));
        // The trailing commas pin each value and its place in the order; an unset modifiedAt is
        // written as null, not left out.
        QVERIFY(text.contains("\"size\":5000000000,"));
        QVERIFY(text.contains("\"modifiedAt\":null,"));

        // Reading and writing again must give the same bytes, which also keeps the key order and
        // the null.
        const UploadJob back = UploadJob::fromJson(parse(text));
        QCOMPARE(back.toJson().toJson(), text);
    }

    // Lenient reading of optional keys: 12.0 is taken as size 12, and null or mistyped optional
    // values fall back to defaults. isUri and replace become false, sent becomes 0, takenAt and
    // meta become absent, state becomes Queued, and a missing skipDuplicates becomes true.
    void readingRules() {
        const UploadJob job = UploadJob::fromJson(parse(
            R"({"id":"a","source":"/x","name":"x","parentId":"p","size":12.0,"isUri":null,"replace":"yes",
                      "sent":null,"takenAt":"soon","meta":[1]})"));
        QCOMPARE(job.size, 12);
        QVERIFY(!job.isUri);
        QVERIFY(!job.replace);
        QVERIFY(job.skipDuplicates);
        QCOMPARE(job.state, UploadState::Queued);
        QCOMPARE(job.parentLabel, QString());
        QCOMPARE(job.sent, 0);
        QVERIFY(!job.takenAt);
        QVERIFY(!job.meta);
        // An explicit false for skipDuplicates is kept, so the true default applies only when the
        // key is absent.
        QVERIFY(!UploadJob::fromJson(parse(R"({"id":"a","source":"/x","name":"x","parentId":"p","size":1,
                                               "skipDuplicates":false})"))
                     .skipDuplicates);
    }

    // id, source, name, parentId and size are required with their exact types. State text is
    // matched with its case, so "Done" is refused while "done" is read.
    void missingOrMistypedRequiredKeysAreRefused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no id") << QByteArray(R"({"source":"/x","name":"x","parentId":"p","size":1})");
        QTest::newRow("source null") << QByteArray(
            R"({"id":"a","source":null,"name":"x","parentId":"p","size":1})");
        QTest::newRow("name number") << QByteArray(
            R"({"id":"a","source":"/x","name":3,"parentId":"p","size":1})");
        QTest::newRow("no parent") << QByteArray(R"({"id":"a","source":"/x","name":"x","size":1})");
        QTest::newRow("size text") << QByteArray(
            R"({"id":"a","source":"/x","name":"x","parentId":"p","size":"1"})");
        QTest::newRow("unknown state")
            << QByteArray(R"({"id":"a","source":"/x","name":"x","parentId":"p","size":1,"state":"Done"})");
    }
    void missingOrMistypedRequiredKeysAreRefused() {
        QFETCH(QByteArray, json);
        QVERIFY_THROWS_EXCEPTION(FormatError, UploadJob::fromJson(parse(json)));
    }

    // Each state reads from and writes back to the text the queue files have always held.
    void statesKeepTheirStoredText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("finished");
        QTest::newRow("queued") << "queued" << false;
        QTest::newRow("uploading") << "uploading" << false;
        QTest::newRow("done") << "done" << true;
        QTest::newRow("duplicate") << "duplicate" << true;
        QTest::newRow("failed") << "failed" << true;
    }
    // done, duplicate and failed count as finished; queued and uploading do not.
    void statesKeepTheirStoredText() {
        QFETCH(QString, text);
        QFETCH(bool, finished);
        QJsonObject record = parse(R"({"id":"a","source":"/x","name":"x","parentId":"p","size":1})");
        record.insert(QStringLiteral("state"), text);
        const UploadJob job = UploadJob::fromJson(record);
        QCOMPARE(job.finished(), finished);
        // The state is written back as the very text it was read from.
        QCOMPARE(job.toJson().toObject().value(QStringLiteral("state")), QJsonValue(text));
    }

    // Each default-built job draws its own id. A thousand of them must all match the pattern and
    // all differ.
    void idsAreTwelveHexDigitsAndDiffer() {
        QSet<QString> ids;
        for (int i = 0; i < 1000; ++i) {
            const QString id = UploadJob().id;
            QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{12}$")).match(id).hasMatch());
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 1000);
    }
};

QTEST_GUILESS_MAIN(UploadJobTest)
#include "test_upload_job.moc"
