// What free up space offers and lists: the groups an item falls into, the items kept back by
// age, and the recently freed list's 30 days.
#include "transfer/backup/free_up.h"

#include <QTest>

using namespace cobaltine;

namespace {

// This fixed clock is in milliseconds since the epoch. Every age in these tests is now minus a
// number of days times dayMs.
const qint64 now = 1'700'000'000'000;

// Builds a verified ledger entry for a JPEG under DCIM/Camera. The defaults give a 10-byte photo
// taken at now, so it is not old enough for any age-based group.
LedgerEntry verified(qint64 size = 10, std::optional<qint64> taken = now) {
    LedgerEntry entry;
    entry.size = size;
    entry.sha256 = QStringLiteral("ab");
    entry.verified = true;
    entry.mime = QStringLiteral("image/jpeg");
    entry.path = QStringLiteral("DCIM/Camera");
    entry.taken = taken;
    return entry;
}

// Uris are returned in the order of the items, so comparing the lists also checks order.
QStringList urisOf(const QList<Freeable>& items) {
    QStringList out;
    for (const Freeable& item : items)
        out << item.uri;
    return out;
}

} // namespace

class FreeUpTest : public QObject {
    Q_OBJECT
private slots:
    // The rows show which group wins when an item fits several. A 100 MiB video, chat media and
    // downloads beat duplicates, and duplicates beat age. An age of -1 leaves the capture time
    // empty, so age comes from the modified time.
    void groups_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("dup");
        QTest::addColumn<qint64>("ageDays"); // -1: no capture time, modified 0
        QTest::addColumn<QString>("group");
        // 100 MiB is 104857600 bytes. The video of exactly that size is large, and one byte less
        // is not.
        const qint64 mib100 = 100 * 1024 * 1024;
        QTest::newRow("100 MiB video")
            << "video/mp4" << mib100 << "DCIM/Camera" << true << 500LL << "Large videos";
        QTest::newRow("a byte less") << "video/mp4" << mib100 - 1 << "DCIM/Camera" << false << 1LL
                                     << "Everything else";
        QTest::newRow("large non-video")
            << "application/zip" << mib100 * 3 << "Documents" << false << 1LL << "Everything else";
        // The row tests chat folders; the path is matched regardless of case. Duplicate and age do
        // not matter, because chat outranks both.
        QTest::newRow("chat, any case") << "image/jpeg" << 10LL << "Pictures/TeleGram Images" << true << 500LL
                                        << "WhatsApp and other chat media";
        QTest::newRow("downloads beat elsewhere")
            << "image/png" << 10LL << "Download/memes" << true << 1LL << "Downloads";
        // "Download" counts only at the start of the path. At the end of the path the item falls
        // to everything else.
        QTest::newRow("download not at the start")
            << "image/png" << 10LL << "Pictures/Download" << false << 1LL << "Everything else";
        QTest::newRow("elsewhere") << "image/jpeg" << 10LL << "DCIM/Camera" << true << 500LL
                                   << "Already in your cloud elsewhere";
        QTest::newRow("old photo") << "image/jpeg" << 10LL << "DCIM/Camera" << false << 366LL
                                   << "Photos and videos over a year old";
        // At 366 days an item counts as over a year old, and at 364 days it does not. Audio never
        // counts, even at 900 days.
        QTest::newRow("photo within the year")
            << "image/jpeg" << 10LL << "DCIM/Camera" << false << 364LL << "Everything else";
        QTest::newRow("old audio") << "audio/mpeg" << 10LL << "Music" << false << 900LL << "Everything else";
        // With no capture time and a modified time of 0, the age is measured from the epoch, so
        // the item is old.
        QTest::newRow("no capture time, no modified")
            << "image/jpeg" << 10LL << "DCIM/Camera" << false << -1LL << "Photos and videos over a year old";
    }
    void groups() {
        QFETCH(QString, mime);
        QFETCH(qint64, size);
        QFETCH(QString, path);
        QFETCH(bool, dup);
        QFETCH(qint64, ageDays);
        QFETCH(QString, group);
        LedgerEntry entry =
            verified(size, ageDays < 0 ? std::nullopt : std::optional<qint64>(now - ageDays * dayMs));
        entry.mime = mime;
        entry.path = path;
        entry.duplicate = dup;
        // A single item must land in exactly one group.
        const QList<FreeGroup> groups = freeGroups({{QStringLiteral("u"), entry}}, now);
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].name, group);
    }

    // Groups come out in their fixed order, not in item order. Groups with no items are omitted,
    // so four items give three groups. Items inside a group keep their input order.
    void groupsKeepTheirOrderAndTheItemsTheirs() {
        LedgerEntry video = verified(200 * 1024 * 1024);
        video.mime = QStringLiteral("video/mp4");
        LedgerEntry dup = verified(5);
        dup.duplicate = true;
        const QList<Freeable> items{{"a", verified(1)}, {"b", dup}, {"c", video}, {"d", verified(2)}};
        const QList<FreeGroup> groups = freeGroups(items, now);
        QCOMPARE(groups.size(), 3);
        QCOMPARE(groups[0].name, QStringLiteral("Large videos"));
        QCOMPARE(groups[1].name, QStringLiteral("Already in your cloud elsewhere"));
        QCOMPARE(groups[2].name, QStringLiteral("Everything else"));
        QCOMPARE(urisOf(groups[2].items), (QStringList{"a", "d"}));
        // bytes() sums the sizes of the group's items: 1 + 2 = 3.
        QCOMPARE(groups[2].bytes(), 3);
    }

    // Only verified, unfreed items older than the kept days are offered. An item's age comes from
    // its capture time, or from its modified time when there is no capture time. With 30 kept
    // days, 29 days is kept back and 31 is offered. With 0 kept days, all three eligible items are
    // offered. With 365, none are, since the oldest eligible item is 40 days old.
    void freeableOffersVerifiedItemsNotFreedAndOlderThanTheKeptDays() {
        Ledger ledger;
        ledger.put(QStringLiteral("29 days"), verified(1, now - 29 * dayMs));
        ledger.put(QStringLiteral("31 days"), verified(1, now - 31 * dayMs));
        LedgerEntry byModified = verified(1, std::nullopt);
        byModified.modified = now - 40 * dayMs;
        ledger.put(QStringLiteral("modified 40 days"), byModified);
        LedgerEntry unverified = verified(1, now - 400 * dayMs);
        unverified.verified = false;
        ledger.put(QStringLiteral("unverified"), unverified);
        LedgerEntry freed = verified(1, now - 400 * dayMs);
        freed.freed = true;
        ledger.put(QStringLiteral("freed"), freed);

        QCOMPARE(urisOf(freeable(ledger, 30, now)), (QStringList{"31 days", "modified 40 days"}));
        QCOMPARE(urisOf(freeable(ledger, 0, now)), (QStringList{"29 days", "31 days", "modified 40 days"}));
        QCOMPARE(urisOf(freeable(ledger, 365, now)), QStringList());
    }

    // Freed items are listed when freed within 30 days, including exactly 30, newest freedAt
    // first. An item that was never freed is not listed.
    void recentlyFreedListsThirtyDaysNewestFirst() {
        Ledger ledger;
        const auto freedAt = [](qint64 daysAgo) {
            LedgerEntry entry = verified();
            entry.freed = true;
            entry.freedAt = now - daysAgo * dayMs;
            return entry;
        };
        ledger.put(QStringLiteral("31"), freedAt(31));
        ledger.put(QStringLiteral("2"), freedAt(2));
        ledger.put(QStringLiteral("30"), freedAt(30));
        ledger.put(QStringLiteral("kept"), verified());
        ledger.put(QStringLiteral("0"), freedAt(0));
        QStringList listed;
        for (const auto& [uri, entry] : recentlyFreed(ledger, now))
            listed << uri;
        QCOMPARE(listed, (QStringList{"0", "2", "30"}));
        // Past its 30 days an item is no longer listed, and never offered again.
        QVERIFY(!urisOf(freeable(ledger, 0, now)).contains(QStringLiteral("31")));
    }

    void libraryItemsByTheirUri() {
        QVERIFY((Freeable{QStringLiteral("content://media/external_primary/file/3"), {}}).isLibrary());
        QVERIFY((Freeable{QStringLiteral("ph://ABC-1"), {}}).isLibrary());
        QVERIFY(!(Freeable{QStringLiteral("content://x/tree/primary%3ADCIM/document/a"), {}}).isLibrary());
    }
};

QTEST_GUILESS_MAIN(FreeUpTest)
#include "test_free_up.moc"
