// Planning a backup run: which items are skipped, and the folder each item goes to.
#include "transfer/backup/engine.h"

#include <QTest>

using namespace cobaltine;

namespace {

// Wraps a map of item attributes so rows can be written as literals.
PhoneItem item(const QVariantMap& map) {
    return PhoneItem(map);
}

// Renders each planned item as "uri → folder/subfolder" so a whole plan can be compared, order
// included, as one string list.
QStringList uris(const QList<Planned>& planned) {
    QStringList out;
    for (const Planned& p : planned)
        out << p.item.uri() + QStringLiteral(" → ") + p.path.join(QLatin1Char('/'));
    return out;
}

} // namespace

class BackupPlanTest : public QObject {
    Q_OBJECT
private slots:
    // "rel" is split on '/' with empty parts dropped, and a missing rel becomes "Other". For the
    // "external" and "external_primary" volumes, or no volume, no prefix is added. Any other
    // volume name, such as 1234-ABCD, gets "SD card or USB <volume>" in front.
    void libraryPath_data() {
        QTest::addColumn<QVariantMap>("item");
        QTest::addColumn<QStringList>("path");
        QTest::newRow("camera") << QVariantMap{{"rel", "DCIM/Camera/"}, {"volume", "external_primary"}}
                                << QStringList{"DCIM", "Camera"};
        QTest::newRow("no rel") << QVariantMap{{"volume", "external"}} << QStringList{"Other"};
        QTest::newRow("empty parts dropped")
            << QVariantMap{{"rel", "/Pictures//Saved/"}} << QStringList{"Pictures", "Saved"};
        QTest::newRow("card") << QVariantMap{{"rel", "DCIM/Camera"}, {"volume", "1234-ABCD"}}
                              << QStringList{"SD card or USB 1234-ABCD", "DCIM", "Camera"};
        QTest::newRow("card without rel")
            << QVariantMap{{"volume", "1234-ABCD"}} << QStringList{"SD card or USB 1234-ABCD", "Other"};
    }
    void libraryPath() {
        QFETCH(QVariantMap, item);
        QFETCH(QStringList, path);
        QCOMPARE(BackupEngine::libraryPath(PhoneItem(item)), path);
    }

    // The part after "/tree/" and before the next '/' is percent-decoded, e.g.
    // "primary:DCIM/Camera". The text before the colon names the volume, with primary adding no
    // prefix, and the rest is split into folders. An empty remainder gives no folders, no colon
    // means the whole part is the path, and a URI without a tree segment gets "Picked folder".
    void treeBase_data() {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QStringList>("base");
        QTest::newRow("primary, two folders")
            << "content://com.android.externalstorage.documents/tree/primary%3ADCIM%2FCamera"
            << QStringList{"DCIM", "Camera"};
        QTest::newRow("removable volume") << "content://x/tree/1234-ABCD%3APhotos%2F2024"
                                          << QStringList{"SD card or USB 1234-ABCD", "Photos", "2024"};
        QTest::newRow("volume root") << "content://x/tree/primary%3A" << QStringList();
        QTest::newRow("no colon") << "content://x/tree/Music%2FRock" << QStringList{"Music", "Rock"};
        QTest::newRow("only the tree segment counts")
            << "content://x/tree/primary%3ADownload/document/primary%3ADownload%2Fa.pdf"
            << QStringList{"Download"};
        QTest::newRow("no tree segment")
            << "content://x/document/primary%3ADCIM" << QStringList{"Picked folder"};
    }
    void treeBase() {
        QFETCH(QString, uri);
        QFETCH(QStringList, base);
        QCOMPARE(BackupEngine::treeBase(uri), base);
    }

    // With newOnly set, media items need "added" (in seconds) ≥ startedAt: 1 700 000 000.0 is kept
    // and 1 699 999 999 is dropped. Folder items need "modified" (in ms) ≥ startedAt × 1000: 1 699
    // 999 999 999 is dropped, while the exact value and 1 700 000 000 999.5 are kept.
    void planSkipsQueuedDoneAndOldItems() {
        BackupSettings settings;
        settings.newOnly = true;
        settings.startedAt = qint64(1'700'000'000);
        const QString tree = QStringLiteral("content://x/tree/primary%3ADCIM");
        settings.folders = {{tree, QStringLiteral("DCIM")},
                            {QStringLiteral("content://y"), QStringLiteral("Y")}};

        Ledger ledger;
        LedgerEntry done;
        done.size = 5;
        done.modified = qint64(1'700'000'100'000);
        done.verified = true;
        ledger.put(QStringLiteral("content://m/done"), done);
        ledger.put(QStringLiteral("f/done"), done);

        const QList<PhoneItem> media{
            item({{"uri", "content://m/old"}, {"added", qint64(1'699'999'999)}}),
            item({{"uri", "content://m/new"}, {"added", 1'700'000'000.0}, {"rel", "DCIM/Camera"}}),
            item({{"rel", "DCIM"}, {"added", qint64(1'800'000'000)}}), // no uri
            item({{"uri", "content://m/queued"}, {"added", qint64(1'800'000'000)}}),
            item({{"uri", "content://m/done"},
                  {"added", qint64(1'800'000'000)},
                  {"size", 5},
                  {"modified", qint64(1'700'000'100'000)}}),
            item({{"uri", "content://m/changed"},
                  {"added", qint64(1'800'000'000)},
                  {"size", 6},
                  {"modified", qint64(1'700'000'100'000)}}),
        };
        const QList<QList<PhoneItem>> folders{
            {
                item({{"uri", "f/old"}, {"rel", "a.jpg"}, {"modified", qint64(1'699'999'999'999)}}),
                item({{"uri", "f/exact"},
                      {"rel", "Camera/2024/b.jpg"},
                      {"modified", qint64(1'700'000'000'000)}}),
                item({{"uri", "f/done"}, {"size", 5}, {"modified", qint64(1'700'000'100'000)}}),
                item({{"uri", "f/named"}, {"name", "c.jpg"}, {"modified", 1'700'000'000'999.5}}),
            },
            {item({{"uri", "g/1"}, {"rel", "x/y.txt"}, {"modified", qint64(1'800'000'000'000)}})},
        };
        const QSet<QString> inQueue{QStringLiteral("content://m/queued")};
        QCOMPARE(uris(BackupEngine::plan(settings, ledger, media, folders, inQueue)),
                 (QStringList{"content://m/new → DCIM/Camera", "content://m/changed → Other",
                              "f/exact → DCIM/Camera/2024", "f/named → DCIM", "g/1 → Picked folder/x"}));

        // Without newOnly the old items come too; the ledger and the queue still count.
        settings.newOnly = false;
        const QStringList all = uris(BackupEngine::plan(settings, ledger, media, folders, inQueue));
        QVERIFY(all.contains(QStringLiteral("content://m/old → Other")));
        QVERIFY(all.contains(QStringLiteral("f/old → DCIM")));
        QCOMPARE(all.size(), 7);
    }

    // The item has no modified time and no name, so "m" is 0 and "nm" falls back to "item". Taken
    // 77.5 is written as 77, and the path list is joined with '/'. The passed hash and node id
    // appear as "h" and "n", the two true arguments as "v" and "d", and "f" and "fa" keep false
    // and null.
    void entryFromAPlannedItem() {
        const Planned planned{item({{"uri", "u"}, {"size", 9}, {"taken", 77.5}, {"mime", "video/mp4"}}),
                              {QStringLiteral("DCIM"), QStringLiteral("Camera")}};
        const LedgerEntry e =
            BackupEngine::_entry(planned, QStringLiteral("ab"), true, QStringLiteral("n1"), true);
        QCOMPARE(
            e.toJson().toJson(),
            QByteArray("{\"s\":9,\"m\":0,\"h\":\"ab\",\"n\":\"n1\",\"v\":true,\"f\":false,\"fa\":null,"
                       "\"nm\":\"item\",\"p\":\"DCIM/Camera\",\"mt\":\"video/mp4\",\"t\":77,\"d\":true}"));
    }
};

QTEST_GUILESS_MAIN(BackupPlanTest)
#include "test_backup_plan.moc"
