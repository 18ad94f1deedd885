// Pause and the upload limit: the token bucket on the injected clock, a request body sent as its
// allowance comes, the stored choices, and transfers held until the resume or the end of the run.
#include "errors.h"
#include "fake_time.h"
#include "net/http_client.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "transfer/transfer_gate.h"

#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

QCoro::Task<void> passGate(TransferGate* gate, int* passed) {
    co_await gate->whenOpen();
    ++*passed;
}

QCoro::Task<void> passOrFail(TransferGate* gate, QString* outcome) {
    try {
        co_await gate->whenOpen();
        *outcome = QStringLiteral("passed");
    } catch (const NetworkError&) {
        *outcome = QStringLiteral("stopped");
    }
}

} // namespace

class TransferGateTest : public QObject {
    Q_OBJECT

private slots:
    void theBucketGrantsItsBurstThenWhatTheElapsedTimeAllows() {
        FakeTimeSource time;
        net::RateLimiter limiter(time);
        QCOMPARE(limiter.take(1 << 20), 1 << 20); // no limit: all at once
        limiter.setRate(64 * 1024);
        QCOMPARE(limiter.burst(), net::RateLimiter::minBurst);
        QCOMPARE(limiter.take(1 << 20), 16 * 1024);
        QCOMPARE(limiter.take(1), 0);
        QCOMPARE(limiter.waitFor(1 << 20), 250); // a burst's worth at most
        time.advance(milliseconds(100));
        QCOMPARE(limiter.take(1 << 20), 6553);
        // A long quiet time fills the bucket no further than its burst.
        time.advance(milliseconds(60'000));
        QCOMPARE(limiter.take(1 << 20), 16 * 1024);
        limiter.setRate(8 << 20);
        QCOMPARE(limiter.burst(), 1 << 20);
        QCOMPARE(limiter.take(4 << 20), 0); // raised: the old bucket's content, empty here
        time.advance(milliseconds(1'000));
        QCOMPARE(limiter.take(4 << 20), 1 << 20);
    }

    void aBodyGoesAsTheAllowanceComesAndALiftedLimitAppliesToIt() {
        FakeTimeSource time;
        ScriptedServer server;
        server.script("PUT", QStringLiteral("/chunk"), ScriptedAnswer::json(200, "{}"));
        net::HttpClient client;
        auto limiter = std::make_shared<net::RateLimiter>(time);
        limiter->setRate(64 * 1024);
        client.setRateLimiter(limiter);
        QByteArray body(256 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(i * 7 + (i >> 9));

        const qint64 start = time.nowMs();
        std::unique_ptr<net::HttpExchange> first(
            client.send("PUT", QUrl(server.base() + QStringLiteral("/chunk")), {}, body));
        // Each poll lets the socket work and moves the clock to the next wait for allowance.
        QTRY_VERIFY_WITH_TIMEOUT((time.fireNext(), first->isFinished()), 20000);
        QVERIFY(!first->failure());
        QCOMPARE(server.requests().size(), 1);
        QCOMPARE(server.requests()[0].body, body);
        // A burst at once, then 64 KiB a second: 3.75 s on the clock of the test, never less.
        const qint64 took = time.nowMs() - start;
        QVERIFY2(took >= 3'750 && took <= 4'000, qPrintable(QString::number(took)));

        // A limit of 1 KiB/s would take minutes; lifting it midway sends the rest at once.
        limiter->setRate(1024);
        const qint64 before = time.nowMs();
        std::unique_ptr<net::HttpExchange> second(
            client.send("PUT", QUrl(server.base() + QStringLiteral("/chunk")), {}, body));
        QTRY_VERIFY_WITH_TIMEOUT(time.waiting() > 0, 20000);
        limiter->setRate(0);
        QTRY_VERIFY_WITH_TIMEOUT(second->isFinished(), 20000);
        QVERIFY(!second->failure());
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(server.requests()[1].body, body);
        QCOMPARE(time.nowMs(), before);
    }

    void theChoicesAreStoredAndAProfileWithoutThemRunsUnlimited() {
        auto preferences = std::make_shared<MemoryPreferenceStore>();
        FakeTimeSource time;
        {
            TransferGate fresh(preferences, time);
            QVERIFY(!fresh.paused());
            QCOMPARE(fresh.uploadLimitKib(), 0);
            QCOMPARE(fresh.limiter()->rate(), 0);
            fresh.setPaused(true);
            fresh.setUploadLimitKib(2048);
        }
        TransferGate reopened(preferences, time);
        QVERIFY(reopened.paused());
        QCOMPARE(reopened.uploadLimitKib(), 2048);
        QCOMPARE(reopened.limiter()->rate(), 2 << 20);
        reopened.setPaused(false);
        reopened.setUploadLimitKib(0);
        QVERIFY(!preferences->getString(TransferGate::pausedKey));
        QVERIFY(!preferences->getString(TransferGate::limitKey));

        // A stored limit that is not a sensible number is no limit.
        for (const QString& stored : {QStringLiteral("fast"), QStringLiteral("-5"), QStringLiteral("0")}) {
            preferences->setString(TransferGate::limitKey, stored);
            QCOMPARE(TransferGate(preferences, time).uploadLimitKib(), 0);
        }
    }

    void transfersAreHeldUntilTheResumeOrUnwindWhenTheRunEnds() {
        TransferGate gate;
        int passed = 0;
        runSync(passGate(&gate, &passed)); // open: no wait
        QCOMPARE(passed, 1);

        gate.setPaused(true);
        QCoro::Task<void> first = passGate(&gate, &passed);
        QCoro::Task<void> second = passGate(&gate, &passed);
        QCOMPARE(gate.holding(), 2);
        QCOMPARE(passed, 1);
        gate.setPaused(false);
        QCOMPARE(gate.holding(), 0);
        QCOMPARE(passed, 3);

        gate.setPaused(true);
        QString outcome;
        QCoro::Task<void> held = passOrFail(&gate, &outcome);
        QVERIFY(outcome.isEmpty());
        gate.close();
        QCOMPARE(outcome, QStringLiteral("stopped"));
    }
};

QTEST_GUILESS_MAIN(TransferGateTest)
#include "test_transfer_gate.moc"
