// Watched folders against the dev server, with real folders on disk and the fake time source for
// the settle and periodic timers: what a pass copies, skips, records and replaces, how events and
// requests fold into passes, failures of one file or one folder, and a pass killed midway.
#include "connect.h"
#include "detached.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "platform/linux/inotify_folder_watcher.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/desktop/watch_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

void write(const QString& path, const QByteArray& bytes) {
    // Creates any missing parent folders first, so tests can write nested paths in one call.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Sets the modification time and keeps the content.
void touch(const QString& path, qint64 seconds) {
    // The access and modification times are both set to the given number of seconds.
    struct utimbuf times {
        seconds, seconds
    };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// The status a folder shows when exactly one of its files could not be copied in a pass.
const QString waiting1 = QStringLiteral("1 files are waiting (locked or offline).");

} // namespace

class WatchDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    // Fresh per test, so each test starts with an empty local tree and an empty support folder.
    std::unique_ptr<QTemporaryDir> local;
    std::unique_ptr<QTemporaryDir> support;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    // Shared with the service, so a list saved by one service can be loaded by the next one or
    // overwritten by a test.
    std::shared_ptr<MemoryPreferenceStore> preferences;
    std::unique_ptr<WatchService> service;
    ApiPtr api;
    std::string dest;

    QString at(const QString& rel) const { return local->filePath(rel); }
    // Counts the upload completions seen by the server, one for each file that actually went up.
    int completes() const { return server->countRequests("POST", "/api/v1/uploads/[^/]+/complete"); }
    // Counts folders created through the children endpoint, to tell made folders from found ones.
    int folderCreations() const { return server->countRequests("POST", "/api/v1/nodes/[^/]+/children"); }
    int allRequests() const { return server->countRequests("*", ".*"); }
    std::string content(const std::string& path) const {
        const auto node = server->findPath("ann", path);
        // Returns a marker text instead of throwing, so a missing node shows up plainly in a
        // failed comparison.
        if (!node) return "(missing)";
        QFile blob(QString::fromStdString(server->contentPath(node->sha256)));
        return blob.open(QIODevice::ReadOnly) ? blob.readAll().toStdString() : "(no content)";
    }
    QStringList childNames(const std::string& path) const {
        QStringList names;
        for (const auto& n : server->children(server->findPath("ann", path)->id))
            names << QString::fromStdString(n.name);
        // Sorted, so comparisons do not depend on the order the server lists children in.
        names.sort();
        return names;
    }
    const WatchedFolder& folder(int i = 0) const { return service->folders().at(i); }
    WatchState state(int i = 0) const {
        QFile file(service->stateFile(folder(i).id));
        // An unreadable or absent state file gives an empty state, so a test can count entries
        // either way.
        return file.open(QIODevice::ReadOnly) ? parseWatchState(file.readAll()) : WatchState();
    }
    // The watcher factory can be replaced, for example to construct InotifyFolderWatcher with its
    // own second argument.
    void makeService(FolderWatcherFactory watch = watchFolder) {
        service = std::make_unique<WatchService>(preferences, SupportDirectory::at(support->path()), time,
                                                 std::move(watch));
    }
    // One whole pass over every folder.
    void pass(int timeoutMs = 60000) {
        QSignalSpy ended(service.get(), &WatchService::passEnded);
        // The first call starts the service, which runs a pass; later calls ask for another pass
        // over every folder.
        if (!service->running())
            service->start(api);
        else
            runDetached(service->scanAll());
        // The pass may already have ended by the time the wait begins.
        QVERIFY(!ended.isEmpty() || ended.wait(timeoutMs));
    }

private slots:
    void init() {
        local = std::make_unique<QTemporaryDir>();
        support = std::make_unique<QTemporaryDir>();
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        dest = server->addFolder(server->rootId("ann"), "Dest");
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        preferences = std::make_shared<MemoryPreferenceStore>();
        makeService();
    }
    void cleanup() {
        service.reset();
        api.reset();
        server.reset();
    }

    void theListIsKeptWithItsKeysInOrder() {
        service->add(QStringLiteral("/data/a \"b\""), QStringLiteral("r1"), QStringLiteral("My files › A"));
        const QString saved = *preferences->getString(WatchService::preferenceKey);
        // The id is generated, so only the text around it is checked: key order, escaped quotes in
        // the path and the non-ASCII label as is.
        QVERIFY2(saved.startsWith(QStringLiteral("[{\"id\":\"")) &&
                     saved.endsWith(QStringLiteral("\",\"path\":\"/data/a \\\"b\\\"\",\"remoteId\":\"r1\","
                                                   "\"remoteLabel\":\"My files › A\",\"enabled\":true}]")),
                 qPrintable(saved));
        // A stored false is honoured; anything else reads as enabled.
        preferences->setString(
            WatchService::preferenceKey,
            QStringLiteral("[{\"id\":\"a\",\"path\":\"/x\",\"remoteId\":\"r\",\"remoteLabel\":\"L\","
                           "\"enabled\":false},{\"id\":\"b\",\"path\":\"/y\",\"remoteId\":\"r\","
                           "\"remoteLabel\":\"L\",\"enabled\":0}]"));
        service->load();
        QCOMPARE(service->folders().size(), 2);
        QVERIFY(!folder(0).enabled);
        QVERIFY(folder(1).enabled);
        // A folder that has had no pass yet shows this status.
        QCOMPARE(service->statusLine(folder(1)), QStringLiteral("Waiting for the first check"));
    }

    void aFirstPassCopiesTheTreeAndSkipsWhatIsNotCopied() {
        write(at("Pics/a.txt"), "aaa");
        write(at("Pics/Sub/b.txt"), "bb");
        write(at("Pics/Sub/Deeper/c.txt"), "c");
        write(at("Pics/Sub/d.txt"), "dddd");
        // Each of the next four names, along with outside.txt outside the watched folder, stands
        // for something a pass must not copy.
        write(at("Pics/.dropbox.cache/x.txt"), "x");
        write(at("Pics/Sub/~$lock/y.txt"), "y");
        write(at("Pics/Report.TMP"), "t");
        write(at("Pics/Sub/.DS_Store"), "s");
        write(at("outside.txt"), "outside");
        // A link to the folder's parent is never walked.
        QVERIFY(QFile::link(local->path(), at("Pics/Sub/up")));
        service->add(at("Pics"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));

        pass();
        QCOMPARE(folder().status, WatchService::upToDate);
        QCOMPARE(childNames("Dest"), (QStringList{"Sub", "a.txt"}));
        QCOMPARE(childNames("Dest/Sub"), (QStringList{"Deeper", "b.txt", "d.txt"}));
        QCOMPARE(content("Dest/Sub/Deeper/c.txt"), "c");
        // Sub and Sub/Deeper, each once.
        QCOMPARE(folderCreations(), 2);
        // Four copied files: a, b, c and d.
        QCOMPARE(completes(), 4);
        const WatchState recorded = state();
        QCOMPARE(recorded.size(), 4);
        // State entries are keyed by the path relative to the watched folder, and h holds the
        // content's sha256.
        QCOMPARE(recorded.value("Sub/b.txt").h, sha("bb"));
        QVERIFY(recorded.value("Sub/b.txt").n.has_value());

        // Nothing changed: the next pass asks the server nothing.
        const int before = allRequests();
        pass();
        // Identical request counts before and after prove the pass worked only from the disk and
        // the saved state.
        QCOMPARE(allRequests(), before);
        QCOMPARE(folder().status, WatchService::upToDate);
    }

    void touchedChangedAndAlreadyPresentFiles() {
        write(at("W/touched.txt"), "same");
        write(at("W/Sub/changed.txt"), "old");
        service->add(at("W"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        pass();
        QCOMPARE(completes(), 2);

        // Only the modification time changes; the content stays the same.
        touch(at("W/touched.txt"), 1'600'000'000);
        write(at("W/Sub/changed.txt"), "new!");
        // New here, but the cloud already holds the same name, size and content.
        server->addFile(dest, "present.txt", "here");
        write(at("W/present.txt"), "here");
        // Same name, other size: uploaded beside it, not over it.
        server->addFile(dest, "other.txt", "cloud");
        write(at("W/other.txt"), "local!");
        const int creationsBefore = folderCreations();
        pass();
        QCOMPARE(folder().status, WatchService::upToDate);
        // Two more completions, for changed.txt and other.txt's copy; touched.txt and present.txt
        // were not uploaded.
        QCOMPARE(completes(), 2 + 2);
        const WatchState recorded = state();
        // m is in milliseconds: 1,600,000,000 seconds recorded as 1,600,000,000,000.
        QCOMPARE(recorded.value("touched.txt").m, 1'600'000'000'000);
        // n stays unset for a file whose content was not sent, as with touched.txt and
        // present.txt.
        QVERIFY(!recorded.value("touched.txt").n);
        QVERIFY(recorded.contains("present.txt"));
        QVERIFY(!recorded.value("present.txt").n);
        // The changed file replaced its copy in the same folder, made once per pass.
        QCOMPARE(childNames("Dest/Sub"), QStringList{"changed.txt"});
        QCOMPARE(content("Dest/Sub/changed.txt"), "new!");
        // Sub is there already: found, not made again.
        QCOMPARE(folderCreations(), creationsBefore);
        QCOMPARE(content("Dest/other.txt"), "cloud");
        QCOMPARE(childNames("Dest").size(), 5); // Sub, touched, present, other and other's copy
    }

    void aStateFileReplacedBetweenPassesIsReadAgain() {
        write(at("W/a.txt"), "one");
        write(at("W/Sub/b.txt"), "two");
        service->add(at("W"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        pass();
        // The second pass only reads state, keeping it in memory for the following pass.
        pass(); // nothing to copy: this pass keeps what it read for the next one
        QCOMPARE(folder().status, WatchService::upToDate);
        QCOMPARE(state().size(), 2);

        // Emptied behind the service's back: the next pass must not trust what it kept.
        write(service->stateFile(folder().id), "{}");
        const int requestsBefore = allRequests();
        pass();
        QCOMPARE(folder().status, WatchService::upToDate);
        // More requests show the pass looked in the cloud again instead of trusting the state it
        // kept.
        QVERIFY(allRequests() > requestsBefore);
        QCOMPARE(completes(), 2); // found in the cloud, not copied again
        QCOMPARE(state().size(), 2);
    }

    void aFileThatFailsWaitsForALaterPass() {
        write(at("W/a.txt"), "a");
        write(at("W/b.txt"), "b");
        service->add(at("W"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        devserver::FaultRule refused;
        refused.method = "POST";
        refused.path = "/api/v1/uploads";
        // This rule sets no count, and the second pass goes through, so here it refuses one upload
        // only.
        refused.status = 503;
        server->addFault(refused);
        pass();
        QCOMPARE(folder().status, waiting1);
        // The file that went up is recorded at once; the refused one is not, so the next pass
        // tries it again.
        QCOMPARE(state().size(), 1);
        pass();
        QCOMPARE(folder().status, WatchService::upToDate);
        QCOMPARE(childNames("Dest"), (QStringList{"a.txt", "b.txt"}));

        // A file that cannot be read (only meaningful without root's rights).
        if (::geteuid() == 0) return;
        write(at("W/locked.txt"), "locked");
        // Removes every permission so that reading the file fails.
        QVERIFY(QFile::setPermissions(at("W/locked.txt"), {}));
        pass();
        QCOMPARE(folder().status, waiting1);
        QVERIFY(QFile::setPermissions(at("W/locked.txt"), QFile::ReadOwner | QFile::WriteOwner));
        pass();
        QCOMPARE(folder().status, WatchService::upToDate);
        QCOMPARE(content("Dest/locked.txt"), "locked");
    }

    void aStopEndsOneFolderAndTheNextStillRuns() {
        write(at("One/a.txt"), "a");
        write(at("One/b.txt"), "b");
        write(at("Two/c.txt"), "c");
        const std::string second = server->addFolder(server->rootId("ann"), "Second");
        service->add(at("One"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        service->add(at("Two"), QString::fromStdString(second), QStringLiteral("My files › Second"));
        devserver::FaultRule expired;
        expired.method = "POST";
        expired.path = "/api/v1/uploads";
        expired.status = 401;
        // A 401 on an upload gives the sign-in stop for the first folder.
        server->addFault(expired);
        pass();
        QCOMPARE(folder(0).status, QStringLiteral("Sign in again to continue uploading."));
        // The stopped folder's state file still exists.
        QVERIFY(QFile::exists(service->stateFile(folder(0).id)));
        QVERIFY(childNames("Dest").isEmpty());
        QCOMPARE(folder(1).status, WatchService::upToDate);
        // The second folder is still copied in the same pass after the first one stopped.
        QCOMPARE(childNames("Second"), QStringList{"c.txt"});
    }

    void aBurstOfEventsGivesOnePassAfterTheLast() {
        write(at("W/a.txt"), "a");
        service->add(at("W"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        pass();
        const int passes = service->passes();
        // The fake time source reports each timer it schedules with its delay in milliseconds.
        QSignalSpy scheduled(&time, &FakeTimeSource::scheduled);

        write(at("W/new/b.txt"), "b");
        // The first change sets a 5000 ms settle timer.
        QTRY_VERIFY_WITH_TIMEOUT(scheduled.contains(QVariantList{qint64(5000)}), 10000);
        time.advance(milliseconds(4000));
        scheduled.clear();
        write(at("W/c.txt"), "c");
        // A second change before the timer fires schedules a new 5000 ms wait from now.
        QTRY_VERIFY_WITH_TIMEOUT(scheduled.contains(QVariantList{qint64(5000)}), 10000);
        time.advance(milliseconds(4000));
        // 8000 ms since the first change but only 4000 since the second, so no pass has started
        // yet.
        QCOMPARE(service->passes(), passes);
        QSignalSpy ended(service.get(), &WatchService::passEnded);
        time.advance(milliseconds(1000));
        // 5000 ms after the last change, a single pass starts for both changes.
        QCOMPARE(service->passes(), passes + 1);
        // A pass may end before a wait would begin, so count the ends instead.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
        QCOMPARE(service->passes(), passes + 1);
        QCOMPARE(childNames("Dest"), (QStringList{"a.txt", "c.txt", "new"}));
        QCOMPARE(childNames("Dest/new"), QStringList{"b.txt"});

        // The periodic pass comes every ten minutes.
        time.advance(WatchService::period);
        QCOMPARE(service->passes(), passes + 2);
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 30000);
    }

    void requestsDuringAPassGiveExactlyOneMore() {
        for (int i = 0; i < 3; ++i)
            write(at(QStringLiteral("W/%1.txt").arg(i)), QByteArray::number(i));
        service->add(at("W"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        devserver::FaultRule slow;
        slow.method = "POST";
        slow.path = "/api/v1/uploads";
        // Each upload request is held 300 ms, so the first pass is still busy when the three
        // requests arrive.
        slow.delayMs = 300;
        slow.times = -1;
        server->addFault(slow);
        QSignalSpy ended(service.get(), &WatchService::passEnded);
        service->start(api);
        QVERIFY(service->busy());
        for (int i = 0; i < 3; ++i)
            runDetached(service->scanAll());
        QVERIFY(ended.wait(60000));
        // Three requests during a busy pass fold into one more pass, two in all.
        QCOMPARE(service->passes(), 2);
        QVERIFY(!service->busy());
    }

    void foldersThatCannotBeWatchedFully() {
        QVERIFY(QDir().mkpath(at("W/a/b")));
        // The missing folder is added through the first service, which saves it to the shared
        // preferences.
        service->add(at("missing"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        // The replacement service builds InotifyFolderWatcher with 1 as its second argument; the
        // test expects it not to cover W with its nested a/b fully, so the limit note is shown.
        makeService([](const QString& path) { return std::make_unique<InotifyFolderWatcher>(path, 1); });
        // Loading picks up the missing folder saved by the first service, so it becomes folder 0.
        service->load();
        service->add(at("W"), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
        QSignalSpy changed(service.get(), &WatchService::changed);
        pass();
        // A missing folder is reported, then reads as having nothing to copy.
        QVERIFY(changed.count() > 0);
        // The note may arrive after the pass ends, so the status line is polled until it does.
        QTRY_VERIFY_WITH_TIMEOUT(service->statusLine(folder(1)).endsWith(WatchService::limitNote), 10000);
        QCOMPARE(service->statusLine(folder(1)), WatchService::upToDate + " · " + WatchService::limitNote);
        // The missing folder shows up to date with nothing to copy.
        QCOMPARE(service->statusLine(folder(0)), WatchService::upToDate);
    }

    void aPassKilledMidwayIsFinishedWithoutCopyingAnythingTwice() {
        // WATCH_CRASH_FILES sets another size for a longer run.
        const int files = qEnvironmentVariableIsSet("WATCH_CRASH_FILES")
                              ? qEnvironmentVariableIntValue("WATCH_CRASH_FILES")
                              : 2000;
        // i % 20 spreads the files over 20 subfolders, f0 to f19, 100 each at the default 2000.
        for (int i = 0; i < files; ++i)
            write(at(QStringLiteral("Big/f%1/%2.txt").arg(i % 20).arg(i)),
                  "content " + QByteArray::number(i));
        // The folder id "crash" is what names the state file watch_crash.json read below.
        const QString list = QStringLiteral("[{\"id\":\"crash\",\"path\":\"%1\",\"remoteId\":\"%2\","
                                            "\"remoteLabel\":\"My files › Dest\",\"enabled\":true}]")
                                 .arg(at("Big"), QString::fromStdString(dest));
        QProcess helper;
        helper.start(QStringLiteral(WATCH_HELPER),
                     {QString::fromStdString(server->url()), *api->token(), support->path(), list});
        QVERIFY(helper.waitForStarted());
        // The helper is killed once at least one eighth of the files (250 of 2000) have been
        // completed.
        QTRY_VERIFY_WITH_TIMEOUT(completes() >= files / 8, 120000);
        helper.kill();
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        // Waits until the server has finished the requests still running when the helper died.
        QTRY_COMPARE_WITH_TIMEOUT(server->requestsInProgress(), 0, 30000);

        // The state file is whole: the old or the new one, and it has what was written.
        QFile saved(support->filePath("watch_crash.json"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray bytes = saved.readAll();
        QVERIFY(QJsonDocument::fromJson(bytes).isObject());
        // At least 20 entries, so the killed run had saved state from its earlier writes.
        QVERIFY(parseWatchState(bytes).size() >= 20);

        // The same list is loaded into this process's service so it resumes the helper's folder
        // and state file.
        preferences->setString(WatchService::preferenceKey, list);
        service->load();
        const int before = completes();
        // Some 2,000 uploads: generous on a busy machine.
        pass(500000);
        QCOMPARE(folder().status, WatchService::upToDate);
        // Every file's content went up exactly once, and no copy carries a second name.
        QCOMPARE(completes(), files);
        // Fewer completions than files before the pass confirm the kill came before the helper
        // finished.
        QVERIFY(before < files);
        int stored = 0;
        for (int f = 0; f < 20; ++f)
            stored += int(server->children(server->findPath("ann", "Dest/f" + std::to_string(f))->id).size());
        // Exactly one node per file across the 20 folders, so no file was stored under a second
        // name.
        QCOMPARE(stored, files);
        QCOMPARE(state().size(), files);
    }
};

QTEST_GUILESS_MAIN(WatchDevServerTest)
#include "test_watch_devserver.moc"
