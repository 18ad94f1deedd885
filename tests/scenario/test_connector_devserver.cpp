// The connector and the sign-in endpoints against the dev server on several loopback addresses.
#include "app_state.h"
#include "connect.h"
#include "devserver_client.h"
#include "run_sync.h"
#include "test_cloud.h"
#include "test_env.h"

#include <QTest>
#include <openssl/hmac.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// The current one-time code of a Base32 secret (30-second steps, six digits).
QString totp(const QByteArray& base32) {
    // Decodes the Base32 text into key bytes at five bits per character, emitting one byte
    // whenever eight or more bits are buffered; characters outside the alphabet are skipped, and
    // fewer than eight leftover bits at the end are dropped.
    QByteArray key;
    quint32 buffer = 0;
    int bits = 0;
    for (char c : base32) {
        const int value = QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").indexOf(c);
        if (value < 0) continue;
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        if (bits >= 8) {
            // Takes the top eight of the buffered bits and keeps the rest for the next byte; for
            // example, after two characters bits is 10, this byte is buffer >> 2, and two bits
            // remain; higher bits shifted past 32 never matter because of the mask.
            key.append(char((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    // Counts 30-second windows since the epoch from the real wall clock, not from the fake time
    // source the connectors use.
    quint64 step = quint64(QDateTime::currentSecsSinceEpoch() / 30);
    unsigned char counter[8];
    // Writes the window count as an eight-byte big-endian counter, lowest byte in counter[7].
    for (int i = 7; i >= 0; --i, step >>= 8)
        counter[i] = step & 0xFF;
    unsigned char mac[20];
    unsigned int length = 0;
    // HMAC-SHA1 of the counter under the decoded key; a SHA-1 digest is 20 bytes, which is exactly
    // the size of mac.
    HMAC(EVP_sha1(), key.constData(), int(key.size()), counter, 8, mac, &length);
    // The low four bits of the last digest byte pick an offset from 0 to 15, so offset + 3 is at
    // most 18 and stays inside the digest.
    const int offset = mac[19] & 0x0F;
    // Reads four bytes big-endian from that offset, clears the top bit so the value is a
    // non-negative 31-bit number, and keeps its last six decimal digits.
    const quint32 code = (quint32(mac[offset] & 0x7F) << 24 | quint32(mac[offset + 1]) << 16 |
                          quint32(mac[offset + 2]) << 8 | quint32(mac[offset + 3])) %
                         1000000;
    // Pads to six digits with leading zeros, so a code of 4213 becomes "004213".
    return QStringLiteral("%1").arg(code, 6, 10, QLatin1Char('0'));
}

} // namespace

// Each slot starts its own dev server and builds its own Connector over the shared fake time
// source, so no state carries over between slots.
class ConnectorDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;

    // Port 0 on both loopback addresses lets the system choose free ports; the real URLs are read
    // back from server.urls() after start.
    devserver::Options twoAddresses() {
        auto options = testOptions();
        options.listen = {"127.0.0.1:0", "127.0.0.2:0"};
        return options;
    }
    // Fills the profile from the server's own keys and every URL it listens on, and passes no
    // token, so each Api starts signed out.
    ApiPtr apiFor(devserver::DevServer& server, Connector& connector) {
        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QString::fromStdString(server.cloudKey());
        profile->publicKey = QString::fromStdString(server.publicKey());
        for (const auto& url : server.urls())
            profile->addresses << QString::fromStdString(url);
        return std::make_shared<Api>(profile, &connector, std::nullopt, QStringLiteral("desktop"));
    }

private slots:
    void resolveByKeyAndByAddress() {
        devserver::DevServer server;
        auto options = twoAddresses();
        server.start(options);
        const QString first = QString::fromStdString(server.urls()[0]);
        const QString second = QString::fromStdString(server.urls()[1]);
        // The connector's own address is the first URL, and each request is given 1500 ms.
        Connector connector(first, milliseconds(1500), time);

        // By key: the directory's addresses, one of them picked.
        const ProfilePtr byKey = runSync(connector.resolve(QString::fromStdString(server.cloudKey())));
        QCOMPARE(byKey->addresses, (QStringList{first, second}));
        QVERIFY(byKey->current == first || byKey->current == second);
        QCOMPARE(byKey->productName, QStringLiteral("Cobaltine Server"));

        // By address: trusted on first use, the typed address first, then the directory's others.
        const ProfilePtr byAddress = runSync(connector.resolve(second));
        // Resolving a typed address puts that address first and the other directory address after
        // it, and makes it current.
        QCOMPARE(byAddress->addresses, (QStringList{second, first}));
        QCOMPARE(byAddress->current, second);

        // A server that signs with another key proves nothing.
        server.signIdentityWithOtherKey(true);
        QVERIFY(!runSync(connector.probe(first, byKey)));
        QVERIFY_THROWS_EXCEPTION(ConnectError, runSync(connector.resolve(first)));
        QVERIFY_THROWS_EXCEPTION(ConnectError, runSync(connector.pickAddress(byKey)));
    }

    void startUpMovesOffADeadCurrentAddressAndSavesIt() {
        devserver::DevServer server;
        server.start(testOptions());
        TestEnvironment env;
        CloudProfile saved;
        saved.cloudKey = QString::fromStdString(server.cloudKey());
        saved.publicKey = QString::fromStdString(server.publicKey());
        // The saved current address refuses connections, so start-up must move to the live address
        // and write the change back.
        const QString dead = refusingAddress();
        saved.addresses = {dead, QString::fromStdString(server.url())};
        saved.current = dead;
        env.preferences->setString(QStringLiteral("cloud_profile"),
                                   QString::fromUtf8(saved.toJson().toJson()));
        AppState state(env.app(QString::fromStdString(server.url())));
        runSync(state.start());
        QCOMPARE(state.profile()->current, QString::fromStdString(server.url()));
        // Looks at the stored JSON text, not just the in-memory profile, to show that the new
        // current address was persisted.
        QVERIFY(
            env.preferences->getString(QStringLiteral("cloud_profile"))
                ->contains(QStringLiteral("\"current\":\"%1\"").arg(QString::fromStdString(server.url()))));
    }

    void signInByPasswordAndSecondFactor() {
        devserver::DevServer server;
        auto options = testOptions();
        // Adds a user with a second factor; the third field is its Base32 secret, which is also
        // passed to totp below.
        options.users.push_back({"carol", "pw", "JBSWY3DPEHPK3PXP"});
        server.start(options);
        Connector connector(QString::fromStdString(server.url()), milliseconds(1500), time);
        ApiPtr api = apiFor(server, connector);

        // A wrong password must throw ApiError with status 401 rather than return a LoginResult.
        try {
            runSync(api->login(QStringLiteral("ann"), QStringLiteral("wrong")));
            QFAIL("a wrong password signed in");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 401);
        }
        const LoginResult ann = runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        // A user without a second factor gets a token at once and no mfa token, and the Api keeps
        // that token.
        QVERIFY(ann.token && !ann.mfaToken);
        QCOMPARE(api->token(), ann.token);
        runSync(api->logout());
        QVERIFY(!api->token());

        const LoginResult carol =
            runSync(api->login(QStringLiteral("carol@example.test"), QStringLiteral("pw")));
        // Signing in with a second factor yields only an mfa token; the Api stays signed out until
        // mfa succeeds.
        QVERIFY(carol.mfaToken && !carol.token && !api->token());
        const QString code = totp("JBSWY3DPEHPK3PXP");
        const QString token =
            runSync(api->mfa(*carol.mfaToken, code.left(3) + QLatin1Char(' ') + code.mid(3)));
        QCOMPARE(api->token(), token);

        // Sign-out with the server gone still ends the session here.
        server.stop();
        runSync(api->logout());
        QVERIFY(!api->token());
    }

    void deviceCodeAnswers() {
        devserver::DevServer server;
        auto options = testOptions();
        // An interval of 0 lets polls follow one another at once; the next slot shows that an
        // interval of 60 makes a quick second poll a 429.
        options.deviceInterval = 0;
        server.start(options);
        Connector connector(QString::fromStdString(server.url()), milliseconds(1500), time);
        ApiPtr api = apiFor(server, connector);
        // A second client, signed in as the seeded user, plays the device that approves or denies
        // the code.
        Client ann(server.url());
        ann.signIn("ann", "secret");

        DeviceCode code = runSync(api->deviceStart(QStringLiteral("Windows PC")));
        // Until the code is approved, a poll returns an empty result rather than an error.
        QVERIFY(!runSync(api->devicePoll(code.deviceCode))); // pending
        QCOMPARE(ann.post("/api/v1/auth/device/approve", {{"user_code", code.userCode.toStdString()}}).status,
                 200);
        const auto token = runSync(api->devicePoll(code.deviceCode));
        QVERIFY(token && api->token() == token);

        code = runSync(api->deviceStart(QStringLiteral("Windows PC")));
        // Expires the code on the server; the next poll must fail with 400 and the message shown
        // to the user.
        QVERIFY(server.expireDeviceCode(code.userCode.toStdString()));
        try {
            runSync(api->devicePoll(code.deviceCode));
            QFAIL("an expired code polled on");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 400);
            QCOMPARE(e.message(), QStringLiteral("The code has expired. Start again."));
        }

        code = runSync(api->deviceStart(QStringLiteral("Windows PC")));
        QCOMPARE(ann.post("/api/v1/auth/device/approve",
                          {{"user_code", code.userCode.toStdString()}, {"deny", true}})
                     .status,
                 200);
        // A denied code makes the next poll throw instead of returning empty.
        QVERIFY_THROWS_EXCEPTION(ApiError, runSync(api->devicePoll(code.deviceCode)));
    }

    void pollingTooFastIsNotAnError() {
        devserver::DevServer server;
        auto options = testOptions();
        options.deviceInterval = 60;
        server.start(options);
        Connector connector(QString::fromStdString(server.url()), milliseconds(1500), time);
        ApiPtr api = apiFor(server, connector);
        const DeviceCode code = runSync(api->deviceStart(QStringLiteral("TV")));
        QCOMPARE(code.interval, 60);
        // The first poll is allowed and returns empty because nothing is approved yet.
        QVERIFY(!runSync(api->devicePoll(code.deviceCode)));
        // The quick second poll is answered 429, and it still returns empty and leaves the Api
        // signed out instead of throwing.
        QVERIFY(!runSync(api->devicePoll(code.deviceCode))); // 429
        QVERIFY(!api->token());
    }
};

QTEST_GUILESS_MAIN(ConnectorDevServerTest)
#include "test_connector_devserver.moc"
