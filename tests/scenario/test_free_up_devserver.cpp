// Free up space and put back on a simulated device backed up into the dev server: what leaves
// the device only after the cloud confirms it, what stays, and put-backs that must be exact.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "simulated_device.h"
#include "test_api.h"
#include "transfer/backup/engine.h"
#include "transfer/backup/free_up.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Each name gives distinct bytes and so a distinct hash: content("kept") is "bytes of " (9) plus
// "kept" (4) plus 1000 'x', 1013 bytes.
QByteArray content(const QString& name) {
    return QByteArray("bytes of ") + name.toUtf8() + QByteArray(1000, 'x');
}

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    // An unreadable or missing file yields empty bytes, which never equal the non-empty content
    // these tests write.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList urisOf(const QList<Freeable>& items) {
    // Keeps the order of the freeable list, so a comparison with a QStringList checks order as
    // well.
    QStringList out;
    for (const Freeable& item : items)
        out << item.uri;
    return out;
}

} // namespace

class FreeUpDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    // These are all rebuilt in init, so each test function starts with an empty support folder,
    // device and ledger.
    std::unique_ptr<QTemporaryDir> support;
    std::unique_ptr<QTemporaryDir> deviceFolder;
    std::unique_ptr<QTemporaryDir> temp;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<SimulatedDevice> device;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    ApiPtr api;
    // The content URI of the picked folder; backUp saves it as the folder to back up under "Docs".
    QString tree;

    // Backs up what the device holds and answers the ledger as the screen opens it.
    LedgerPtr backUp() {
        // Enables backup of the picked folder only, saves the settings and runs the engine once; a
        // message or failure calls qFatal, which stops the whole test program, not just this test.
        // The ledger is then read back from disk.
        BackupSettings settings;
        settings.enabled = true;
        settings.folders = {{tree, QStringLiteral("Docs")}};
        runSync(settings.save(preferences));
        BackupEngine engine(api, preferences, SupportDirectory::at(support->path()), time);
        const BackupResult result = runSync(engine.run());
        if (result.message || result.failed) qFatal("backup failed: %s", qPrintable(result.text()));
        return reopen();
    }
    LedgerPtr reopen() {
        // Reads the ledger file from the support folder, so checks on its result see what was
        // saved rather than the object in memory.
        return std::make_shared<Ledger>(runSync(Ledger::open(SupportDirectory::at(support->path()))));
    }
    // The items freeable offers for this ledger at the fake clock's current time.
    QList<Freeable> offered(const LedgerPtr& ledger) { return freeable(*ledger, 0, time.nowMs()); }
    std::string nodeOf(const LedgerPtr& ledger, const QString& uri) {
        return ledger->entry(uri)->nodeId->toStdString();
    }
    QStringList putbackFiles() const {
        // Files named putback-* left in the temporary folder; each put-back test expects none to
        // remain.
        return QDir(temp->path()).entryList({QStringLiteral("putback-*")}, QDir::Files);
    }

private slots:
    void init() {
        support = std::make_unique<QTemporaryDir>();
        deviceFolder = std::make_unique<QTemporaryDir>();
        temp = std::make_unique<QTemporaryDir>();
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        device = std::make_unique<SimulatedDevice>(deviceFolder->path());
        preferences = std::make_shared<MemoryPreferenceStore>();
        tree = QStringLiteral("content://x/tree/primary%3ADocuments");
        // The folder is picked on the device before the backup settings name it in backUp.
        device->pickFolder(tree, QStringLiteral("docs"));
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    }
    void cleanup() {
        // Drops the api before its server; the temporary folders are replaced at the next init.
        api.reset();
        server.reset();
        device.reset();
    }

    void onlyWhatTheCloudConfirmsNowLeavesTheDevice() {
        const QString kept = device->addMedia(QStringLiteral("kept.jpg"), content("kept"));
        const QString deleted = device->addMedia(QStringLiteral("deleted.jpg"), content("deleted"));
        const QString resized = device->addMedia(QStringLiteral("resized.jpg"), content("resized"));
        const QString unverified = device->addMedia(QStringLiteral("unverified.jpg"), content("unverified"));
        const QString doc = device->addToFolder(tree, QStringLiteral("a/doc.txt"), content("doc"));
        LedgerPtr ledger = backUp();

        // An entry the cloud never confirmed is not offered.
        LedgerEntry loose = *ledger->entry(unverified);
        // Stored back as unverified, so the offered list that follows leaves it out while keeping
        // the others in the order they were added.
        loose.verified = false;
        ledger->put(unverified, loose);
        QCOMPARE(urisOf(offered(ledger)), (QStringList{kept, deleted, resized, doc}));

        // Between backup and free up: one cloud file is deleted elsewhere, and the ledger records
        // a size the cloud's file does not have for another.
        QVERIFY(server->removeFile(nodeOf(ledger, deleted)));
        // Deletes the cloud file of "deleted" behind the ledger's back.
        LedgerEntry other = *ledger->entry(resized);
        // Now the ledger's size is one byte more than the cloud file's, so the two no longer
        // match.
        other.size += 1;
        ledger->put(resized, other);
        // Kept to check that freeing leaves the entry's node id unchanged.
        const std::optional<QString> keptNode = ledger->entry(kept)->nodeId;

        // Two leave the device, kept and doc; deleted (its cloud file is gone) and resized (size
        // mismatch) stay, and unverified was never offered.
        QCOMPARE(runSync(freeUpSpace(api, ledger, offered(ledger), time)), 2);
        QVERIFY(!device->exists(kept) && !device->exists(doc));
        QVERIFY(device->exists(deleted) && device->exists(resized) && device->exists(unverified));
        // What the ledger file says, not only the object in memory.
        const LedgerPtr saved = reopen();
        // Read from the reopened file: freed is set, freedAt holds the fake clock's time and the
        // node id is unchanged.
        QVERIFY(saved->entry(kept)->freed && saved->entry(doc)->freed);
        QCOMPARE(saved->entry(kept)->freedAt, std::optional<qint64>(time.nowMs()));
        QCOMPARE(saved->entry(kept)->nodeId, keptNode);
        QVERIFY(!saved->entry(deleted)->freed && !saved->entry(resized)->freed);
        // One deletion call for each kind: one deleteMedia for the photo and one deleteDocuments
        // for the folder file.
        QCOMPARE(device->calls(QStringLiteral("deleteMedia")), 1);
        QCOMPARE(device->calls(QStringLiteral("deleteDocuments")), 1);

        QStringList listed;
        // recentlyFreed lists both items while still within the window that begins at freeing.
        for (const auto& [uri, entry] : recentlyFreed(*saved, time.nowMs()))
            listed << uri;
        QCOMPARE(listed.size(), 2);
        QVERIFY(listed.contains(kept) && listed.contains(doc));
        QVERIFY(!urisOf(offered(saved)).contains(kept));
        // One millisecond past recentlyFreedMs the list is empty, yet the entry stays freed and is
        // still not offered again.
        time.advance(milliseconds(recentlyFreedMs + 1));
        QVERIFY(recentlyFreed(*saved, time.nowMs()).isEmpty());
        QVERIFY(saved->entry(kept)->freed);
        QVERIFY(!urisOf(offered(saved)).contains(kept));
    }

    void aFailedOrLateCheckRemovesNothing_data() {
        // Each row's fault is turned into a fault rule below.
        QTest::addColumn<QString>("fault");
        QTest::newRow("hash lookup refused") << "status";
        QTest::newRow("connection dropped") << "close";
        QTest::newRow("file lookup fails") << "node";
        QTest::newRow("hash lookup times out") << "timeout";
    }
    void aFailedOrLateCheckRemovesNothing() {
        QFETCH(QString, fault);
        const QString photo = device->addMedia(QStringLiteral("p.jpg"), content("p"));
        const QString doc = device->addToFolder(tree, QStringLiteral("d.txt"), content("d"));
        LedgerPtr ledger = backUp();
        const QByteArray before = ledger->toJson();

        devserver::FaultRule rule;
        // Only "node" targets the GET of a file node; the other three target the POST of the hash
        // lookup.
        rule.method = fault == QStringLiteral("node") ? "GET" : "POST";
        rule.path = fault == QStringLiteral("node") ? "/api/v1/nodes/[^/]+" : "/api/v1/me/hashes";
        rule.times = -1;
        if (fault == QStringLiteral("close")) rule.close = true;
        // The timeout row delays the answer by 60 s, close drops the connection, and status and
        // node get a 503.
        if (fault == QStringLiteral("timeout"))
            rule.delayMs = 60'000;
        else if (!rule.close)
            rule.status = 503;
        server->addFault(rule);

        // Started without waiting, so the test can move the fake clock while the request is held.
        Started<int> freeing = start(freeUpSpace(api, ledger, offered(ledger), time));
        if (fault == QStringLiteral("timeout")) {
            // Waits until the delayed request has reached the server, then advances the fake clock
            // by Api::requestLimit so that the request runs out of time.
            QTRY_VERIFY_WITH_TIMEOUT(server->requestsInProgress() > 0, 10'000);
            time.advance(Api::requestLimit);
        }
        // Up to 20 s of real time for the free up to end; it must end with a failure.
        QVERIFY(freeing.wait(20'000));
        QVERIFY(freeing.failure());
        // Nothing was deleted, and neither the ledger in memory nor its file differs by a byte
        // from before.
        QVERIFY(device->exists(photo) && device->exists(doc));
        QCOMPARE(device->calls(QStringLiteral("deleteMedia")) +
                     device->calls(QStringLiteral("deleteDocuments")),
                 0);
        QCOMPARE(ledger->toJson(), before);
        QCOMPARE(reopen()->toJson(), before);
        // Removed here so that no fault carries over.
        server->clearFaults();
    }

    void aDeclinedOrPartialDeletionMarksNothing() {
        const QString photo = device->addMedia(QStringLiteral("p.jpg"), content("p"));
        const QString one = device->addToFolder(tree, QStringLiteral("one.txt"), content("one"));
        const QString two = device->addToFolder(tree, QStringLiteral("two.txt"), content("two"));
        LedgerPtr ledger = backUp();
        // The device declines to delete anything it is asked to.
        device->confirmDeletion = false;
        // One of the folder's items went by other means: the device deletes only the other.
        QVERIFY(QFile::remove(device->pathOf(two)));

        // One item was removed: one.txt from the folder; the photo stays because deletion was
        // declined, and two.txt was already gone.
        QCOMPARE(runSync(freeUpSpace(api, ledger, offered(ledger), time)), 1);
        QVERIFY(device->exists(photo));
        QVERIFY(!device->exists(one));
        // A declined or partial deletion marks none of the three as freed, so all three are
        // offered again.
        for (const QString& uri : {photo, one, two})
            QVERIFY(!reopen()->entry(uri)->freed);
        QCOMPARE(urisOf(offered(reopen())).size(), 3);
        // An empty list frees nothing and returns 0.
        QCOMPARE(runSync(freeUpSpace(api, ledger, {}, time)), 0);
    }

    void putBackRestoresTheExactBytesFromAnyCloudCopy() {
        const QByteArray bytes = content("holiday");
        const QString photo = device->addMedia(QStringLiteral("holiday.jpg"), bytes);
        LedgerPtr ledger = backUp();
        QCOMPARE(runSync(freeUpSpace(api, ledger, offered(ledger), time)), 1);
        QVERIFY(!device->exists(photo));

        // The recorded cloud file is gone, but the same content is held elsewhere.
        const std::string elsewhere = server->addFile(server->rootId("ann"), "copy.jpg", bytes.toStdString());
        // Added before the recorded file is removed, so the same content is still in the cloud.
        QVERIFY(server->removeFile(nodeOf(ledger, photo)));
        // Copied now, because put back removes this entry from the ledger.
        const LedgerEntry freed = *ledger->entry(photo);

        // The device saves from a putback-* file in the given temporary folder, and that file is
        // gone afterwards.
        runSync(putBack(api, ledger, photo, time, temp->path()));
        QCOMPARE(device->savedFrom.size(), 1);
        QVERIFY(QFileInfo(device->savedFrom[0]).fileName().startsWith(QStringLiteral("putback-")));
        QCOMPARE(QFileInfo(device->savedFrom[0]).absolutePath(), QDir(temp->path()).absolutePath());
        QCOMPARE(putbackFiles(), QStringList());

        const LedgerPtr saved = reopen();
        // The old URI's entry is gone; the one entry left sits under the URI the saved copy got.
        QVERIFY(!saved->entry(photo));
        QCOMPARE(saved->size(), 1);
        const QString back = saved->uris().first();
        QCOMPARE(fileBytes(device->pathOf(back)), bytes);
        const LedgerEntry* entry = saved->entry(back);
        QVERIFY(entry->verified && !entry->freed && !entry->freedAt && !entry->duplicate);
        // The node id is the copy that was found, and size, hash and path are those of the freed
        // entry.
        QCOMPARE(entry->nodeId, std::optional<QString>(QString::fromStdString(elsewhere)));
        QCOMPARE(entry->size, bytes.size());
        QCOMPARE(entry->modified, 0);
        QCOMPARE(entry->sha256, freed.sha256);
        QCOMPARE(entry->path, freed.path);
        QCOMPARE(entry->name, QStringLiteral("holiday.jpg"));
    }

    void aPutBackThatCannotBeExactSavesNothing_data() {
        QTest::addColumn<QString>("fault");
        // An empty message means only that some Error other than FreeUpError is expected.
        QTest::addColumn<QString>("message"); // empty: an error of the transfer itself
        QTest::newRow("corrupted download")
            << "corrupt"
            << "The copy of a.jpg that came from the cloud was damaged on the way, so it was not put back. "
               "Try again.";
        QTest::newRow("download cut off") << "cut"
                                          << "";
        QTest::newRow("no cloud copy") << "gone"
                                       << "The cloud copy of a.jpg is no longer there.";
        QTest::newRow("device cannot save") << "nosave"
                                            << "Putting files back is not available on this device.";
    }
    void aPutBackThatCannotBeExactSavesNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        const QString photo = device->addMedia(QStringLiteral("a.jpg"), content("a"));
        LedgerPtr ledger = backUp();
        QCOMPARE(runSync(freeUpSpace(api, ledger, offered(ledger), time)), 1);
        const QByteArray before = ledger->toJson();

        devserver::FaultRule rule;
        rule.method = "GET";
        rule.path = "/api/v1/content/.*";
        if (fault == QStringLiteral("corrupt")) rule.corrupt = true;
        if (fault == QStringLiteral("cut")) rule.cutAfter = 100;
        // A rule is added only when one of its effects is set, so the gone and nosave rows have no
        // download fault.
        if (rule.corrupt || rule.cutAfter >= 0) server->addFault(rule);
        if (fault == QStringLiteral("gone")) QVERIFY(server->removeFile(nodeOf(ledger, photo)));
        if (fault == QStringLiteral("nosave")) device->saving = false;

        // A FreeUpError must carry exactly the row's message; any other Error passes only on the
        // row whose message is empty.
        try {
            runSync(putBack(api, ledger, photo, time, temp->path()));
            QFAIL("put back succeeded");
        } catch (const FreeUpError& e) {
            QCOMPARE(e.message(), message);
        } catch (const Error& e) {
            QVERIFY2(message.isEmpty(), qPrintable(e.message()));
        }
        // Only the nosave row gets as far as asking the device to save, which records one attempt.
        QCOMPARE(device->savedFrom.size(), fault == QStringLiteral("nosave") ? 1 : 0);
        QCOMPARE(putbackFiles(), QStringList());
        // Put back itself never lists the device's media.
        QCOMPARE(device->calls(QStringLiteral("listMedia")), 1); // the backup's only
        // A failed put back leaves the ledger in memory and on disk as it was after freeing.
        QCOMPARE(ledger->toJson(), before);
        QCOMPARE(reopen()->toJson(), before);
    }
};

QTEST_GUILESS_MAIN(FreeUpDevServerTest)
#include "test_free_up_devserver.moc"
