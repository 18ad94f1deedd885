// The update check: version comparison, which addresses are trusted, the feed's answers, the
// request over real loopback HTTP with its time limit, and the once-a-day rule.
#include "errors.h"
#include "fake_time.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "update_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Checks the update check in layers: compareVersions and trustedUpdateUrl as plain functions
// driven by data tables, parseUpdateAnswer on status and body pairs, checkUpdate against a
// ScriptedServer over loopback with a FakeTimeSource for its time limit, dailyUpdateCheck keeping
// its last check in a MemoryPreferenceStore, and openUpdate handing only trusted addresses to a
// callback. init gives each test a fresh server, and feed() points an UpdateFeed at it with these
// suffixes and the fake clock, so request counts start from zero in every test. The rows show that
// the version compared against is 1.1.1.
const QStringList trusted = {QStringLiteral("cobaltine.app"), QStringLiteral("ambergrove.example")};

// Builds a feed body as compact JSON text from an object, so rows and scripted answers hold
// well-formed objects unless a row gives raw bytes.
QByteArray offer(const QJsonObject& members) {
    return QJsonDocument(members).toJson(QJsonDocument::Compact);
}

} // namespace

class UpdateCheckTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    // Made in init and dropped in cleanup, so requests recorded by one test never reach the next.
    std::unique_ptr<ScriptedServer> server;

    // The feed points at the live server with the trusted suffixes and the member clock, so
    // advancing time moves both the request limit and the daily interval.
    UpdateFeed feed() {
        UpdateFeed f;
        f.base = server->base();
        f.trustedSuffixes = trusted;
        f.time = &time;
        return f;
    }
    // Counts every request the server recorded, whatever it answered.
    int feedRequests() const { return int(server->requests().size()); }

private slots:
    void init() { server = std::make_unique<ScriptedServer>(); }
    void cleanup() { server.reset(); }

    void versions_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("sign");
        QTest::newRow("same") << "1.1.1" << 0;
        QTest::newRow("patch newer") << "1.1.2" << 1;
        QTest::newRow("major only") << "2" << 1;
        QTest::newRow("minor newer, shorter") << "1.2" << 1;
        QTest::newRow("trailing zero") << "1.1.1.0" << 0;
        QTest::newRow("build part") << "1.1.1+7" << 0;
        QTest::newRow("pre-release part") << "1.1.1-beta" << 0;
        QTest::newRow("pre-release of a newer one") << "1.1.2-rc1" << 1;
        QTest::newRow("older") << "1.1" << -1;
        QTest::newRow("numbers, not text") << "1.1.10" << 1;
        QTest::newRow("blanks around parts") << " 1. 1 .2 " << 1;
        QTest::newRow("not a number counts as 0") << "1.x.5" << -1;
    }
    // Only the sign of the result is checked. For example, "1.x.5" reads as 1.0.5, below 1.1.1,
    // giving -1. "1.1.1+7" and "1.1.1-beta" drop the part after + or - and equal 1.1.1, giving 0.
    void versions() {
        QFETCH(QString, version);
        QFETCH(int, sign);
        const int result = compareVersions(version);
        // Maps any positive result to 1 and any negative one to -1, so a result of 42 compares as
        // 1.
        QCOMPARE((result > 0) - (result < 0), sign);
    }

    // Rows require https and a host that equals a suffix or ends in a dot plus a suffix, ignoring
    // case. Suffix text in the user part, the query or a longer host name does not count.
    void trust_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("isTrusted");
        QTest::newRow("the suffix itself") << "https://cobaltine.app/download" << true;
        QTest::newRow("a subdomain") << "https://get.cobaltine.app/win/setup.exe" << true;
        QTest::newRow("upper case host") << "https://GET.Cobaltine.APP/x" << true;
        QTest::newRow("the other suffix") << "https://www.ambergrove.example/cobaltine" << true;
        QTest::newRow("ends in the suffix without the dot") << "https://evilcobaltine.app/x" << false;
        QTest::newRow("suffix as a subdomain elsewhere") << "https://cobaltine.app.evil.test/x" << false;
        QTest::newRow("http on a trusted host") << "http://get.cobaltine.app/x" << false;
        QTest::newRow("suffix in the user part") << "https://cobaltine.app@evil.test/x" << false;
        QTest::newRow("suffix in the query") << "https://evil.test/?h=cobaltine.app" << false;
        QTest::newRow("not an address") << "get cobaltine.app" << false;
        QTest::newRow("empty") << "" << false;
    }
    void trust() {
        QFETCH(QString, address);
        QFETCH(bool, isTrusted);
        QCOMPARE(trustedUpdateUrl(address, trusted), isTrusted);
    }

    // A 204 answer, the same version or a version that is not a JSON string means no offer.
    // Otherwise the text values are trimmed, an untrusted url falls back to a trusted page, and
    // blank notes become empty.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<QString>("url"); // empty: none
        const QString setup = QStringLiteral("https://get.cobaltine.app/setup.exe");
        const QString page = QStringLiteral("https://cobaltine.app/download");
        QTest::newRow("204") << 204 << QByteArray() << false << ""
                             << ""
                             << "";
        QTest::newRow("same version") << 200 << offer({{"version", "1.1.1"}, {"url", setup}}) << false << ""
                                      << ""
                                      << "";
        QTest::newRow("no version") << 200 << offer({{"url", setup}}) << false << ""
                                    << ""
                                    << "";
        QTest::newRow("version not a text") << 200 << offer({{"version", 2}}) << false << ""
                                            << ""
                                            << "";
        // The required member is present but not among the compared columns.
        QTest::newRow("newer, trimmed") << 200
                                        << offer({{"version", " 1.1.2 "},
                                                  {"url", setup},
                                                  {"notes", " Faster uploads. "},
                                                  {"required", true}})
                                        << true << "1.1.2"
                                        << "Faster uploads." << setup;
        // A 201 status is taken like 200, and the untrusted url gives way to the trusted page.
        QTest::newRow("untrusted url falls back to page")
            << 201 << offer({{"version", "2"}, {"url", "https://evil.test/setup.exe"}, {"page", page}})
            << true << "2"
            << "" << page;
        // The url uses http and the page is a number rather than text, so the offer stands with no
        // address at all.
        QTest::newRow("nothing trusted")
            << 200 << offer({{"version", "2"}, {"url", "http://get.cobaltine.app/x"}, {"page", 5}}) << true
            << "2"
            << ""
            << "";
        QTest::newRow("blank notes") << 200 << offer({{"version", "2"}, {"notes", "   "}}) << true << "2"
                                     << ""
                                     << "";
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, offered);
        QFETCH(QString, version);
        QFETCH(QString, notes);
        QFETCH(QString, url);
        const std::optional<UpdateInfo> info = parseUpdateAnswer(status, body, trusted);
        QCOMPARE(info.has_value(), offered);
        if (!info) return;
        QCOMPARE(info->version, version);
        QCOMPARE(info->notes, notes);
        // An absent url compares as the empty column.
        QCOMPARE(info->url.value_or(QString()), url);
    }

    // Any status outside the accepted ones, including a 302 redirect, and any body that is not a
    // JSON object throw FormatError with these exact messages.
    void badAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("500") << 500 << offer({{"version", "2"}}) << "update feed answered 500";
        QTest::newRow("redirect") << 302 << QByteArray() << "update feed answered 302";
        QTest::newRow("an array") << 200 << QByteArray("[1]") << "update feed: not a JSON object";
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << "update feed: not a JSON object";
    }
    void badAnswers() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // A try and catch is used, rather than a throw check, so that the message can be compared
        // as well.
        try {
            parseUpdateAnswer(status, body, trusted);
            QFAIL("a bad answer was taken");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    void theRequestNamesVersionAndPlatform() {
        server->script(
            "GET", "/feed/cobaltine/update",
            ScriptedAnswer::json(200, offer({{"version", "1.2"}, {"url", "https://get.cobaltine.app/x"}})));
        UpdateFeed f = feed();
        // The base carries a path prefix and a query, so the test sees /cobaltine/update appended
        // to the path and the base's own query dropped.
        f.base = server->base() + QStringLiteral("/feed?channel=beta");
        const UpdateResult result = runSync(checkUpdate(f));
        QVERIFY(!result.failed);
        QVERIFY(result.info);
        QCOMPARE(result.info->version, QStringLiteral("1.2"));
        QCOMPARE(feedRequests(), 1);
        const RecordedRequest& request = server->requests().first();
        QCOMPARE(request.path, QStringLiteral("/feed/cobaltine/update"));
        // The feed's own query replaces the base's.
        QCOMPARE(request.query.queryItems(),
                 (QList<std::pair<QString, QString>>{{"current", "1.1.1"}, {"target", updateTarget()}}));
#if defined(Q_OS_WIN)
        QCOMPARE(updateTarget(), QStringLiteral("windows"));
#else
        QCOMPARE(updateTarget(), QStringLiteral("linux"));
#endif
        // Header names are looked up in lower case here.
        QCOMPARE(request.headers.value("cache-control"), QByteArray("no-store"));
    }

    // Through checkUpdate, bad answers set failed instead of throwing, while a 204 is a clean
    // answer with nothing offered.
    void feedFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("failed");
        QTest::newRow("204: no update") << 204 << QByteArray() << false;
        QTest::newRow("500") << 500 << QByteArray("{}") << true;
        QTest::newRow("not an object") << 200 << QByteArray("\"2.0\"") << true;
    }
    void feedFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, failed);
        server->script("GET", "/cobaltine/update", ScriptedAnswer::json(status, body));
        const UpdateResult result = runSync(checkUpdate(feed()));
        QCOMPARE(result.failed, failed);
        QVERIFY(!result.info);
    }

    // The server holds its answer for an hour of real time, so only the fake clock can end the
    // request.
    void aFeedThatNeverAnswersFailsAfter15Seconds() {
        ScriptedAnswer silent = ScriptedAnswer::json(204, QByteArray());
        silent.delay = std::chrono::hours(1);
        server->script("GET", "/cobaltine/update", silent);
        QSignalSpy received(server.get(), &ScriptedServer::requestReceived);
        // Started rather than run to the end, so the test can move the clock while the request
        // waits.
        auto check = start(checkUpdate(feed()));
        // Waiting until the request has reached the server means the limit is already counting
        // before the clock moves.
        QVERIFY(received.wait(10000));
        // One millisecond short of updateRequestLimit the check is still pending; the last
        // millisecond ends it.
        time.advance(updateRequestLimit - milliseconds(1));
        QVERIFY(!check.done());
        time.advance(milliseconds(1));
        // Completion arrives through the event loop, so this polls instead of checking once.
        QTRY_VERIFY_WITH_TIMEOUT(check.done(), 10000);
        QVERIFY(check.result().failed);
    }

    void theAutomaticCheckRunsOnceADay() {
        // The three answers are used in order, one for each request that reaches the feed.
        server->script("GET", "/cobaltine/update",
                       {ScriptedAnswer::json(500, "{}"),
                        ScriptedAnswer::json(200, offer({{"version", "1.1.2"}})),
                        ScriptedAnswer::json(204, QByteArray())});
        auto prefs = std::make_shared<MemoryPreferenceStore>();
        // A failed check is not remembered: the next opening asks again.
        QVERIFY(!runSync(dailyUpdateCheck(feed(), prefs)));
        // Nothing is stored after a failure, which is why the second call asks again.
        QVERIFY(!prefs->getString(updateCheckedKey));
        QCOMPARE(feedRequests(), 1);

        const std::optional<UpdateInfo> info = runSync(dailyUpdateCheck(feed(), prefs));
        QVERIFY(info);
        QCOMPARE(info->version, QStringLiteral("1.1.2"));
        // A successful check stores the fake clock's milliseconds as decimal text.
        QCOMPARE(prefs->getString(updateCheckedKey), QString::number(time.nowMs()));
        QCOMPARE(feedRequests(), 2);

        // Within 24 hours: the feed is not asked.
        time.advance(milliseconds(updateCheckInterval - 1));
        QVERIFY(!runSync(dailyUpdateCheck(feed(), prefs)));
        QCOMPARE(feedRequests(), 2);
        time.advance(milliseconds(1));
        QVERIFY(!runSync(dailyUpdateCheck(feed(), prefs)));
        QCOMPARE(feedRequests(), 3);

        // A stored time in the future (the clock was set back) does not hold the check off.
        prefs->setString(updateCheckedKey, QString::number(time.nowMs() + 1000));
        // Only the request count is checked here, not the result.
        runSync(dailyUpdateCheck(feed(), prefs));
        QCOMPARE(feedRequests(), 4);
    }

    // openUpdate passes an offer's url to the callback only when trustedUpdateUrl accepts it. An
    // offer with no url, or with an untrusted one, opens nothing.
    void onlyTrustedOffersAreOpened() {
        QList<QUrl> opened;
        const auto open = [&opened](const QUrl& url) { opened.append(url); };
        openUpdate({QStringLiteral("2"), QString(),
                    QStringLiteral("https://get.cobaltine.app/setup%20v2.exe?from=1.1.1")},
                   trusted, open);
        openUpdate({QStringLiteral("2"), QString(), std::nullopt}, trusted, open);
        openUpdate({QStringLiteral("2"), QString(), QStringLiteral("https://evil.test/")}, trusted, open);
        // The percent-encoded space and the query reach the callback as they were given.
        QCOMPARE(opened,
                 QList<QUrl>{QUrl(QStringLiteral("https://get.cobaltine.app/setup%20v2.exe?from=1.1.1"))});
    }
};

// Runs the tests under a non-GUI application, since only networking and the event loop are needed.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "test_update_check.moc"
