// The uploads button and dialog: the status line of each state, the badge, the 500 newest rows,
// redraws that touch only the rows that changed, "Clear finished", and a queue stopped by a
// refused sign-in (dev server) that "Try again" requeues.
#include "dev_server.h"
#include "devserver_client.h"
#include "run_sync.h"
#include "screens/transfers.h"
#include "test_api.h"
#include "test_env.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Builds a bare job for the queue and model tests; the source path sits under /nowhere/ and
// `parentLabel` defaults to empty, so only the rows that pass a label show the " · label" suffix
// seen in later checks.
UploadJob job(const QString& name, UploadState state, const QString& label = {}) {
    UploadJob j;
    j.name = name;
    j.state = state;
    j.parentLabel = label;
    j.source = QStringLiteral("/nowhere/") + name;
    return j;
}

// Returns false for a missing child instead of dereferencing null, and uses `isVisibleTo(parent)`
// so a widget counts as shown when it and every ancestor up to the dialog are visible.
bool shown(QWidget* parent, const char* name) {
    auto* w = parent->findChild<QWidget*>(QLatin1String(name));
    return w && w->isVisibleTo(parent);
}

} // namespace

class TransfersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<AppState> state;
    std::unique_ptr<QWidget> window;

    // The queue lives in the per-test AppState, so every test starts from an empty queue.
    UploadQueue& queue() { return state->uploads(); }
    // Each call makes a new button parented to the window; the window deletes it in `cleanup()`,
    // so tests never delete it themselves.
    TransfersButton* button() {
        auto* b = new TransfersButton(*state, window.get());
        b->move(10, 10);
        b->show();
        return b;
    }

private slots:
    // Built in dependency order: AppState is made from the environment's app, and the window later
    // hosts widgets that hold a reference to the state.
    void init() {
        env = std::make_unique<TestEnvironment>();
        state = std::make_unique<AppState>(env->app());
        window = std::make_unique<QWidget>();
        window->resize(1280, 800);
        window->show();
    }
    // Torn down in reverse of `init()`: the window and its buttons go first because they reference
    // `*state`, and the state goes before the environment it was built from.
    void cleanup() {
        window.reset();
        state.reset();
        env.reset();
    }

    // The state travels as an int, so the data column needs no registered metatype for
    // UploadState; `lineOfEachState` casts it back.
    void lineOfEachState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("line");
        const auto s = [](UploadState state) { return int(state); };
        QTest::newRow("done, checked") << s(UploadState::Done) << true << ""
                                       << "Copied and checked";
        QTest::newRow("done") << s(UploadState::Done) << false << ""
                              << "Copied";
        QTest::newRow("duplicate") << s(UploadState::Duplicate) << false << ""
                                   << "Already in your cloud";
        QTest::newRow("failed, no text") << s(UploadState::Failed) << false << ""
                                         << "Failed";
        QTest::newRow("failed") << s(UploadState::Failed) << false << "Too big."
                                << "Too big.";
        // The test gives every row a 3 MiB size with half sent: 3145728 bytes of which 1572864 are
        // sent. Only the Uploading state is expected to show these figures, as "1.5 MB of 3.0 MB".
        QTest::newRow("uploading") << s(UploadState::Uploading) << false << ""
                                   << "1.5 MB of 3.0 MB";
        QTest::newRow("queued") << s(UploadState::Queued) << false << ""
                                << "Waiting";
        // A queued job that carries an error shows that error instead of "Waiting".
        QTest::newRow("queued after a failure")
            << s(UploadState::Queued) << false << "The cloud cannot be reached."
            << "The cloud cannot be reached.";
    }
    void lineOfEachState() {
        QFETCH(int, state);
        QFETCH(bool, verified);
        QFETCH(QString, error);
        QFETCH(QString, line);
        UploadJob j = job(QStringLiteral("a.txt"), UploadState(state));
        j.verified = verified;
        j.size = 3 * 1024 * 1024;
        j.sent = j.size / 2;
        // An empty column leaves `error` unset rather than setting an empty string, so the "no
        // text" rows check the unset case.
        if (!error.isEmpty()) j.error = error;
        QCOMPARE(_line(j), line);
    }

    void anEmptyQueueShowsTheHintOnly() {
        TransfersButton* b = button();
        // With nothing to do, the badge stays hidden and the tooltip is plain "Uploads".
        QVERIFY(!b->badge()->isVisible());
        QCOMPARE(b->toolTip(), QStringLiteral("Uploads"));
        TransfersDialog* dialog = b->openDialog();
        QVERIFY(shown(dialog, "emptyText"));
        QCOMPARE(dialog->findChild<QLabel*>("emptyText")->text(), TransfersDialog::emptyText);
        // An empty queue hides the list, the stop message and "Try again", but "Clear finished"
        // and "Close" still show.
        QVERIFY(!shown(dialog, "transferList"));
        QVERIFY(!shown(dialog, "stopMessage"));
        QVERIFY(!shown(dialog, "tryAgainButton"));
        QVERIFY(shown(dialog, "clearFinishedButton"));
        QVERIFY(shown(dialog, "closeButton"));
    }

    void theNewestFiveHundredShowAndTheBadgeCountsAllToDo() {
        QList<UploadJob> jobs;
        // 600 jobs: the oldest 100 still queued, then finished ones, one failed, one uploading.
        for (int i = 0; i < 600; ++i) {
            const UploadState s = i < 100 ? UploadState::Queued : UploadState::Done;
            jobs.append(job(QStringLiteral("f%1.txt").arg(i), s, QStringLiteral("My files › Photos")));
        }
        // The last two jobs are overwritten after the loop, so 498 Done jobs remain: f100 to f597.
        jobs[598].state = UploadState::Failed;
        jobs[599].state = UploadState::Uploading;
        jobs[599].size = 3 * 1024 * 1024;
        jobs[599].sent = jobs[599].size / 2;
        runSync(queue().add(jobs));
        TransfersButton* b = button();
        // The 100 queued (not listed) and the uploading one; a failed job is finished.
        QTRY_COMPARE(b->badge()->text(), QStringLiteral("101"));
        QVERIFY(b->badge()->isVisible());

        TransfersDialog* dialog = b->openDialog();
        TransfersModel& model = dialog->model();
        // Rows run newest first and stop at 500. Row 0 is f599 and row 499 is f100, so the 100
        // queued jobs f0 to f99 are not listed, yet they still count toward the badge.
        QCOMPARE(model.rowCount(), 500);
        QCOMPARE(model.index(0).data().toString(), QStringLiteral("f599.txt"));
        QCOMPARE(model.index(499).data().toString(), QStringLiteral("f100.txt"));
        // The progress role is expected in thousandths: 1572864 sent of 3145728 bytes gives 500.
        QCOMPARE(model.index(0).data(TransfersModel::ProgressRole).toInt(), 500);
        QCOMPARE(model.index(0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("1.5 MB of 3.0 MB"));
        // A failed job with a parent label shows its status and the label joined by " · ".
        QCOMPARE(model.index(1).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Failed · My files › Photos"));
        // "Try again" appears because the list holds a failed job.
        QVERIFY(shown(dialog, "tryAgainButton"));

        // Progress of one job redraws that row alone.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        // The job is changed in place and `changed()` fires 50 times. The model must still send a
        // single `dataChanged`, for row 0 only, and no reset.
        queue().jobs().last()->sent = queue().jobs().last()->size;
        for (int i = 0; i < 50; ++i)
            emit queue().changed();
        QTRY_COMPARE(changes.count(), 1);
        QCOMPARE(changes.first().at(0).toModelIndex().row(), 0);
        QCOMPARE(resets.count(), 0);
        QCOMPARE(model.index(0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("3.0 MB of 3.0 MB"));

        // "Clear finished" keeps the failed, queued and uploading jobs.
        QTest::mouseClick(dialog->findChild<QPushButton*>("clearFinishedButton"), Qt::LeftButton);
        // Only the 498 Done jobs go: 100 queued, 1 failed and 1 uploading remain, so the model and
        // the queue both hold 102.
        QTRY_COMPARE(model.rowCount(), 102);
        QCOMPARE(queue().jobs().size(), 102);
        // The badge is unchanged at 101 because a failed job does not count as work still to do.
        QTRY_COMPARE(b->badge()->text(), QStringLiteral("101"));
    }

    void aQueueStoppedBySignInShowsWhyAndTryAgainRequeuesFailedJobs() {
        devserver::DevServer server;
        server.start(testOptions());
        FakeTimeSource time;
        // The fake time source means the connector's 1500 ms limit does not depend on the wall
        // clock.
        Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        // The API is pointed at the dev server with the token "expired", which the test expects
        // the server to refuse as a sign-in.
        const ApiPtr refused =
            apiAt(QString::fromStdString(server.url()), connector, QStringLiteral("expired"));
        QTemporaryDir folder;
        // This job reads a real file from a temporary folder and targets ann's root folder on the
        // dev server.
        const auto queued =
            fileJob(folder, "bytes", QStringLiteral("a.txt"), QString::fromStdString(server.rootId("ann")));
        UploadJob failed = job(QStringLiteral("b.txt"), UploadState::Failed);
        failed.error = QStringLiteral("The file could not be read.");
        // The queued job is added first and the failed one second. With newest first, the failed
        // job is row 0 in the model but index 1 in `queue().jobs()`.
        runSync(queue().add({*queued, failed}));

        TransfersButton* b = button();
        TransfersDialog* dialog = b->openDialog();
        // The run ends on the refused sign-in and leaves the queue with a stop message instead of
        // failing each job.
        runSync(queue().run(refused));
        const QString stop = QStringLiteral("Sign in again to continue uploading.");
        QCOMPARE(queue().stopMessage(), std::optional<QString>(stop));
        QTRY_VERIFY(shown(dialog, "stopMessage"));
        QCOMPARE(dialog->findChild<QLabel*>("stopMessage")->text(), stop);
        QVERIFY(shown(dialog, "tryAgainButton"));
        // The failed job's own error still shows in its row while the queue is stopped.
        QCOMPARE(dialog->model().index(0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("The file could not be read."));

        // Without a connected cloud the jobs go back to the queue and wait there.
        QTest::mouseClick(dialog->findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
        QTRY_VERIFY(!shown(dialog, "stopMessage"));
        QVERIFY(!shown(dialog, "tryAgainButton"));
        QCOMPARE(queue().jobs().at(1)->state, UploadState::Queued);
        QVERIFY(!queue().jobs().at(1)->error);
        QCOMPARE(dialog->model().index(0).data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("Waiting"));
        QVERIFY(!queue().running());
        // Both jobs are now queued, so both count toward the badge.
        QTRY_COMPARE(b->badge()->text(), QStringLiteral("2"));
    }
};

QTEST_MAIN(TransfersTest)
#include "test_transfers.moc"
