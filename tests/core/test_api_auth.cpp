// Sign-in endpoints against a scripted server: password and second factor, device codes, sign-out.
#include "api/api.h"
#include "connect.h"
#include "fake_time.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "test_cloud.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

QByteArray jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

ScriptedAnswer answer(int status, const QJsonObject& object) {
    return ScriptedAnswer::json(status, jsonText(object));
}

} // namespace

// Each slot gets a fresh connector, scripted server, profile and Api from init, so no token or
// recorded request carries over between tests.
class ApiAuthTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<ScriptedServer> server;
    ProfilePtr profile;
    std::unique_ptr<Api> api;

    // Requires that the server has recorded at least one request; last() on an empty list is
    // undefined.
    const RecordedRequest& last() const { return server->requests().last(); }

private slots:
    // QTest runs this before every test slot.
    void init() {
        connector = std::make_unique<Connector>(refusingAddress(), milliseconds(1500), time);
        server = std::make_unique<ScriptedServer>();
        profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile->addresses = {server->base()};
        // Starts without a token; "desktop" comes back as client_profile in the sign-in bodies.
        api = std::make_unique<Api>(profile, connector.get(), std::nullopt, QStringLiteral("desktop"));
    }

    // A token in the answer is both returned and kept by the Api. The body carries the members in
    // a fixed order and the password as typed, inner space included. With no token held, no
    // authorization header is sent.
    void passwordSignIn() {
        server->script("POST", "/api/v1/auth/login",
                       answer(200, {{QStringLiteral("token"), QStringLiteral("t1")}}));
        const LoginResult result = runSync(api->login(QStringLiteral("ann"), QStringLiteral("pa ss")));
        QCOMPARE(result.token, QStringLiteral("t1"));
        QVERIFY(!result.mfaToken);
        QCOMPARE(api->token(), QStringLiteral("t1"));
        QCOMPARE(last().body, QByteArray(R"({"login":"ann","password":"pa ss","client_profile":"desktop"})"));
        QVERIFY(!last().headers.contains("authorization"));
    }

    // An mfa_required answer yields only the ticket and leaves any earlier token in place. Only
    // the later mfa call replaces it.
    void secondFactor() {
        api->setToken(QStringLiteral("older"));
        server->script("POST", "/api/v1/auth/login",
                       answer(200, {{QStringLiteral("status"), QStringLiteral("mfa_required")},
                                    {QStringLiteral("mfa_token"), QStringLiteral("m1")}}));
        const LoginResult result = runSync(api->login(QStringLiteral("ann"), QStringLiteral("pw")));
        QCOMPARE(result.mfaToken, QStringLiteral("m1"));
        QVERIFY(!result.token);
        QCOMPARE(api->token(), QStringLiteral("older"));

        server->script("POST", "/api/v1/auth/mfa",
                       answer(200, {{QStringLiteral("token"), QStringLiteral("t2")}}));
        // The code is sent with all spaces removed: " 123 456 " becomes "123456".
        QCOMPARE(runSync(api->mfa(QStringLiteral("m1"), QStringLiteral(" 123 456 "))), QStringLiteral("t2"));
        QCOMPARE(last().body, QByteArray(R"({"mfa_token":"m1","code":"123456"})"));
        QCOMPARE(api->token(), QStringLiteral("t2"));
    }

    // A problem+json refusal turns its detail into the ApiError message, keeps the status, and
    // sets no token.
    void wrongPasswordIsAnApiError() {
        server->script(
            "POST", "/api/v1/auth/login",
            ScriptedAnswer::json(401, R"({"title":"Unauthorized","detail":"Wrong user name or password."})",
                                 "application/problem+json"));
        try {
            runSync(api->login(QStringLiteral("ann"), QStringLiteral("nope")));
            QFAIL("signed in with a wrong password");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 401);
            QCOMPARE(e.message(), QStringLiteral("Wrong user name or password."));
        }
        QVERIFY(!api->token());
    }

    // Each row is a 200 answer whose needed member is missing, of the wrong type, or unusable, and
    // each must fail with a FormatError.
    void successWithoutItsMember_data() {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("login without token") << "login" << QByteArray(R"({"status":"ok"})");
        QTest::newRow("login token not text") << "login" << QByteArray(R"({"token":5})");
        QTest::newRow("second factor required without ticket")
            << "login" << QByteArray(R"({"status":"mfa_required"})");
        QTest::newRow("login answer a list") << "login" << QByteArray(R"(["t"])");
        QTest::newRow("mfa without token") << "mfa" << QByteArray("{}");
        QTest::newRow("device start without user code")
            << "start"
            << QByteArray(R"({"device_code":"d","verification_url":"u","interval":5,"expires_in":60})");
        QTest::newRow("device start interval as text")
            << "start"
            << QByteArray(
                   R"({"device_code":"d","user_code":"c","verification_url":"u","interval":"5","expires_in":60})");
        QTest::newRow("device poll without token") << "poll" << QByteArray("{}");
        // A token goes into every later request's header as it is.
        QTest::newRow("login token empty") << "login" << QByteArray(R"({"token":""})");
        // Text that would end the header line and start another must not be taken as a token.
        QTest::newRow("login token with a header after CR LF")
            << "login" << QByteArray(R"({"token":"t\r\nX-Injected: 1"})");
        QTest::newRow("mfa token with a space") << "mfa" << QByteArray(R"({"token":"t 1"})");
        QTest::newRow("device poll token outside ASCII") << "poll" << QByteArray(R"({"token":"t\u00e9"})");
        // 1e308 is a JSON number that no integer can hold, so the interval is refused rather than
        // clamped.
        QTest::newRow("device start interval beyond any integer")
            << "start"
            << QByteArray(
                   R"({"device_code":"d","user_code":"c","verification_url":"u","interval":1e308,"expires_in":60})");
        QTest::newRow("device poll answer not JSON") << "poll" << QByteArray("<html/>");
    }
    void successWithoutItsMember() {
        QFETCH(QString, call);
        QFETCH(QByteArray, body);
        // Every request gets the same body, whatever path the call uses.
        server->setHandler([body](const RecordedRequest&) { return ScriptedAnswer::json(200, body); });
        if (call == QStringLiteral("login"))
            QVERIFY_THROWS_EXCEPTION(FormatError,
                                     runSync(api->login(QStringLiteral("a"), QStringLiteral("b"))));
        else if (call == QStringLiteral("mfa"))
            QVERIFY_THROWS_EXCEPTION(FormatError,
                                     runSync(api->mfa(QStringLiteral("m"), QStringLiteral("1"))));
        else if (call == QStringLiteral("start"))
            QVERIFY_THROWS_EXCEPTION(FormatError, runSync(api->deviceStart(QStringLiteral("Windows PC"))));
        else
            QVERIFY_THROWS_EXCEPTION(FormatError, runSync(api->devicePoll(QStringLiteral("d"))));
        // No failing row leaves a token behind, not even the login rows whose answer named one.
        QVERIFY(!api->token());
    }

    // A 307 to another origin is not followed: the call fails with the redirect's status, and the
    // other server never sees the password.
    void signInIsNotRedirectedElsewhere() {
        ScriptedServer elsewhere;
        server->script("POST", "/api/v1/auth/login",
                       ScriptedAnswer::redirect(307, (elsewhere.base() + "/api/v1/auth/login").toLatin1()));
        try {
            runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
            QFAIL("signed in through another origin");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 307);
        }
        QVERIFY(elsewhere.requests().isEmpty());
        QVERIFY(!api->token());
    }

    // Fractional numbers are cut toward zero: an interval of 5.9 becomes 5 and an expiry of 600.99
    // becomes 600.
    void deviceStart() {
        server->script("POST", "/api/v1/auth/device/start",
                       ScriptedAnswer::json(200, R"({"device_code":"dev-1","user_code":"WDJB-MJHT",)"
                                                 R"("verification_url":"https://cloud.example.org/link",)"
                                                 R"("interval":5.9,"expires_in":600.99})"));
        const DeviceCode code = runSync(api->deviceStart(QStringLiteral("Windows PC")));
        // The device name follows the client profile in the request body.
        QCOMPARE(last().body, QByteArray(R"({"client_profile":"desktop","device_name":"Windows PC"})"));
        QCOMPARE(code.deviceCode, QStringLiteral("dev-1"));
        QCOMPARE(code.userCode, QStringLiteral("WDJB-MJHT"));
        QCOMPARE(code.verificationUrl, QStringLiteral("https://cloud.example.org/link"));
        QCOMPARE(code.interval, 5);
        QCOMPARE(code.expiresIn, 600);
    }

    // 202 and 429 both count as still pending, so the 429 "slow down" text is never parsed. 200
    // yields the token. Other statuses end the sign-in with the server's detail, or "Sign-in
    // failed." when there is none.
    void devicePoll_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token");   // empty: none
        QTest::addColumn<QString>("failure"); // empty: no error
        QTest::newRow("pending") << 202 << QByteArray(R"({"status":"pending"})") << ""
                                 << "";
        QTest::newRow("too fast, body not read") << 429 << QByteArray("slow down") << ""
                                                 << "";
        QTest::newRow("approved") << 200 << QByteArray(R"({"token":"t9"})") << "t9"
                                  << "";
        QTest::newRow("expired with detail") << 410 << QByteArray(R"({"detail":"The code expired."})") << ""
                                             << "The code expired.";
        QTest::newRow("denied without detail") << 400 << QByteArray(R"({"title":"Denied"})") << ""
                                               << "Sign-in failed.";
    }
    void devicePoll() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        QFETCH(QString, failure);
        // A token set beforehand shows whether a poll replaced it; only the approved row may.
        api->setToken(QStringLiteral("before"));
        server->script("POST", "/api/v1/auth/device/poll", ScriptedAnswer::json(status, body));
        try {
            const std::optional<QString> result = runSync(api->devicePoll(QStringLiteral("dev-1")));
            // Reaching this line in an error row means the ended sign-in came back as a result.
            QVERIFY2(failure.isEmpty(), "an ended sign-in was taken as pending");
            QCOMPARE(result.value_or(QString()), token);
        } catch (const ApiError& e) {
            QCOMPARE(e.message(), failure);
            QCOMPARE(e.status(), status);
            // The ApiError carries no code here, even though the status and message come from the
            // answer.
            QCOMPARE(e.code(), QString());
        }
        QCOMPARE(last().body, QByteArray(R"({"device_code":"dev-1"})"));
        // Pending and failing polls keep "before"; an approved poll replaces it.
        QCOMPARE(api->token(), token.isEmpty() ? QStringLiteral("before") : token);
    }

    // The 500 answer still ends the session locally, after the request went out with the bearer
    // token.
    void logoutEndsTheSessionWhateverTheServerSays() {
        server->script("POST", "/api/v1/auth/logout", ScriptedAnswer::json(500, "{}"));
        api->setToken(QStringLiteral("t1"));
        runSync(api->logout());
        QCOMPARE(last().headers.value("authorization"), QByteArray("Bearer t1"));
        QVERIFY(!api->token());

        // Nothing answers, not even after a new address pick.
        profile->addresses = {refusingAddress()};
        // Here no address answers at all; logout must still return without throwing and clear the
        // token.
        api->setToken(QStringLiteral("t2"));
        runSync(api->logout());
        QVERIFY(!api->token());
    }

    // The first address refuses connections, so login has to reach the fake cloud at its second
    // address. The profile's current address must then point there.
    void signInFollowsTheCloudToItsOtherAddress() {
        FakeCloud cloud(TestIdentity::fromByte('\x05'), QHostAddress(QStringLiteral("127.0.0.2")));
        cloud.otherwise = [](const RecordedRequest& request) {
            return request.path == QStringLiteral("/api/v1/auth/login")
                       ? answer(200, {{QStringLiteral("token"), QStringLiteral("t3")}})
                       : ScriptedAnswer::json(404, "{}");
        };
        const QString down = refusingAddress();
        // The key and public key come from the fake cloud's identity, so its connection can be
        // matched to this profile.
        profile->cloudKey = cloud.identity().cloudKey();
        profile->publicKey = cloud.identity().publicKeyBase64();
        profile->addresses = {down, cloud.base()};
        profile->current = down;

        const LoginResult result = runSync(api->login(QStringLiteral("ann"), QStringLiteral("pw")));
        QCOMPARE(result.token, QStringLiteral("t3"));
        QCOMPARE(profile->current, cloud.base());
    }
};

QTEST_GUILESS_MAIN(ApiAuthTest)
#include "test_api_auth.moc"
