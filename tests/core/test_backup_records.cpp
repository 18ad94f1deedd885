// The backup records: stored keys and their order, reading rules for missing, mistyped and
// garbage values, the result's text, and a ledger that survives a damaged file.
#include "errors.h"
#include "run_sync.h"
#include "transfer/backup/records.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Collects the keys in the order members() yields them, so a comparison against a QStringList
// checks both which keys are written and the order they are written in.
QStringList keysOf(const JsonMembers& members) {
    QStringList keys;
    for (const auto& [key, value] : members.members())
        keys << key;
    return keys;
}

// Puts raw bytes at the path Ledger::open reads (the directory plus Ledger::fileName), so a test
// can plant damaged or hand-written text before opening the ledger.
void writeLedger(const QTemporaryDir& dir, const QByteArray& text) {
    QFile file(dir.filePath(QString::fromLatin1(Ledger::fileName)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}

// A ledger entry with every member filled and every flag true. Tests compare toJson output against
// these exact bytes, so the key order and compact form of this literal are themselves
// expectations.
const QByteArray entryA =
    "{\"s\":10,\"m\":1000,\"h\":\"aa\",\"n\":\"n1\",\"v\":true,\"f\":true,\"fa\":5,\"nm\":\"a.jpg\","
    "\"p\":\"DCIM\",\"mt\":\"image/jpeg\",\"t\":7,\"d\":false}";
// The counterpart of entryA, with nulls and empty texts in place of values. Reading and writing it
// back must keep null as null and "" as "", not drop them or turn them into 0.
const QByteArray entryB =
    "{\"s\":20,\"m\":0,\"h\":\"bb\",\"n\":null,\"v\":true,\"f\":false,\"fa\":null,\"nm\":\"b.jpg\","
    "\"p\":\"\",\"mt\":\"\",\"t\":null,\"d\":true}";

} // namespace

class BackupRecordsTest : public QObject {
    Q_OBJECT
private slots:
    // Every field is set away from its default (defaults per settingsReading: enabled off, media,
    // wifiOnly and chargingOnly on, newOnly off, startedAt 0). Any field that save or load skipped
    // would come back at its default and break the equality.
    void settingsRoundTripWithAllNineKeys() {
        auto store = std::make_shared<MemoryPreferenceStore>();
        QCOMPARE(runSync(BackupSettings::load(store)), BackupSettings());
        BackupSettings s;
        s.enabled = true;
        s.media = false;
        s.wifiOnly = false;
        s.chargingOnly = false;
        s.newOnly = true;
        s.startedAt = 1'700'000'000;
        s.keepDays = 30;
        s.deviceLabel = QStringLiteral("Ann's phone");
        // The folder URI carries a percent-encoded colon; the round trip must hand it back as the
        // same text.
        s.folders = {{QStringLiteral("content://x/tree/primary%3ADCIM"), QStringLiteral("DCIM")}};
        runSync(s.save(store));
        QCOMPARE(runSync(BackupSettings::load(store)), s);
        // toJson must write exactly these nine keys in this order, because keysOf keeps the order.
        QCOMPARE(keysOf(s.toJson()), (QStringList{"enabled", "media", "wifiOnly", "chargingOnly", "newOnly",
                                                  "startedAt", "keepDays", "deviceLabel", "folders"}));
        // QJsonObject keeps its keys sorted, so this checks which keys a folder writes, not their
        // order.
        QCOMPARE(s.folders[0].toJson().keys(), (QStringList{"name", "uri"}));
    }

    void settingsReading_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("expected"); // enabled media wifi charging newOnly startedAt label
        // The expected text puts the five flags as 0 or 1, then startedAt, then the label. An
        // empty object gives every default.
        QTest::newRow("empty object") << "{}"
                                      << "0 1 1 1 0 0 Phone";
        // With no "media" key, the stored "camera" value decides media, so false here turns media
        // off.
        QTest::newRow("older camera off") << "{\"camera\":false}"
                                          << "0 0 1 1 0 0 Phone";
        // Once "media" is present, "camera" is not consulted.
        QTest::newRow("media wins over camera") << "{\"media\":true,\"camera\":false}"
                                                << "0 1 1 1 0 0 Phone";
        // Only real JSON booleans count. 1, 0, "no" and "true" are all ignored and each flag keeps
        // its default.
        QTest::newRow("mistyped flags")
            << "{\"enabled\":1,\"wifiOnly\":0,\"chargingOnly\":\"no\",\"newOnly\":\"true\"}"
            << "0 1 1 1 0 0 Phone";
        // An explicit false is kept for the three flags whose default is true.
        QTest::newRow("stored false") << "{\"wifiOnly\":false,\"chargingOnly\":false,\"media\":false}"
                                      << "0 0 0 0 0 0 Phone";
        // 1700000000.7 is cut to 1700000000, not rounded up to 1700000001, and a text label
        // replaces "Phone".
        QTest::newRow("fractional time, text label")
            << "{\"enabled\":true,\"startedAt\":1700000000.7,\"deviceLabel\":\"Tab\"}"
            << "1 1 1 1 0 1700000000 Tab";
        // A text startedAt and a numeric label are ignored instead of failing, leaving 0 and
        // "Phone".
        QTest::newRow("mistyped time and label") << "{\"startedAt\":\"soon\",\"deviceLabel\":4}"
                                                 << "0 1 1 1 0 0 Phone";
    }
    void settingsReading() {
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        // fromText reads the stored text directly, without a store, so each row tests only the
        // reading rules.
        const BackupSettings s = BackupSettings::fromText(stored);
        QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                     .arg(s.enabled)
                     .arg(s.media)
                     .arg(s.wifiOnly)
                     .arg(s.chargingOnly)
                     .arg(s.newOnly)
                     .arg(s.startedAt)
                     .arg(s.deviceLabel),
                 expected);
    }

    // Unlike mistyped scalar members, these cases fail the whole read: text that is not JSON, a
    // top-level array, and a folder that is missing its name or is not an object.
    void unreadableSettingsFailWithAMessage_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("garbage") << "{not json";
        QTest::newRow("not an object") << "[1,2]";
        QTest::newRow("folder without name") << "{\"folders\":[{\"uri\":\"content://x\"}]}";
        QTest::newRow("folder not an object") << "{\"folders\":[\"content://x\"]}";
    }
    void unreadableSettingsFailWithAMessage() {
        QFETCH(QString, stored);
        try {
            BackupSettings::fromText(stored);
            // Reached only if fromText returned instead of throwing.
            QFAIL("read");
        } catch (const FormatError& e) {
            // Two message families: one for the document as a whole and one for a single folder
            // entry.
            QVERIFY(e.message().startsWith(QStringLiteral("The backup settings")) ||
                    e.message().startsWith(QStringLiteral("A backed-up folder")));
        }
    }

    // Unlike the settings, reading the status never throws; bad input only yields defaults.
    void statusRoundTripAndForgivingReading() {
        auto store = std::make_shared<MemoryPreferenceStore>();
        BackupStatus s;
        s.lastRun = QStringLiteral("2024-03-05 09:07");
        s.message = QStringLiteral("3 copied");
        s.verified = 12;
        s.left = 1;
        s.uploaded = 3;
        s.duplicates = 2;
        s.failed = 1;
        s.errors = {QStringLiteral("a.jpg: gone")};
        runSync(s.save(store));
        QCOMPARE(runSync(BackupStatus::load(store)), s);
        // lastSuccess was never set, but it is still written: the object holds all nine keys, with
        // lastSuccess as null (checked next).
        QCOMPARE(keysOf(s.toJson()), (QStringList{"lastRun", "lastSuccess", "message", "verified", "left",
                                                  "uploaded", "duplicates", "failed", "errors"}));
        QVERIFY(s.toJson().toObject().value("lastSuccess").isNull());

        // The status only informs: whatever is stored, it reads.
        for (const char* stored :
             {"garbage", "[]", "{\"verified\":\"x\",\"errors\":[1,\"ok\"],\"lastRun\":5}"}) {
            // Writes under BackupStatus::key directly, skipping save, so any text can be planted
            // where load looks.
            store->setString(QString::fromLatin1(BackupStatus::key), QString::fromLatin1(stored));
            const BackupStatus read = runSync(BackupStatus::load(store));
            QCOMPARE(read.verified, 0);
            // lastRun stored as the number 5 is not taken; only text is read into it.
            QVERIFY(!read.lastRun);
            // In the third text the number 1 in errors is dropped and "ok" is kept; the first two
            // texts give an empty list.
            QVERIFY(read.errors.isEmpty() || read.errors == QStringList{"ok"});
        }
    }

    void resultText_data() {
        // The counts go into copied, placed, failed and left, in that order.
        QTest::addColumn<QList<int>>("counts"); // copied placed failed left
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        // "copied" always appears, even at 0. The other parts appear only when their count is
        // above 0.
        QTest::newRow("nothing") << QList<int>{0, 0, 0, 0} << QString() << "0 copied";
        // The parts always come in the same order: copied, placed, failed, left, joined by ", ".
        QTest::newRow("uploaded and placed")
            << QList<int>{3, 2, 0, 0} << QString()
            << "3 copied, 2 already in your cloud (placed without uploading)";
        QTest::newRow("all parts")
            << QList<int>{1, 1, 4, 5} << QString()
            << "1 copied, 1 already in your cloud (placed without uploading), 4 could not be copied, "
               "5 left for the next run";
        // A message replaces the counts completely: nonzero counts 3, 2, 1, 1 still give only the
        // message.
        QTest::newRow("message alone") << QList<int>{3, 2, 1, 1} << "Waiting for Wi-Fi."
                                       << "Waiting for Wi-Fi.";
    }
    void resultText() {
        QFETCH(QList<int>, counts);
        QFETCH(QString, message);
        QFETCH(QString, text);
        BackupResult r;
        r.copied = counts[0];
        r.placed = counts[1];
        r.failed = counts[2];
        r.left = counts[3];
        // For rows with no message, r.message is left as it was constructed.
        if (!message.isEmpty()) r.message = message;
        QCOMPARE(r.text(), text);
    }

    void ledgerEntryKeepsItsTwelveKeysNullsAndEmptyTexts() {
        const LedgerEntry b = LedgerEntry::fromJson(QJsonDocument::fromJson(entryB).object());
        // Comparing bytes means the written key order, compact form, nulls and empty texts must
        // all match entryB exactly.
        QCOMPARE(b.toJson().toJson(), entryB);
        // Members stored as null read back as empty optionals.
        QVERIFY(!b.nodeId && !b.freedAt && !b.taken);
        const LedgerEntry a = LedgerEntry::fromJson(QJsonDocument::fromJson(entryA).object());
        QCOMPARE(a.toJson().toJson(), entryA);

        // Only the size, time and hash are required; flags are true only when stored as true.
        const LedgerEntry least =
            LedgerEntry::fromJson(QJsonDocument::fromJson("{\"s\":1,\"m\":2,\"h\":\"c\","
                                                          "\"v\":1,\"nm\":null}")
                                      .object());
        // "v":1 is not the boolean true, so verified stays false.
        QVERIFY(!least.verified);
        // A null "nm" reads as an empty name, and members missing entirely are accepted.
        QCOMPARE(least.name, QString());
        // Each of these is rejected: "s" missing, "s" given as text, and "h" given as a number.
        for (const char* bad :
             {"{\"m\":2,\"h\":\"c\"}", "{\"s\":\"1\",\"m\":2,\"h\":\"c\"}", "{\"s\":1,\"m\":2,\"h\":3}"})
            QVERIFY_THROWS_EXCEPTION(FormatError,
                                     LedgerEntry::fromJson(QJsonDocument::fromJson(bad).object()));
    }

    void ledgerSavesAndOpensInOrder() {
        QTemporaryDir dir;
        // The support directory is rooted at the temporary directory, which is where the ledger
        // file goes.
        auto support = SupportDirectory::at(dir.path());
        Ledger ledger = runSync(Ledger::open(support));
        QCOMPARE(ledger.size(), 0);
        ledger.put(QStringLiteral("content://z"),
                   LedgerEntry::fromJson(QJsonDocument::fromJson(entryA).object()));
        ledger.put(QStringLiteral("content://a"),
                   LedgerEntry::fromJson(QJsonDocument::fromJson(entryB).object()));
        // The key holds a quote, a backslash, a non-ASCII letter and a newline, so it must survive
        // escaping on save and unescaping on open.
        const QString odd = QStringLiteral("content://q\"uote\\back/é\n");
        ledger.put(odd, LedgerEntry::fromJson(QJsonDocument::fromJson(entryB).object()));
        runSync(ledger.save());
        // After save, no ".tmp" file may remain next to the ledger path.
        QVERIFY(!QFile::exists(ledger.path() + QStringLiteral(".tmp")));
        const Ledger again = runSync(Ledger::open(support));
        QCOMPARE(again.uris(), (QList<QString>{"content://z", "content://a", odd}));
        // entry() returns something that is dereferenced here. The reopened entry must equal the
        // one that was put.
        QCOMPARE(*again.entry(QStringLiteral("content://z")), *ledger.entry(QStringLiteral("content://z")));
        QCOMPARE(again.toJson(), ledger.toJson());
        // A file that reads whole reports no problem.
        QVERIFY(again.problem().isEmpty());
    }

    void damagedLedgerKeepsWhatItHolds_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("kept"); // records kept as they were
        QTest::addColumn<bool>("movedAside");
        // Reading stops at the tear. The complete first entry is kept, the half-written second is
        // lost, and the file is moved aside.
        QTest::newRow("torn in the second entry")
            << QByteArray("{\"content://a\":" + entryA + ",\"content://b\":{\"s\":20,\"m\"")
            << QStringList{"content://a"} << QStringList() << true;
        // A trailing comma with nothing after it also counts as torn, yet it still yields the
        // entry before it.
        QTest::newRow("torn after a comma") << QByteArray("{\"content://a\":" + entryA + ",")
                                            << QStringList{"content://a"} << QStringList() << true;
        // The explicit length 9 keeps the leading NUL bytes. The const char* constructor alone
        // would stop at the first NUL and give an empty array.
        QTest::newRow("garbage") << QByteArray("\x00\x01garbage", 9) << QStringList() << QStringList()
                                 << true;
        // An empty file counts as damaged and is moved aside like garbage.
        QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList() << true;
        // Valid JSON whose top level is not an object is also damaged.
        QTest::newRow("a list") << QByteArray("[1,2]") << QStringList() << QStringList() << true;
        // The document parses, so nothing is moved aside. The member with no hash and the array
        // member are kept in unreadable() rather than dropped.
        QTest::newRow("an entry without a hash, another not an object")
            << QByteArray("{\"content://a\":" + entryA +
                          ",\"content://b\":{\"s\":1,\"m\":2,\"f\":true},\"c\":[1]}")
            << QStringList{"content://a"} << QStringList{"c", "content://b"} << false;
    }
    void damagedLedgerKeepsWhatItHolds() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, kept);
        QFETCH(bool, movedAside);
        QTemporaryDir dir;
        writeLedger(dir, text);
        auto support = SupportDirectory::at(dir.path());
        Ledger ledger = runSync(Ledger::open(support));
        QStringList read;
        // Counts only the URIs for which entry() yields a value, so members that could not be read
        // are left out of this list.
        for (const QString& uri : ledger.uris())
            if (ledger.entry(uri)) read << uri;
        QCOMPARE(read, entries);
        QStringList unreadable = ledger.unreadable().keys();
        // Sorted so the result can be compared with the expected list, which is given in sorted
        // order.
        unreadable.sort();
        QCOMPARE(unreadable, kept);
        const QString aside = ledger.path() + QStringLiteral(".corrupt");
        // A ".corrupt" copy exists exactly in the rows where the file could not be parsed, and
        // only those rows report a problem.
        QCOMPARE(QFile::exists(aside), movedAside);
        QCOMPARE(!ledger.problem().isEmpty(), movedAside);
        if (movedAside) {
            QFile original(aside);
            QVERIFY(original.open(QIODevice::ReadOnly));
            // The moved-aside copy holds the original bytes, NULs included.
            QCOMPARE(original.readAll(), text);
        }

        // Saving writes back what could not be read, unchanged, and the file reads whole again.
        runSync(ledger.save());
        // After save the file parses whole again, so reopening reports no problem and yields the
        // same JSON.
        const Ledger again = runSync(Ledger::open(support));
        QVERIFY(again.problem().isEmpty());
        QCOMPARE(again.toJson(), ledger.toJson());
        if (!kept.isEmpty())
            QCOMPARE(again.unreadable().value(QStringLiteral("content://b")).toObject().value("f"),
                     QJsonValue(true));
    }

    void doneNeedsAVerifiedEntryOfTheSameSizeAndTime_data() {
        QTest::addColumn<QVariantMap>("item");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("done");
        // Matches entryA, whose size is 10 and whose time is 1000.
        const QVariantMap same{{"uri", "content://a"}, {"size", 10}, {"modified", 1000}};
        QTest::newRow("same") << same << true << true;
        QTest::newRow("not verified") << same << false << false;
        QVariantMap bigger = same;
        bigger["size"] = 11;
        QTest::newRow("other size") << bigger << true << false;
        QVariantMap later = same;
        // 1001.0 is a double. The comparison is by value, and 1001 differs from 1000, so the item
        // is not done.
        later["modified"] = 1001.0;
        QTest::newRow("other time") << later << true << false;
        QVariantMap other = same;
        other["uri"] = "content://b";
        QTest::newRow("no entry") << other << true << false;
        QTest::newRow("missing size and time read as 0")
            << QVariantMap{{"uri", "content://z"}} << true << true;
    }
    void doneNeedsAVerifiedEntryOfTheSameSizeAndTime() {
        QFETCH(QVariantMap, item);
        QFETCH(bool, verified);
        QFETCH(bool, done);
        // A ledger that was never opened works as an in-memory map for put and done.
        Ledger ledger;
        LedgerEntry entry = LedgerEntry::fromJson(QJsonDocument::fromJson(entryA).object());
        entry.verified = verified;
        ledger.put(QStringLiteral("content://a"), entry);
        // A default-constructed entry serves as the zero-size, zero-time record. Setting freed on
        // it shows that freed does not block done.
        LedgerEntry zero;
        zero.verified = verified;
        zero.freed = true;
        ledger.put(QStringLiteral("content://z"), zero);
        // done needs an entry at the item's URI that is verified and has the same size and time.
        QCOMPARE(ledger.done(PhoneItem(item)), done);
    }
};

QTEST_GUILESS_MAIN(BackupRecordsTest)
#include "test_backup_records.moc"
