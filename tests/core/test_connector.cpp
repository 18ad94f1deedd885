// The connector against loopback servers: typed addresses, identity probes, the key directory,
// trust on first use, the address pick with its https preference, and the start-up re-pick.
#include "app_state.h"
#include "cloud_key.h"
#include "connect.h"
#include "fake_time.h"
#include "platform/device_info.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "settings.h"
#include "test_cloud.h"
#include "test_env.h"
#include "vesp_transfer/transfer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;
using std::chrono::minutes;

namespace {

// The failure pickAddress gives when no address proves the identity.
const QString noAnswer = QStringLiteral(
    "Your cloud did not answer at any of its addresses. If you are away from home, the owner needs to give "
    "it an "
    "internet address (Administration → Network → Cloudflare Tunnel). Is the server switched on?");

// What a task that runs on its own came to.
template <typename T> struct Outcome {
    // False when the task had not ended. Then value is empty and failure is empty too.
    bool done = false;
    // Set only when the task returned normally.
    std::optional<T> value;
    QString failure;     // the message of an error
    QString failureKind; // "connect", "format" or "other"
};

// The task's outcome once it ended, its failure sorted by kind.
template <typename T> Outcome<T> outcomeOf(Started<T>& started) {
    Outcome<T> out;
    out.done = started.done();
    if (!out.done) return out;
    try {
        // result() rethrows the task's exception, which the handlers below sort by kind.
        out.value.emplace(started.result());
    } catch (const ConnectError& e) {
        out.failure = e.message();
        out.failureKind = QStringLiteral("connect");
    } catch (const FormatError& e) {
        out.failure = e.message();
        out.failureKind = QStringLiteral("format");
    } catch (const std::exception& e) {
        out.failure = QString::fromUtf8(e.what());
        out.failureKind = QStringLiteral("other");
    }
    return out;
}

// Runs the task to its end.
template <typename T> Outcome<T> finished(QCoro::Task<T> task) {
    Started<T> started = start(std::move(task));
    // Waits up to 10000 ms of real time. After that, done stays false and failure reads "still
    // running", which tests that check failure.isEmpty() will show.
    if (started.wait(10000)) return outcomeOf(started);
    Outcome<T> out;
    out.failure = QStringLiteral("still running");
    return out;
}

// Builds the compact directory record {"pub": ..., "addrs": [...]}.
QByteArray directoryRecord(const QString& pub, const QStringList& addrs) {
    return QJsonDocument(QJsonObject{{QStringLiteral("pub"), pub},
                                     {QStringLiteral("addrs"), QJsonArray::fromStringList(addrs)}})
        .toJson(QJsonDocument::Compact);
}

QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The nonce query item, or an empty string if the request has none.
QString nonceOf(const RecordedRequest& request) {
    return request.query.queryItemValue(QStringLiteral("nonce"));
}

} // namespace

class ConnectorTest : public QObject {
    Q_OBJECT

    const TestIdentity cloud = TestIdentity::fromByte('\x01');
    // A second identity with its own key, for cases where a server proves itself as the wrong
    // cloud.
    const TestIdentity stranger = TestIdentity::fromByte('\x02');
    // All three are built anew in init() for every test function.
    std::unique_ptr<FakeTimeSource> time;
    std::unique_ptr<ScriptedServer> directory;
    std::unique_ptr<Connector> connector;

    // The profile starts with only the key, the public key and the addresses. current is unset and
    // productName is at its default.
    ProfilePtr profileOf(const TestIdentity& identity, const QStringList& addresses) {
        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = identity.cloudKey();
        profile->publicKey = identity.publicKeyBase64();
        profile->addresses = addresses;
        return profile;
    }

    // Scripts the directory to answer GET /api/directory/<key> with this identity's record.
    void list(const TestIdentity& identity, const QStringList& addresses) {
        directory->script("GET", QStringLiteral("/api/directory/") + identity.cloudKey(),
                          ScriptedAnswer::json(200, directoryRecord(identity.publicKeyBase64(), addresses)));
    }

    // Lets the event loop run until the time source is asked for this delay.
    bool waitForTimer(milliseconds delay) {
        // Polls the event loop for up to 5 s of real time until the fake time source has been
        // asked for this delay. Only then is the timer known to be running, so advancing time can
        // fire it.
        return QTest::qWaitFor([&] { return time->requested().contains(delay); }, 5000);
    }

private slots:
    // Runs once before the first test function.
    void initTestCase() { trustTestCa(); }

    void init() {
        time = std::make_unique<FakeTimeSource>();
        directory = std::make_unique<ScriptedServer>();
        // The connector gets the directory's base, a 1500 ms grace for plain addresses, and the
        // fake clock, so every time limit moves only when the test advances time.
        connector = std::make_unique<Connector>(directory->base(), milliseconds(1500), *time);
    }

    // Requests still waiting reach their time limits, so no probe outlives its test.
    void cleanup() {
        // One minute is more than every limit used here: 8000, 6000 and 4000 ms, and the 1500 ms
        // grace.
        time->advance(minutes(1));
        QCoreApplication::processEvents();
    }

    // Typed addresses.

    void baseFromAddress_data() {
        QTest::addColumn<QString>("typed");
        // An empty base means baseFromAddress returns no value.
        QTest::addColumn<QString>("base"); // empty: none
        QTest::newRow("address and port") << "192.168.1.20:8080"
                                          << "http://192.168.1.20:8080";
        // The scheme and host are lower-cased, the default port 443 is dropped, and the path and
        // query are dropped.
        QTest::newRow("default port, path and query dropped") << "HTTPS://NAS.LAN:443/path?x=1"
                                                              << "https://nas.lan";
        QTest::newRow("http default port") << "http://nas.lan:80"
                                           << "http://nas.lan";
        // With no scheme, http is assumed, and the bracketed IPv6 literal keeps its port 8080.
        QTest::newRow("IPv6 literal") << "[fd00::5]:8080"
                                      << "http://[fd00::5]:8080";
        // Blanks are trimmed and the user and fragment dropped, while the non-default port 8443 is
        // kept.
        QTest::newRow("surrounding blanks, user, fragment") << "  https://me@cloud.example.org:8443/#top \n"
                                                            << "https://cloud.example.org:8443";
        QTest::newRow("other scheme") << "ftp://nas.lan"
                                      << "";
        QTest::newRow("inner space") << "nas .lan"
                                     << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank") << "   "
                               << "";
        QTest::newRow("no host") << "http://"
                                 << "";
        // The port must be all digits.
        QTest::newRow("bad port") << "nas.lan:80x"
                                  << "";
        // Hosts with non-ASCII letters or underscores are refused.
        QTest::newRow("host outside ASCII") << QString::fromUtf8("http://bücher.lan") << "";
        QTest::newRow("underscore in host") << "http://my_nas.lan"
                                            << "";
    }
    void baseFromAddress() {
        QFETCH(QString, typed);
        QFETCH(QString, base);
        QCOMPARE(cobaltine::baseFromAddress(typed).value_or(QString()), base);
    }

    void isHomeAddress_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("home");
        QTest::newRow("single label") << "http://nas" << true;
        QTest::newRow(".lan") << "http://nas.lan" << true;
        QTest::newRow(".local") << "http://NAS.Local:8080" << true;
        QTest::newRow(".home.arpa") << "https://cloud.home.arpa" << true;
        QTest::newRow("localhost") << "http://localhost:8080" << true;
        QTest::newRow("public name") << "https://cloud.example.org" << false;
        QTest::newRow("loopback") << "http://127.8.0.1" << true;
        QTest::newRow("link-local") << "http://169.254.3.4" << true;
        QTest::newRow("10/8") << "http://10.1.2.3" << true;
        QTest::newRow("172.16/12 low") << "http://172.16.0.1" << true;
        QTest::newRow("172.16/12 high") << "http://172.31.255.1" << true;
        QTest::newRow("above 172.16/12") << "http://172.32.0.1" << false;
        QTest::newRow("192.168/16") << "http://192.168.1.20:8080" << true;
        QTest::newRow("shared address space") << "http://100.100.1.1" << true;
        QTest::newRow("above shared address space") << "http://100.128.0.1" << false;
        QTest::newRow("below shared address space") << "http://100.63.0.1" << false;
        QTest::newRow("public IPv4") << "http://203.0.113.7" << false;
        QTest::newRow("IPv6 loopback") << "http://[::1]:8080" << true;
        // fe80::/10 is link-local, and fc00::/7 covers both fc and fd prefixes.
        QTest::newRow("IPv6 link-local") << "http://[fe80::1]" << true;
        QTest::newRow("IPv6 unique local") << "http://[fd12::1]" << true;
        QTest::newRow("IPv6 unique local fc") << "http://[fc00::1]" << true;
        // Any IPv6 address outside those ranges counts as not home.
        QTest::newRow("public IPv6") << "http://[2001:db8::1]" << false;
    }
    void isHomeAddress() {
        QFETCH(QString, address);
        QFETCH(bool, home);
        QCOMPARE(cobaltine::isHomeAddress(address), home);
    }

    // Identity probes.

    void probe_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("proved");
        QTest::newRow("proves over http") << "plain" << true;
        QTest::newRow("proves over https with a trusted certificate") << "https" << true;
        QTest::newRow("certificate the platform does not trust") << "untrusted" << false;
        QTest::newRow("valid signature by another key") << "stranger" << false;
        // A signature by the right key over a nonce other than the one the probe sent.
        QTest::newRow("signature over another nonce") << "forged" << false;
        QTest::newRow("error status") << "500" << false;
        QTest::newRow("not JSON") << "html" << false;
        QTest::newRow("connection refused") << "refused" << false;
        QTest::newRow("closed without an answer") << "closed" << false;
        // A relay that redirects to the real cloud. The proof does not count, because it must come
        // from the probed address itself.
        QTest::newRow("redirect to the cloud") << "redirect" << false;
        QTest::newRow("endless answer") << "endless" << false;
    }
    void probe() {
        QFETCH(QString, server);
        QFETCH(bool, proved);
        const auto transport = server == QStringLiteral("https")       ? FakeCloud::Transport::Https
                               : server == QStringLiteral("untrusted") ? FakeCloud::Transport::UntrustedHttps
                                                                       : FakeCloud::Transport::Plain;
        // For "stranger", the server proves the stranger's identity while the profile expects the
        // cloud's.
        FakeCloud fake(server == QStringLiteral("stranger") ? stranger : cloud, QHostAddress::LocalHost,
                       transport);
        fake.productName = QStringLiteral("Home Cloud");
        fake.forgeSignature = server == QStringLiteral("forged");
        if (server == QStringLiteral("500")) fake.status = 500;
        if (server == QStringLiteral("html"))
            fake.server().setHandler(
                [](const RecordedRequest&) { return ScriptedAnswer::json(200, "<html/>", "text/html"); });
        if (server == QStringLiteral("closed"))
            fake.server().setHandler([](const RecordedRequest&) { return ScriptedAnswer::closing(); });
        if (server == QStringLiteral("endless"))
            fake.server().setHandler([](const RecordedRequest&) {
                ScriptedAnswer endless = ScriptedAnswer::json(200, "{");
                endless.fill = -1;
                return endless;
            });
        // The proof must come from the address itself.
        ScriptedServer relay;
        relay.setHandler([&fake](const RecordedRequest& request) {
            return ScriptedAnswer::redirect(
                302, (fake.base() + request.path + QStringLiteral("?nonce=") + nonceOf(request)).toLatin1());
        });
        const QString address = server == QStringLiteral("refused")    ? refusingAddress()
                                : server == QStringLiteral("redirect") ? relay.base()
                                                                       : fake.base();

        // The profile expects the cloud's identity at this one address.
        const ProfilePtr profile = profileOf(cloud, {address});
        const Outcome<bool> outcome = finished(connector->probe(address, profile));
        // probe never throws here: every failure comes back as false, not as an error.
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
        QCOMPARE(*outcome.value, proved);
        if (server == QStringLiteral("redirect")) QCOMPARE(fake.identityRequests(), 0);
        // The reader stops after a bounded amount, so the server sends well under 64 MiB rather
        // than streaming without end.
        if (server == QStringLiteral("endless"))
            QVERIFY2(fake.server().fillSent() < 64 * 1024 * 1024,
                     qPrintable(QString::number(fake.server().fillSent())));
        // Only a proof may rename the product.
        QCOMPARE(profile->productName, proved ? QStringLiteral("Home Cloud") : QStringLiteral("Cobaltine"));
    }

    void timeLimits_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("limitMs");
        QTest::addColumn<QString>("failure");
        QTest::newRow("directory lookup")
            << "lookup" << 8000
            << "The app could not reach 127.0.0.1 to look up the key. Check the "
               "internet connection, or enter the address instead.";
        // The failure names the address in place of %1.
        QTest::newRow("first use")
            << "first use" << 6000
            << "Nothing answered at %1. This is a home address: it only works on the same "
               "home network as your cloud (or its private VPN). To connect from anywhere, "
               "enter your Cloud key instead.";
        // An empty failure means the probe ends as false, not with an error.
        QTest::newRow("probe") << "probe" << 4000 << "";
    }
    void timeLimits() {
        QFETCH(QString, operation);
        QFETCH(int, limitMs);
        QFETCH(QString, failure);
        // Both servers answer only after the test has ended.
        FakeCloud slow(cloud);
        // Ten minutes is far beyond every limit, so only the limit can end the task.
        slow.delay = minutes(10);
        ScriptedAnswer late = ScriptedAnswer::json(404, "{}");
        late.delay = minutes(10);
        directory->setHandler([late](const RecordedRequest&) { return late; });

        std::optional<Started<bool>> running;
        if (operation == QStringLiteral("lookup")) {
            // The coroutines take their inputs as parameters and capture nothing, so their state
            // lives in the coroutine frame and does not depend on this scope. bool() lets all
            // three operations fit Started<bool>.
            auto task = [](Connector* c, QString key) -> QCoro::Task<bool> {
                co_return bool(co_await c->lookup(key));
            };
            running = start(task(connector.get(), cloud.cloudKey()));
        } else if (operation == QStringLiteral("first use")) {
            auto task = [](Connector* c, QString address) -> QCoro::Task<bool> {
                co_return bool(co_await c->_trustOnFirstUse(address));
            };
            running = start(task(connector.get(), slow.base()));
        } else {
            running = start(connector->probe(slow.base(), profileOf(cloud, {slow.base()})));
        }
        // Waits until the request has actually reached a server before waiting for the timer.
        QVERIFY(
            QTest::qWaitFor([&] { return !directory->requests().isEmpty() || slow.identityRequests() > 0; }));
        QVERIFY(waitForTimer(milliseconds(limitMs)));

        // The limit covers the whole exchange: an answer that has not begun by then is given up.
        time->advance(milliseconds(limitMs - 1));
        QCoreApplication::processEvents();
        QVERIFY(!running->done());
        time->advance(milliseconds(1));
        QTRY_VERIFY(running->done());
        const Outcome<bool> outcome = outcomeOf(*running);
        if (failure.isEmpty()) {
            // A probe that runs out of time yields false.
            QCOMPARE(outcome.value, std::optional<bool>(false));
        } else {
            QCOMPARE(outcome.failureKind, QStringLiteral("connect"));
            QCOMPARE(outcome.failure,
                     failure.contains(QStringLiteral("%1")) ? failure.arg(slow.base()) : failure);
        }
    }

    // Choosing an address.

    void httpsWinsOverAnEarlierPlainProof() {
        // plain proves at once, while secure holds its https answer. The plain proof starts the
        // 1500 ms grace instead of ending the pick.
        FakeCloud plain(cloud, QHostAddress::LocalHost);
        FakeCloud secure(cloud, QHostAddress(QStringLiteral("127.0.0.2")), FakeCloud::Transport::Https);
        secure.holdAnswers();
        const ProfilePtr profile = profileOf(cloud, {plain.base(), secure.base()});

        auto running = start(connector->pickAddress(profile));
        // The plain address proved itself first and started the grace; the https proof comes later.
        QVERIFY(waitForTimer(milliseconds(1500)));
        QVERIFY(!running.done());
        secure.releaseAnswers();
        QTRY_VERIFY(running.done());
        const auto outcome = outcomeOf(running);
        // Releasing the https answer inside the grace, with no fake time passed, makes https win
        // even though plain proved first.
        QCOMPARE(outcome.value, secure.base());
        QCOMPARE(profile->current, secure.base());
    }

    void plainWinsAfterTheGraceWhenHttpsIsSilent() {
        FakeCloud plain(cloud, QHostAddress::LocalHost);
        FakeCloud secure(cloud, QHostAddress(QStringLiteral("127.0.0.2")), FakeCloud::Transport::Https);
        // The https server answers only after ten minutes, so only the grace can decide the pick.
        secure.delay = minutes(10);
        const ProfilePtr profile = profileOf(cloud, {secure.base(), plain.base()});

        auto running = start(connector->pickAddress(profile));
        QVERIFY(waitForTimer(milliseconds(1500)));
        // At 1499 ms the pick is still open and current is still unset. The last millisecond hands
        // the pick to plain, even though secure was listed first.
        time->advance(milliseconds(1499));
        QCoreApplication::processEvents();
        QVERIFY(!running.done());
        QVERIFY(!profile->current);
        time->advance(milliseconds(1));
        QTRY_VERIFY(running.done());
        const auto outcome = outcomeOf(running);
        QCOMPARE(outcome.value, plain.base());
        QCOMPARE(profile->current, plain.base());
    }

    void plainWinsAsSoonAsEveryProbeHasEnded() {
        FakeCloud plain(cloud, QHostAddress::LocalHost);
        // The https address refuses at once, so no probe is left running and the grace is not
        // waited out.
        const ProfilePtr profile = profileOf(cloud, {refusingAddress(QStringLiteral("https")), plain.base()});
        // No time passes: the refused https probe ends the wait.
        const Outcome<QString> outcome = finished(connector->pickAddress(profile));
        QCOMPARE(outcome.value, plain.base());
        QCOMPARE(profile->current, plain.base());
    }

    // slow is listed first but answers only after ten minutes. With no https address, the first
    // proof wins at once.
    void allPlainTakesTheFirstProofAtOnce() {
        FakeCloud slow(cloud, QHostAddress::LocalHost);
        slow.delay = minutes(10);
        FakeCloud quick(cloud, QHostAddress(QStringLiteral("127.0.0.2")));
        const ProfilePtr profile = profileOf(cloud, {slow.base(), quick.base()});
        const Outcome<QString> outcome = finished(connector->pickAddress(profile));
        QCOMPARE(outcome.value, quick.base());
        // No grace timer was requested at all.
        QVERIFY(!time->requested().contains(milliseconds(1500)));
    }

    void pickEndsAtTheFirstQualifyingProof() {
        FakeCloud slow(cloud, QHostAddress::LocalHost, FakeCloud::Transport::Https);
        slow.holdAnswers();
        FakeCloud stranger2(stranger, QHostAddress(QStringLiteral("127.0.0.2")), FakeCloud::Transport::Https);
        FakeCloud secure(cloud, QHostAddress(QStringLiteral("127.0.0.2")), FakeCloud::Transport::Https);
        secure.productName = QStringLiteral("First");
        FakeCloud late(cloud, QHostAddress::LocalHost, FakeCloud::Transport::Https);
        late.holdAnswers();
        late.productName = QStringLiteral("Late");
        const QString refused = refusingAddress();
        // Only secure both proves the cloud's key and uses https. The pick ends there without
        // waiting for the two held servers.
        const ProfilePtr profile =
            profileOf(cloud, {slow.base(), refused, stranger2.base(), late.base(), secure.base()});

        const Outcome<QString> outcome = finished(connector->pickAddress(profile));
        QCOMPARE(outcome.value, secure.base());
        QCOMPARE(profile->productName, QStringLiteral("First"));

        // A proof after the choice renames the product and changes nothing else.
        late.releaseAnswers();
        // The late proof still arrives after the pick returned.
        QTRY_COMPARE(profile->productName, QStringLiteral("Late"));
        QCOMPARE(profile->current, secure.base());

        // Every probe asked with its own nonce.
        QTRY_COMPARE(slow.identityRequests(), 1);
        QSet<QString> nonces;
        // refused has no server and records nothing. Four distinct, non-empty nonces show each
        // probe made its own.
        for (FakeCloud* fake : {&slow, &stranger2, &secure, &late})
            nonces.insert(nonceOf(fake->server().requests().value(0)));
        QCOMPARE(nonces.size(), 4);
        QVERIFY(!nonces.contains(QString()));
    }

    void pickFailures() {
        FakeCloud stranger2(stranger);
        // None of the three proves the cloud: two addresses refuse and the third proves the
        // stranger.
        const ProfilePtr profile =
            profileOf(cloud, {refusingAddress(), stranger2.base(), refusingAddress("https")});
        // Set beforehand to check that a failed pick does not clear or change current.
        profile->current = stranger2.base();
        const Outcome<QString> none = finished(connector->pickAddress(profile));
        QCOMPARE(none.failureKind, QStringLiteral("connect"));
        QCOMPARE(none.failure, noAnswer);
        QCOMPARE(profile->current, stranger2.base()); // left as it was

        const Outcome<QString> empty = finished(connector->pickAddress(profileOf(cloud, {})));
        QCOMPARE(empty.failure, QStringLiteral("This cloud has no addresses yet."));
    }

    // By Cloud key.

    void resolveListedKey() {
        FakeCloud home(cloud, QHostAddress::LocalHost);
        FakeCloud tunnel(cloud, QHostAddress(QStringLiteral("127.0.0.2")), FakeCloud::Transport::Https);
        list(cloud, {home.base(), tunnel.base()});
        QString typed = cloud.cloudKey().toLower();
        typed.replace(QLatin1Char('-'), QLatin1Char(' '));

        const Outcome<ProfilePtr> outcome = finished(connector->resolve(typed));
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
        const ProfilePtr profile = *outcome.value;
        QCOMPARE(profile->cloudKey, cloud.cloudKey());
        QCOMPARE(profile->publicKey, cloud.publicKeyBase64());
        QCOMPARE(profile->addresses, (QStringList{home.base(), tunnel.base()}));
        // The https tunnel is chosen over the plain home address, even though home is listed
        // first.
        QCOMPARE(profile->current, tunnel.base());
        // The fakes set no productName, and the proof gives the profile "Cobaltine Server".
        QCOMPARE(profile->productName, QStringLiteral("Cobaltine Server"));
        QCOMPARE(directory->requests().value(0).path, QStringLiteral("/api/directory/") + cloud.cloudKey());
    }

    void keyLookupFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // %1: the key
        const QString notOurs = QStringLiteral(
            "The directory returned a record that does not belong to this key; not connecting.");
        QTest::newRow("not listed") << 404 << QByteArray("{}") << "connect"
                                    << "No cloud is listed under %1. Check the key. At home you can enter "
                                       "the address shown on the server "
                                       "instead (for example 192.168.1.20:8080), or ask the owner to switch "
                                       "on \"Let apps find this cloud "
                                       "by its key\".";
        // The record's public key belongs to the stranger, so it does not match the key that was
        // looked up.
        QTest::newRow("record of another key")
            << 200 << directoryRecord(stranger.publicKeyBase64(), {QStringLiteral("http://127.0.0.1:1")})
            << "connect" << notOurs;
        // The "*" prefix makes pub invalid Base64, which gets the same refusal as a wrong key.
        QTest::newRow("key that is not Base64")
            << 200 << directoryRecord(QStringLiteral("*") + cloud.publicKeyBase64(), {}) << "connect"
            << notOurs;
        QTest::newRow("other status") << 503 << QByteArray() << "connect"
                                      << "The directory answered 503. Try again in a minute.";
        // Format failures are only checked for their kind, except the size limit, whose message is
        // fixed.
        QTest::newRow("not JSON") << 200 << QByteArray("<html/>") << "format"
                                  << "";
        const QString pub = QStringLiteral("pub"), addrs = QStringLiteral("addrs");
        QTest::newRow("no addrs") << 200 << jsonText({{pub, cloud.publicKeyBase64()}}) << "format"
                                  << "";
        QTest::newRow("addrs not texts")
            << 200 << jsonText({{pub, cloud.publicKeyBase64()}, {addrs, QJsonArray{1}}}) << "format"
            << "";
        QTest::newRow("pub not text") << 200 << jsonText({{pub, 5}, {addrs, QJsonArray{}}}) << "format"
                                      << "";
        // Where it leads lists this very key; the record must come from the directory asked.
        QTest::newRow("redirect") << 302 << QByteArray() << "connect"
                                  << "The directory answered 302. Try again in a minute.";
        QTest::newRow("record past the limit")
            << 200 << QByteArray(Connector::answerLimit + 1, ' ') << "format"
            << "The answer from 127.0.0.1 is larger than 64 KB; the app stopped reading it.";
    }
    void keyLookupFailures() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString path = QStringLiteral("/api/directory/") + cloud.cloudKey();
        // The redirect target serves a valid record for this very key. The lookup still fails with
        // the 302, so the redirect is not followed.
        if (status == 302) {
            ScriptedServer other;
            other.script(
                "GET", path,
                ScriptedAnswer::json(200, directoryRecord(cloud.publicKeyBase64(), {refusingAddress()})));
            directory->script("GET", path, ScriptedAnswer::redirect(302, (other.base() + path).toLatin1()));
        } else {
            directory->script("GET", path, ScriptedAnswer::json(status, body));
        }
        const Outcome<ProfilePtr> outcome = finished(connector->resolve(cloud.cloudKey()));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.failureKind, kind);
        if (!message.isEmpty())
            QCOMPARE(outcome.failure,
                     message.contains(QStringLiteral("%1")) ? message.arg(cloud.cloudKey()) : message);
    }

    void unreachableDirectoryIsNamed() {
        const QString refused = refusingAddress();
        // A connector whose directory address refuses connections.
        Connector offline(refused, milliseconds(1500), *time);
        const Outcome<ProfilePtr> outcome = finished(offline.resolve(cloud.cloudKey()));
        QCOMPARE(outcome.failure,
                 QStringLiteral("The app could not reach 127.0.0.1 to look up the key. Check the "
                                "internet connection, or enter the address instead."));
    }

    void twelveDigitAddressIsLookedUpAsAKey() {
        // Twelve digits read as a Cloud key before being read as an address, so the directory is
        // asked, and the unscripted path ends in the "not listed" failure.
        const Outcome<ProfilePtr> outcome = finished(connector->resolve(QStringLiteral("192.168.100.200")));
        QVERIFY(outcome.failure.startsWith(QStringLiteral("No cloud is listed under 1921-6810-0200.")));
        QCOMPARE(directory->requests().value(0).path, QStringLiteral("/api/directory/1921-6810-0200"));
    }

    // By address.

    void typedAddressIsTrustedOnFirstUse_data() {
        QTest::addColumn<QString>("directoryAnswer");
        QTest::addColumn<bool>("extraAddresses");
        // The three listed addresses are merged after the typed one, and the typed one is not
        // repeated.
        QTest::newRow("listed with two more addresses") << "listed" << true;
        QTest::newRow("not listed") << "404" << false;
        // A record under another public key adds no addresses, but first use still succeeds.
        QTest::newRow("listed under another key text") << "other key" << false;
        // A directory that refuses or sends unreadable text does not fail the connection. It only
        // adds no addresses.
        QTest::newRow("directory unreachable") << "unreachable" << false;
        QTest::newRow("directory answer unreadable") << "garbage" << false;
    }
    void typedAddressIsTrustedOnFirstUse() {
        QFETCH(QString, directoryAnswer);
        QFETCH(bool, extraAddresses);
        FakeCloud typed(cloud);
        typed.productName = QStringLiteral("Home Cloud");
        const QString vpn = QStringLiteral("http://10.8.0.2:8080");
        const QString tunnel = QStringLiteral("https://cloud.example.org");
        // The directory lists the typed address too; it is kept once, first.
        if (directoryAnswer == QStringLiteral("listed")) list(cloud, {vpn, typed.base(), tunnel});
        if (directoryAnswer == QStringLiteral("other key"))
            directory->script("GET", QStringLiteral("/api/directory/") + cloud.cloudKey(),
                              ScriptedAnswer::json(200, directoryRecord(stranger.publicKeyBase64(), {vpn})));
        if (directoryAnswer == QStringLiteral("garbage"))
            directory->script("GET", QStringLiteral("/api/directory/") + cloud.cloudKey(),
                              ScriptedAnswer::json(200, "["));
        if (directoryAnswer == QStringLiteral("unreachable"))
            connector = std::make_unique<Connector>(refusingAddress(), milliseconds(1500), *time);

        // Surrounding blanks and the path are dropped, leaving the typed base.
        const QString input = QStringLiteral(" 127.0.0.1:%1/ignored ").arg(typed.server().port());
        const Outcome<ProfilePtr> outcome = finished(connector->resolve(input));
        QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure));
        const ProfilePtr profile = *outcome.value;
        QCOMPARE(profile->cloudKey, cloud.cloudKey());
        QCOMPARE(profile->publicKey, cloud.publicKeyBase64());
        // The product name comes from the proof given at the typed address.
        QCOMPARE(profile->productName, QStringLiteral("Home Cloud"));
        QCOMPARE(profile->current, typed.base());
        const QStringList expected =
            extraAddresses ? QStringList{typed.base(), vpn, tunnel} : QStringList{typed.base()};
        QCOMPARE(profile->addresses, expected);
        // No pick: only the first-use request reached the server.
        QCOMPARE(typed.identityRequests(), 1);
    }

    void typedAddressFailures_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message"); // %1: the address
        QTest::newRow("signature does not verify")
            << "forged"
            << "connect"
            << "The server at %1 could not prove its identity; not connecting.";
        // The signature is valid for this server's key, but it names another cloud's key, so it
        // gets the same refusal as a forged signature.
        QTest::newRow("claims a Cloud key of another key")
            << "claims"
            << "connect"
            << "The server at %1 could not prove its identity; not connecting.";
        // A 404 from the identity endpoint gives the "not a Cobaltine Server" message.
        QTest::newRow("not a server of ours") << "404"
                                              << "connect"
                                              << "%1 is not a Cobaltine Server (or it needs updating).";
        QTest::newRow("nothing answers at a home address")
            << "refused"
            << "connect"
            << "Nothing answered at %1. This is a home address: it only works on the same home network as "
               "your "
               "cloud (or its private VPN). To connect from anywhere, enter your Cloud key instead.";
        QTest::newRow("not JSON") << "html"
                                  << "format"
                                  << "";
        QTest::newRow("member missing") << "no signature"
                                        << "format"
                                        << "";
        QTest::newRow("member of another type") << "numeric key"
                                                << "format"
                                                << "";
        // A redirect is treated like a server that does not answer the identity request, even when
        // its target would prove the cloud.
        QTest::newRow("redirect to a cloud that proves itself")
            << "redirect"
            << "connect"
            << "%1 is not a Cobaltine Server (or it needs updating).";
        QTest::newRow("answer past the limit")
            << "huge"
            << "format"
            << "The answer from 127.0.0.1 is larger than 64 KB; the app stopped reading it.";
    }
    void typedAddressFailures() {
        QFETCH(QString, server);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        FakeCloud fake(cloud);
        fake.forgeSignature = server == QStringLiteral("forged");
        // Replaces the fake's handler so every request gets status 200 with this body and content
        // type.
        auto answerWith = [&](QByteArray body,
                              const QByteArray& type = QByteArrayLiteral("application/json")) {
            fake.server().setHandler(
                [body, type](const RecordedRequest&) { return ScriptedAnswer::json(200, body, type); });
        };
        if (server == QStringLiteral("claims")) {
            // Signed properly by this server's own key, but naming another cloud.
            fake.server().setHandler([this](const RecordedRequest& request) {
                QJsonObject answer{
                    {QStringLiteral("cloud_id"), stranger.cloudKey()},
                    {QStringLiteral("public_key"), cloud.publicKeyBase64()},
                    {QStringLiteral("signature"),
                     QString::fromLatin1(
                         cloud.sign(challengeMessage(stranger.cloudKey(), nonceOf(request))).toBase64())}};
                return ScriptedAnswer::json(200, QJsonDocument(answer).toJson());
            });
        }
        if (server == QStringLiteral("404")) fake.status = 404;
        if (server == QStringLiteral("html")) answerWith("<html/>", "text/html");
        const QString cloudId = QStringLiteral("cloud_id"), publicKey = QStringLiteral("public_key");
        if (server == QStringLiteral("no signature"))
            answerWith(jsonText({{cloudId, cloud.cloudKey()}, {publicKey, cloud.publicKeyBase64()}}));
        if (server == QStringLiteral("numeric key"))
            answerWith(jsonText({{cloudId, cloud.cloudKey()},
                                 {publicKey, 7},
                                 {QStringLiteral("signature"), QStringLiteral("AA==")}}));
        if (server == QStringLiteral("huge")) answerWith(QByteArray(Connector::answerLimit + 1, ' '));
        ScriptedServer relay;
        relay.setHandler([&fake](const RecordedRequest& request) {
            return ScriptedAnswer::redirect(
                302, (fake.base() + request.path + QStringLiteral("?nonce=") + nonceOf(request)).toLatin1());
        });
        list(cloud, {QStringLiteral("http://10.8.0.2:8080")});
        const QString address = server == QStringLiteral("refused")    ? refusingAddress()
                                : server == QStringLiteral("redirect") ? relay.base()
                                                                       : fake.base();

        const Outcome<ProfilePtr> outcome = finished(connector->resolve(address));
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.failureKind, kind);
        if (!message.isEmpty())
            QCOMPARE(outcome.failure,
                     message.contains(QStringLiteral("%1")) ? message.arg(address) : message);
        QVERIFY(directory->requests().isEmpty());
        if (server == QStringLiteral("redirect")) QCOMPARE(fake.identityRequests(), 0);
    }

    // .invalid is a reserved name that never resolves, and it is not a home address, so the
    // message differs from the home one.
    void nothingAnswersAtAPublicName() {
        auto task = [](Connector* c) -> QCoro::Task<bool> {
            co_return bool(co_await c->_trustOnFirstUse(QStringLiteral("https://cloud.invalid")));
        };
        auto running = start(task(connector.get()));
        // Whether the name lookup fails first or the time limit passes, the same words follow.
        time->advance(Connector::firstUseLimit);
        QTRY_VERIFY(running.done());
        const auto outcome = outcomeOf(running);
        QCOMPARE(outcome.failure,
                 QStringLiteral("Nothing answered at https://cloud.invalid. Check the address and "
                                "that your cloud is switched on."));
    }

    void inputThatIsNeitherKeyNorAddress() {
        // An empty text, text with a space, and an ftp address are each neither a key nor a usable
        // address.
        for (const char* typed : {"", "my cloud", "ftp://nas.lan"}) {
            const Outcome<ProfilePtr> outcome = finished(connector->resolve(QString::fromLatin1(typed)));
            QCOMPARE(outcome.failure,
                     QStringLiteral("Enter a Cloud key such as K7QM-2XPA-9DTR, or your cloud's address."));
        }
    }

    // Wiring.

    void directoryBaseIsTheSettingUnlessOverridden() {
        // Saves the variable so it can be put back afterwards.
        const QByteArray saved = qgetenv(settings::directoryUrlEnv);
        qputenv(settings::directoryUrlEnv, "http://127.0.0.1:4711");
        QCOMPARE(settings::directoryBase(), QStringLiteral("http://127.0.0.1:4711"));
        qunsetenv(settings::directoryUrlEnv);
        // With the variable unset, the compiled-in directoryUrl is used.
        QCOMPARE(settings::directoryBase(), QString::fromLatin1(settings::directoryUrl));
        qputenv(settings::directoryUrlEnv, saved);

        TestEnvironment env;
        // An app built with a directory override passes it on to its connector, along with the
        // 1500 ms grace.
        AppState state(env.app(QStringLiteral("http://127.0.0.1:4711")));
        QCOMPARE(state.connector().directoryBase(), QStringLiteral("http://127.0.0.1:4711"));
        QCOMPARE(state.connector().plainGrace(), milliseconds(1500));
    }

    void startUpMovesToAnAnsweringAddressAndSavesIt() {
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName), {});
        MethodChannel::setHandler(QString::fromLatin1(Transfer::channelName), {});
        TestEnvironment env;
        FakeCloud up(cloud, QHostAddress(QStringLiteral("127.0.0.2")));
        const QString down = refusingAddress();
        // The saved profile points current at an address that refuses, while a second address
        // answers.
        CloudProfile saved = *profileOf(cloud, {down, up.base()});
        saved.current = down;
        // The profile is planted under "cloud_profile" before start, and the same key is read back
        // afterwards.
        env.preferences->setString(QStringLiteral("cloud_profile"),
                                   QString::fromUtf8(saved.toJson().toJson()));

        AppState state(env.app());
        runSync(state.start());
        QCOMPARE(state.profile()->current, up.base());
        // The API client follows the newly picked address.
        QCOMPARE(state.api()->base(), up.base());
        const auto stored = CloudProfile::fromJson(
            QJsonDocument::fromJson(env.preferences->getString(QStringLiteral("cloud_profile"))->toUtf8())
                .object());
        QVERIFY(stored);
        // The stored profile is rewritten with the new current and the product name from the
        // proof.
        QCOMPARE(stored->current, up.base());
        QCOMPARE(stored->productName, QStringLiteral("Cobaltine Server"));
    }
};

QTEST_GUILESS_MAIN(ConnectorTest)
#include "test_connector.moc"
