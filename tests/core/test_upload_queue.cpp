// The persistent queue: its file, the run loop and its waits, the after-job rules, and a run
// killed midway that the next run finishes without sending anything twice.
#include "connect.h"
#include "detached.h"
#include "fake_time.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/upload/upload_queue.h"
#include "upload_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <vector>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Runs UploadQueue against an UploadServer through an Api whose connector uses one FakeTimeSource,
// while the queue's retry waits use a second one, so tests can pass the waits without moving
// request time limits. init builds a fresh temporary support folder, server, Api and queue for
// each test, and collects failure reports in reported. The tests cover loading and saving
// upload_queue.json, setting aside unreadable files under .corrupt names, a full disk, and one run
// loop with growing waits and stop messages. They also cover deleting sources after a job ends and
// a run killed in a helper process that a second queue finishes. unreachable is the stop message
// given once the network retries run out.
const QString unreachable = QStringLiteral("The cloud cannot be reached. Uploads continue when it is back.");

} // namespace

class UploadQueueTest : public QObject {
    Q_OBJECT

    // The requests' time limits and, apart, the queue's retry waitsSource->
    std::unique_ptr<FakeTimeSource> time;
    // Records each retry wait the queue asks for, in order, and ends a wait only when advanced.
    std::unique_ptr<FakeTimeSource> waitsSource;
    std::unique_ptr<QTemporaryDir> folder;
    // Built over time, so request time limits follow that clock and not waitsSource.
    std::unique_ptr<ScriptedConnector> connector;
    std::unique_ptr<UploadServer> cloud;
    ApiPtr api;
    std::unique_ptr<UploadQueue> queue;
    // What the queue told the user.
    QStringList reported;

    // The same name is given to every UploadQueue built on this folder, so tests read and write
    // exactly the file the queue uses.
    QString queueFile() const { return folder->filePath(QStringLiteral("upload_queue.json")); }

    // Writes content to a real file in the folder so the queue can read and hash it; the size
    // comes from the content and the job starts Queued under parent p1.
    UploadJob fileJob(const QByteArray& content, const QString& name) {
        const QString path = folder->filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        UploadJob job;
        job.source = path;
        job.name = name;
        job.size = content.size();
        job.parentId = QStringLiteral("p1");
        return job;
    }

    void writeQueueFile(const QByteArray& content) { writeFile(queueFile(), content); }
    static void writeFile(const QString& path, const QByteArray& content) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
    }
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // A missing or unreadable file gives an empty array, because the document built from it holds
    // no array.
    QJsonArray savedJobs() {
        QFile file(queueFile());
        file.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(file.readAll()).array();
    }

    // Lets each retry wait pass as soon as the queue asks for it, until the run ends.
    void passWaitsUntilDone(QCoro::Task<void>& task) {
        bool done = false;
        // The watcher coroutine sets done once the run task finishes, so the loop below knows when
        // to stop.
        auto watcher = [&]() -> QCoro::Task<void> {
            co_await std::move(task);
            done = true;
        }();
        // passed counts the waits already let through; each pass moves waitsSource forward by
        // exactly the next requested wait, so that wait ends and the run goes on to its next
        // attempt.
        qsizetype passed = 0;
        while (!done) {
            // QTRY spins the event loop until the run has either ended or asked for a new wait.
            QTRY_VERIFY(done || waitsSource->requested().size() > passed);
            if (waitsSource->requested().size() > passed)
                waitsSource->advance(waitsSource->requested().at(passed++));
        }
    }

private slots:
    void init() {
        reported.clear();
        // Messages the queue reports to the user are collected for the tests to compare.
        setFailureReporter([this](const QString& message) { reported << message; });
        folder = std::make_unique<QTemporaryDir>();
        queue.reset();
        time = std::make_unique<FakeTimeSource>();
        waitsSource = std::make_unique<FakeTimeSource>();
        connector = std::make_unique<ScriptedConnector>(*time);
        cloud = std::make_unique<UploadServer>();
        auto profile = std::make_shared<CloudProfile>();
        profile->addresses = {cloud->base()};
        // The profile's only address is the local server, so every Api request reaches it through
        // the scripted connector.
        api =
            std::make_shared<Api>(profile, connector.get(), QStringLiteral("tok"), QStringLiteral("desktop"));
        queue = std::make_unique<UploadQueue>(QStringLiteral("upload_queue.json"),
                                              SupportDirectory::at(folder->path()), *waitsSource);
    }

    void loadingResumesInterruptedJobsAndSkipsUnreadableOnes() {
        UploadJob interrupted = fileJob("x", "a");
        interrupted.state = UploadState::Uploading;
        interrupted.sessionId = QStringLiteral("s7");
        interrupted.sent = 4;
        UploadJob done = fileJob("x", "b");
        done.state = UploadState::Done;
        // The file holds a job cut off while uploading, a record with a numeric id, a bare number
        // and a finished job, so two of its four entries are unreadable.
        writeQueueFile("[" + interrupted.toJson().toJson() + R"(,{"id":1},7,)" + done.toJson().toJson() +
                       "]");
        runSync(queue->load());
        QCOMPARE(queue->jobs().size(), 2);
        // An interrupted job is read as Queued but keeps its session and sent count, so the next
        // run can carry on with that session.
        QCOMPARE(queue->jobs()[0]->state, UploadState::Queued);
        QCOMPARE(queue->jobs()[0]->sessionId, QStringLiteral("s7"));
        QCOMPARE(queue->jobs()[0]->sent, 4);
        QCOMPARE(queue->jobs()[1]->state, UploadState::Done);
        // Only the queued job counts as active, since the done job is finished.
        QCOMPARE(queue->active(), 1);
        // The records that could not be read are not lost with the next save.
        QVERIFY(QFile::exists(queueFile() + QStringLiteral(".corrupt")));
        // The original file was moved, not copied, to the .corrupt name.
        QVERIFY(!QFile::exists(queueFile()));
        QCOMPARE(reported.size(), 1);
        QVERIFY(reported[0].startsWith(QStringLiteral("Some uploads in the list could not be read.")));
    }

    void anUnreadableFileLeavesTheQueueEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("truncated") << QByteArray("[{\"id\":\"a\",\"source\":\"/x\",\"na");
        QTest::newRow("garbage") << QByteArray("\x89PNG\r\n\x1a\n\0\0", 10);
        QTest::newRow("object") << QByteArray(R"({"id":"a"})");
    }
    // An earlier .corrupt file already exists, so the unreadable list must go to .corrupt-2 and
    // leave the earlier one untouched.
    void anUnreadableFileLeavesTheQueueEmpty() {
        QFETCH(QByteArray, content);
        writeQueueFile(content);
        writeFile(queueFile() + QStringLiteral(".corrupt"), "an earlier one");
        // No load is called; add reads the unreadable file itself, since a report and the kept
        // copy follow from it.
        runSync(queue->add({fileJob("x", "a")}));
        QCOMPARE(queue->jobs().size(), 1);
        QCOMPARE(savedJobs().size(), 1);
        // Kept beside the new list, under a name of its own, and the user is told where.
        const QString kept = queueFile() + QStringLiteral(".corrupt-2");
        QCOMPARE(readFile(kept), content);
        QCOMPARE(readFile(queueFile() + QStringLiteral(".corrupt")), QByteArray("an earlier one"));
        // The path in the message uses the platform's separators.
        QCOMPARE(reported,
                 QStringList{QStringLiteral("The list of uploads could not be read. It was kept as %1.")
                                 .arg(QDir::toNativeSeparators(kept))});
    }

    void aReadableFileIsNeitherMovedNorReported() {
        runSync(queue->add({fileJob("x", "a")}));
        // A second queue over the same folder reads what the first saved.
        UploadQueue next(QStringLiteral("upload_queue.json"), SupportDirectory::at(folder->path()),
                         *waitsSource);
        runSync(next.load());
        QCOMPARE(next.jobs().size(), 1);
        QVERIFY(reported.isEmpty());
        QVERIFY(!QFile::exists(queueFile() + QStringLiteral(".corrupt")));
    }

    // A real full disk: a tiny file system mounted over the support folder (needs root).
    void aFullDiskKeepsTheOldListAndSaysSo() {
        // Mounts a 64 KiB tmpfs over the folder. A non-zero exit, as without root, skips the test.
        if (QProcess::execute(QStringLiteral("mount"),
                              {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                               QStringLiteral("size=64k"), QStringLiteral("tmpfs"), folder->path()}) != 0)
            QSKIP("mounting a small file system needs root");
        // A lazy unmount runs however the test leaves, so the folder is not left covered.
        const auto unmount = qScopeGuard([&] {
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), folder->path()});
        });
        runSync(queue->add({fileJob("x", "a")}));
        const QByteArray before = readFile(queueFile());

        // Four hundred records with sources over 200 characters each are far more than 64 KiB once
        // serialized.
        QList<UploadJob> many;
        for (int i = 0; i < 400; ++i) {
            UploadJob job;
            job.source = QStringLiteral("/photos/%1/").arg(i) + QString(200, QLatin1Char('p'));
            job.name = QStringLiteral("picture %1.jpg").arg(i);
            job.parentId = QStringLiteral("p1");
            many.append(job);
        }
        // The failed save throws FileError, and its message ends with the no-space text.
        try {
            runSync(queue->add(many));
            QFAIL("saving on a full disk succeeded");
        } catch (const FileError& e) {
            QVERIFY2(e.message().endsWith(QStringLiteral(": No space left on the disk")),
                     qPrintable(e.message()));
        }
        // The old list is still there byte for byte, and no .tmp file is left behind by the failed
        // save.
        QCOMPARE(readFile(queueFile()), before);
        QVERIFY(!QFile::exists(queueFile() + QStringLiteral(".tmp")));
    }

    void anEmptyRunNotifiesTwiceAndSavesAnEmptyList() {
        QSignalSpy changed(queue.get(), &UploadQueue::changed);
        // A run with no jobs emits changed exactly twice and writes an empty JSON array.
        runSync(queue->run(api));
        QCOMPARE(changed.size(), 2);
        QVERIFY(!queue->running());
        QFile file(queueFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("[]"));
    }

    void aSecondRunReturnsAtOnceAndTheFirstDoesEverything() {
        runSync(queue->add({fileJob("one", "a"), fileJob("two", "b")}));
        // The first run is started but not yet finished, so the second call below finds a run
        // going.
        auto first = queue->run(api);
        // The second call returns at once and leaves the first one running.
        runSync(queue->run(api));
        QVERIFY(queue->running());
        runSync(std::move(first));
        QCOMPARE(queue->jobs()[0]->state, UploadState::Done);
        QCOMPARE(queue->jobs()[1]->state, UploadState::Done);
        // The finished state is saved to the file as well as held in memory.
        QCOMPARE(savedJobs()[1].toObject().value("state").toString(), QStringLiteral("done"));
        QCOMPARE(cloud->files.size(), 2);
    }

    void networkFailuresWaitLongerThenStop() {
        // Every request is answered by closing the connection, so each attempt fails as a network
        // failure.
        cloud->fault = [](const RecordedRequest&) {
            return std::optional<ScriptedAnswer>(ScriptedAnswer::closing());
        };
        runSync(queue->add({fileJob("one", "a")}));
        auto run = queue->run(api);
        passWaitsUntilDone(run);
        // Each wait is 5000 ms longer than the last. After the fifth, the next failure ends the
        // run, with the job still Queued and its error text set.
        QCOMPARE(waitsSource->requested(),
                 (QList<milliseconds>{milliseconds(5000), milliseconds(10000), milliseconds(15000),
                                      milliseconds(20000), milliseconds(25000)}));
        QCOMPARE(queue->stopMessage(), unreachable);
        QCOMPARE(queue->jobs()[0]->state, UploadState::Queued);
        QCOMPARE(queue->jobs()[0]->error, QStringLiteral("Waiting for the connection…"));
    }

    // A queue that goes while it waits to try again ends its run at once, rather than at a tick
    // of a clock that may never come, which kept the run and all it held to the end.
    void aQueueThatGoesWhileWaitingEndsItsRun() {
        cloud->fault = [](const RecordedRequest&) {
            return std::optional<ScriptedAnswer>(ScriptedAnswer::closing());
        };
        runSync(queue->add({fileJob("one", "a")}));
        auto run = queue->run(api);
        // Polls until the queue has asked for its first retry wait and is parked on it.
        QTRY_VERIFY(!waitsSource->requested().isEmpty());
        QVERIFY(!run.isReady());
        // Destroying the queue ends the pending run without any advance of waitsSource.
        queue.reset();
        QVERIFY(run.isReady());
    }

    void aSuccessBetweenFailuresStartsTheCountAgain() {
        // Only hash lookups fail; any other request gets the server's normal answer.
        cloud->fault = [&](const RecordedRequest& r) -> std::optional<ScriptedAnswer> {
            if (!r.path.endsWith(QStringLiteral("/me/hashes"))) return std::nullopt;
            // The first job gets through after three waits; the second never does.
            const bool first = r.body.contains(sha("one").toLatin1());
            // The first job's lookup succeeds once three waits have been requested, and the second
            // job's never does.
            if (first && waitsSource->requested().size() >= 3) return std::nullopt;
            return ScriptedAnswer::closing();
        };
        runSync(queue->add({fileJob("one", "a"), fileJob("two", "b")}));
        auto run = queue->run(api);
        passWaitsUntilDone(run);
        QCOMPARE(queue->jobs()[0]->state, UploadState::Done);
        QCOMPARE(queue->jobs()[1]->state, UploadState::Queued);
        // After the first job succeeds, the second job's waits start again at 5000 ms rather than
        // going on from 15000.
        QCOMPARE(waitsSource->requested(),
                 (QList<milliseconds>{milliseconds(5000), milliseconds(10000), milliseconds(15000),
                                      milliseconds(5000), milliseconds(10000), milliseconds(15000),
                                      milliseconds(20000), milliseconds(25000)}));
        QCOMPARE(queue->stopMessage(), unreachable);
    }

    void aStopKeepsTheJobQueuedAndEndsTheRun() {
        cloud->fault = [](const RecordedRequest&) {
            // A 401 answer is not retried: the run stops at once with the sign-in message.
            return std::optional<ScriptedAnswer>(ScriptedAnswer::json(401, "{}"));
        };
        runSync(queue->add({fileJob("one", "a"), fileJob("two", "b")}));
        runSync(queue->run(api));
        QCOMPARE(queue->stopMessage(), QStringLiteral("Sign in again to continue uploading."));
        QCOMPARE(queue->jobs()[0]->state, UploadState::Queued);
        QCOMPARE(queue->jobs()[1]->state, UploadState::Queued);
        // One request in total, so the second job was never tried after the stop.
        QCOMPARE(cloud->server.requests().size(), 1);
        QVERIFY(!queue->running());

        // Any add, even of no jobs, clears the stop message.
        runSync(queue->add({}));
        QVERIFY(!queue->stopMessage());
    }

    // The source is deleted only for a done or duplicate job from a plain file path. A failed job,
    // a device item (isUri) and a job whose node does not confirm the hash all keep it.
    void sourcesAreDeletedOnlyAfterAConfirmedArrival_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("uri");
        QTest::addColumn<bool>("deleted");
        QTest::newRow("done") << "done" << false << true;
        QTest::newRow("duplicate") << "duplicate" << false << true;
        QTest::newRow("failed") << "failed" << false << false;
        QTest::newRow("device item") << "duplicate" << true << false;
        QTest::newRow("done, not verified") << "unverified" << false << false;
    }
    void sourcesAreDeletedOnlyAfterAConfirmedArrival() {
        QFETCH(QString, ending);
        QFETCH(bool, uri);
        QFETCH(bool, deleted);
        UploadJob job = fileJob("content", "a");
        job.deleteSourceAfter = true;
        job.isUri = uri;
        job.sha256 = sha("content");
        if (ending == QStringLiteral("duplicate")) cloud->hashes.insert(sha("content"), QStringLiteral("n1"));
        // A recorded hash that does not match the file is this row's failing case.
        if (ending == QStringLiteral("failed")) job.sha256 = QStringLiteral("0000");
        // The server's node then reports no hash, so the arrival is not confirmed.
        if (ending == QStringLiteral("unverified")) cloud->nodeHasHash = false;
        QStringList finished;
        // onFinished must fire exactly once, with the job's final state.
        queue->onFinished = [&](const UploadJob& j) { finished << stateText(j.state); };
        runSync(queue->add({job}));
        runSync(queue->run(api));
        QCOMPARE(finished, QStringList{stateText(queue->jobs()[0]->state)});
        QCOMPARE(!QFile::exists(job.source), deleted);
    }

    void retryFailedAndClearFinished() {
        QList<UploadJob> jobs;
        for (const char* state : {"done", "failed", "duplicate", "queued"}) {
            UploadJob job = fileJob("x", QString::fromLatin1(state));
            job.state = *stateFromText(QString::fromLatin1(state));
            job.error = QStringLiteral("Something.");
            jobs << job;
        }
        // The file is written directly, so jobs in finished states are loaded as they are rather
        // than run.
        QByteArray content = "[";
        for (const UploadJob& job : jobs)
            content += job.toJson().toJson() + ",";
        // Turns the last comma into the closing bracket of the array.
        content.back() = ']';
        writeQueueFile(content);

        // clearFinished removes the done and duplicate jobs, leaving the failed and the queued
        // ones, with only the queued one active.
        runSync(queue->clearFinished());
        QCOMPARE(savedJobs().size(), 2);
        QCOMPARE(queue->jobs()[0]->state, UploadState::Failed);
        QCOMPARE(queue->active(), 1);

        QSignalSpy changed(queue.get(), &UploadQueue::changed);
        // retryFailed requeues the failed job, clears its error (saved as null) and emits changed
        // once.
        runSync(queue->retryFailed());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(queue->jobs()[0]->state, UploadState::Queued);
        QVERIFY(!queue->jobs()[0]->error);
        QCOMPARE(savedJobs()[0].toObject().value("error"), QJsonValue());
    }

    void overlappingSavesLeaveTheLatestState() {
        runSync(queue->add({fileJob("x", "a")}));
        std::vector<QCoro::Task<void>> saves;
        // Thirty saves are started while sent goes from 0 to 29, each one seeing a newer value.
        for (int i = 0; i < 30; ++i) {
            queue->jobs()[0]->sent = i;
            saves.push_back(queue->save());
        }
        for (auto& save : saves)
            runSync(std::move(save));
        // However the saves overlap, the file ends with the last value, 29.
        QCOMPARE(savedJobs()[0].toObject().value("sent").toInteger(), 29);
    }

    // Killed with two chunks sent and neither answered. The next run sends again what the server
    // does not hold when it asks, so each of those two goes at most once more, and nothing else.
    void aKilledRunIsFinishedByTheNextWithoutSendingAnythingTwice_data() {
        QTest::addColumn<QString>("landing"); // when the server stores the two chunks
        QTest::newRow("never") << "never";
        QTest::newRow("before the next run asks") << "before";
        QTest::newRow("after the next run asked") << "after";
    }
    void aKilledRunIsFinishedByTheNextWithoutSendingAnythingTwice() {
        QFETCH(QString, landing);
        // 300 KiB of varied bytes, so misplaced or repeated chunks would change the stored file.
        QByteArray content(300 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 251);
        // 300 * 1024 / 4096 = 75 chunks of 4096 bytes.
        const int chunkCount = 75;
        cloud->chunkSize = 4096;
        runSync(queue->add({fileJob(content, "big.bin")}));

        QProcess helper;
        // From chunk 10 on, the server holds chunk requests without answering them.
        cloud->holdFrom = 10;
        // As soon as two chunks are held, the helper is killed. Both are still unanswered, and the
        // helper exits by crash.
        connect(cloud.get(), &UploadServer::chunkHeld, this, [&] {
            if (cloud->held.size() < 2) return;
            helper.kill();
            helper.waitForFinished();
        });
        // The helper process runs an upload with the server's address on the same support folder
        // and its queue file.
        helper.start(QStringLiteral(UPLOAD_HELPER), {cloud->base(), folder->path()});
        QVERIFY(helper.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 60000);
        QCOMPARE(helper.exitStatus(), QProcess::CrashExit);
        QCOMPARE(savedJobs()[0].toObject().value("state").toString(), QStringLiteral("uploading"));
        // Two at a time, and never a third while neither was answered.
        QCOMPARE(cloud->held.size(), 2);
        // The last path segment of each held request is its chunk index.
        QSet<qint64> inFlight;
        for (const RecordedRequest& r : cloud->held)
            inFlight.insert(r.path.section('/', -1).toLongLong());

        // From here on no chunk is held, so the next run's chunks are answered.
        cloud->holdFrom = 0;
        if (landing == QStringLiteral("before")) cloud->land();
        if (landing == QStringLiteral("after"))
            cloud->fault = [&](const RecordedRequest& r) -> std::optional<ScriptedAnswer> {
                if (r.method != "GET" || cloud->held.isEmpty()) return std::nullopt;
                const QString id = r.path.section('/', -1);
                const ScriptedAnswer status =
                    ScriptedAnswer::json(200, cloud->sessionJson(cloud->sessions[id]));
                cloud->land();
                return status;
            };
        // A fresh queue over the same folder picks up the saved uploading job and resumes its
        // session.
        UploadQueue next(QStringLiteral("upload_queue.json"), SupportDirectory::at(folder->path()),
                         *waitsSource);
        runSync(next.run(api));
        const UploadJob& job = *next.jobs()[0];
        QCOMPARE(job.state, UploadState::Done);
        QVERIFY(job.verified);
        // Only one upload session was ever created across both runs.
        QCOMPARE(cloud->created, 1);
        QCOMPARE(cloud->files.value(*job.nodeId), content);
        QMap<qint64, int> stored;
        // Counts how many times each chunk index was stored across both runs.
        for (const auto& [session, index] : cloud->puts)
            ++stored[index];
        QCOMPARE(stored.size(), chunkCount);
        for (auto it = stored.begin(); it != stored.end(); ++it)
            QCOMPARE(it.value(), inFlight.contains(it.key()) && landing == QStringLiteral("after") ? 2 : 1);
    }
};

QTEST_GUILESS_MAIN(UploadQueueTest)
#include "test_upload_queue.moc"
