// The device-code sign-in without a screen: the poll period, polling through pending answers until
// approval, polls that keep the server's interval, and the ends of a code that cannot be used.
#include "device_code_flow.h"
#include "net/network.h"
#include "run_sync.h"
#include "test_api.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// The start answer used throughout: a five-second interval and an expiry of 870 seconds.
const QByteArray started =
    R"({"device_code":"dev1","user_code":"WDJB-MJHT",)"
    R"("verification_url":"https://cloud.example.net/device","interval":5,"expires_in":870})";

// Qt's timers of two seconds and more are coarse: they may fire up to 5 % early.
class CoarseTimeSource : public FakeTimeSource {
public:
    // Delays of 2000 ms and more reach the fake clock at 95 % of their length, so a 5000 ms poll
    // timer fires at 4750 ms; shorter delays pass unchanged.
    void singleShot(milliseconds delay, QObject* context, std::function<void()> fn) override {
        FakeTimeSource::singleShot(delay >= milliseconds(2000) ? delay * 95 / 100 : delay, context,
                                   std::move(fn));
    }
};

} // namespace

// init rebuilds the connector, server and flow before every test, while the fake clock member
// lives for the whole run.
class DeviceCodeFlowTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<ScriptedConnector> connector;
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<DeviceCodeFlow> flow;

    // Counts only the poll requests the scripted server recorded, leaving out the start request,
    // so tests can wait on the number of polls.
    int polls() const {
        int n = 0;
        for (const RecordedRequest& r : server->requests())
            n += r.path == QStringLiteral("/api/v1/auth/device/poll");
        return n;
    }

private slots:
    void init() {
        connector = std::make_unique<ScriptedConnector>(time);
        server = std::make_unique<ScriptedServer>();
        // The flow shares the fake clock, so its poll timer fires only when a test advances time.
        flow =
            std::make_unique<DeviceCodeFlow>(apiAt(server->base(), *connector), time, QStringLiteral("TV"));
    }
    void cleanup() {
        // The flow is destroyed before the server it was pointed at; the connector is only
        // replaced by the next init.
        flow.reset();
        server.reset();
    }

    // The rows check the clamp on the server's interval: anything under 3 s, a missing 0 included,
    // becomes 3 s, and anything over 30 s becomes 30 s.
    void pollPeriod_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("seconds");
        QTest::newRow("none") << 0 << 3;
        QTest::newRow("below the floor") << 2 << 3;
        QTest::newRow("as given") << 5 << 5;
        QTest::newRow("the ceiling") << 30 << 30;
        QTest::newRow("above the ceiling") << 300 << 30;
    }
    void pollPeriod() {
        QFETCH(int, interval);
        QFETCH(int, seconds);
        QCOMPARE(DeviceCodeFlow::pollPeriod(interval), milliseconds(seconds * 1000));
    }

    void pollsUntilApprovedThenStops() {
        server->script("POST", "/api/v1/auth/device/start", ScriptedAnswer::json(200, started));
        // Polls are answered in turn with 202 pending, 429 too soon and 200 with a token, so
        // neither of the first two answers may stop the flow, and approval comes on the third
        // poll.
        server->script("POST", "/api/v1/auth/device/poll",
                       {ScriptedAnswer::json(202, "{}"), ScriptedAnswer::json(429, "{}"),
                        ScriptedAnswer::json(200, R"({"token":"tok"})")});
        QSignalSpy approved(flow.get(), &DeviceCodeFlow::approved);
        runSync(flow->start());
        QCOMPARE(flow->code()->userCode, QStringLiteral("WDJB-MJHT"));
        QCOMPARE(DeviceCodeFlow::minutes(flow->code()->expiresIn), 15); // 14.5 rounds up
        QCOMPARE(time.requested().last(), milliseconds(5000));          // armed after the code came
        QVERIFY(server->requests().first().body.contains(R"("device_name":"TV")"));

        // Each five-second step must release exactly one more poll; QTRY_COMPARE waits because the
        // request is answered asynchronously.
        for (int poll = 1; poll <= 3; ++poll) {
            time.advance(milliseconds(5000));
            QTRY_COMPARE(polls(), poll);
        }
        QTRY_COMPARE(approved.size(), 1);
        QCOMPARE(approved.first().first().toString(), QStringLiteral("tok"));
        QVERIFY(flow->error().isEmpty());
        QVERIFY(!flow->polling() && !flow->code());
        // A further minute of clock time must bring no poll, so approval leaves no timer armed.
        time.advance(milliseconds(60'000));
        QCOMPARE(polls(), 3);
    }

    void pollsKeepTheServersInterval_data() {
        QTest::addColumn<bool>("coarse");
        QTest::addColumn<bool>("refuseSecond");
        QTest::newRow("precise timers") << false << false;
        QTest::newRow("coarse timers") << true << false;
        // Here the server refuses the second poll even though it came on time, to show that a 429
        // pushes the next poll a whole interval later.
        QTest::newRow("a 429 from the server") << true << true;
    }
    void pollsKeepTheServersInterval() {
        QFETCH(bool, coarse);
        QFETCH(bool, refuseSecond);
        FakeTimeSource precise;
        CoarseTimeSource coarseTime;
        // With the coarse clock a poll sent whenever a timer fires would arrive 250 ms early and
        // be refused.
        FakeTimeSource& clock = coarse ? coarseTime : precise;
        ScriptedConnector scripted(clock);
        ScriptedServer cloud;
        // Poll times are kept relative to t0, as the fake clock need not start at zero.
        const qint64 t0 = clock.nowMs();
        QList<qint64> polls;
        cloud.setHandler([&](const RecordedRequest& r) {
            if (r.path.endsWith(QStringLiteral("/start"))) return ScriptedAnswer::json(200, started);
            const qint64 at = clock.nowMs() - t0;
            // As the server rules: a poll within the interval of the one before is refused.
            const bool tooSoon =
                (!polls.isEmpty() && at - polls.last() < 5000) || (refuseSecond && polls.size() == 1);
            polls << at;
            if (tooSoon) return ScriptedAnswer::json(429, R"({"title":"slow_down"})");
            // Refused polls count towards the four as well, so in every row the token is given at
            // 20000 ms.
            return polls.size() >= 4 ? ScriptedAnswer::json(200, R"({"token":"tok"})")
                                     : ScriptedAnswer::json(202, "{}");
        });
        DeviceCodeFlow codeFlow(apiAt(cloud.base(), scripted), clock, QStringLiteral("Windows PC"));
        QSignalSpy approved(&codeFlow, &DeviceCodeFlow::approved);
        runSync(codeFlow.start());
        // Timers fire one at a time and every poll is answered before time moves on, so the
        // server sees each poll at the moment it was sent.
        while (approved.isEmpty() && clock.nowMs() - t0 < 60'000) {
            // fireNext must succeed on every turn, as the flow must keep a timer armed until it is
            // approved.
            QVERIFY(clock.fireNext());
            // Waits until no reply is left open under the connector's network manager, so each
            // answer is handled before the next timer fires.
            QTRY_VERIFY(scripted.network()->http().findChildren<QNetworkReply*>().isEmpty());
        }
        // No poll before the interval, and after a refusal the next one a whole interval later.
        QCOMPARE(polls, (QList<qint64>{5000, 10000, 15000, 20000}));
        QCOMPARE(approved.size(), 1);
    }

    void aCodeThatCannotBeUsedEndsWithTheServersWords_data() {
        QTest::addColumn<bool>("startRefused");
        QTest::newRow("no code given") << true;
        QTest::newRow("the code expired") << false;
    }
    void aCodeThatCannotBeUsedEndsWithTheServersWords() {
        QFETCH(bool, startRefused);
        // The same problem+json body refuses the start in one row and the first poll in the other,
        // and its detail must become the flow's error.
        const QByteArray problem = R"({"detail":"The code expired. Ask for a new one."})";
        server->script("POST", "/api/v1/auth/device/start",
                       startRefused ? ScriptedAnswer::json(400, problem, "application/problem+json")
                                    : ScriptedAnswer::json(200, started));
        server->script("POST", "/api/v1/auth/device/poll",
                       ScriptedAnswer::json(400, problem, "application/problem+json"));
        QSignalSpy changed(flow.get(), &DeviceCodeFlow::changed);
        runSync(flow->start());
        if (!startRefused) {
            QVERIFY(flow->polling());
            time.advance(milliseconds(5000));
        }
        QTRY_COMPARE(flow->error(), QStringLiteral("The code expired. Ask for a new one."));
        QVERIFY(!flow->polling());
        // The flow must report a change more than once on its way to the error.
        QVERIFY(changed.size() >= 2);
        time.advance(milliseconds(60'000));
        // No poll follows the error: a refused start never polls, and an expired code stops after
        // the one poll that failed.
        QCOMPARE(polls(), startRefused ? 0 : 1);
    }
};

QTEST_GUILESS_MAIN(DeviceCodeFlowTest)
#include "test_device_code_flow.moc"
