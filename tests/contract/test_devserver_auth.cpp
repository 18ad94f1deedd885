// Contract tests of the dev server's open routes (identity, key directory, update feed) and of
// sign-in, over real HTTP to a server started in process.
#include "crypto.h"
#include "devserver_client.h"

#include <QTest>
#include <ctime>
#include <openssl/evp.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Ed25519 signs the whole message, so no digest is named. The result is false when the key is not
// a valid 32-byte key or the signature does not match, and both objects are freed either way.
bool verifyEd25519(const std::string& publicKey, const std::string& message, const std::string& signature) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(publicKey.data()),
                                                publicKey.size());
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Used both for the known-answer test and to compute live codes for tia's second factor.
const char* kTotpSecret = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"; // "12345678901234567890"

} // namespace

class TestDevServerAuth : public QObject {
    Q_OBJECT

    devserver::DevServer m_server;

private slots:
    // Giving tia a TOTP secret makes her password alone insufficient. The offer of 1.2.0 feeds the
    // update tests, and an interval of 0 lets device codes be polled back to back without 429.
    void initTestCase() {
        devserver::Options o = testOptions();
        o.users.push_back({"tia", "pw", kTotpSecret});
        o.updateOffer = devserver::UpdateOffer{"1.2.0", "https://example.test/get", "Faster uploads."};
        o.deviceInterval = 0;
        m_server.start(o);
    }

    void cloudKeyMatchesKnownVectors() {
        QCOMPARE(devserver::cloudKeyFor(std::string(32, '\0')), std::string("CSM7-NBFR-CAYQ"));
        QCOMPARE(
            devserver::cloudKeyFor(devserver::base64Decode("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")),
            std::string("47Z3-3QX1-AJH6"));
    }

    // 59 / 30 is step 1 in integer division.
    void totpMatchesRfcVector() {
        // RFC 6238, SHA-1, T = 59 s: 94287082, of which a 6-digit code keeps 287082.
        QCOMPARE(devserver::totpCode(kTotpSecret, 59 / 30), std::string("287082"));
    }

    void identitySignsTheChallenge() {
        Client c(m_server.url());
        // The nonce uses only letters, digits, '-' and '_'.
        Reply r = c.get("/api/v1/system/identity?nonce=Ab-_0123456789xy");
        QCOMPARE(r.status, 200);
        json j = r.object();
        std::string key = devserver::base64Decode(j["public_key"]);
        QCOMPARE(key.size(), size_t(32));
        QCOMPARE(j["cloud_id"].get<std::string>(), devserver::cloudKeyFor(key));
        QCOMPARE(j["cloud_id"].get<std::string>(), m_server.cloudKey());
        QCOMPARE(j["product_name"].get<std::string>(), std::string("Cobaltine Server"));
        // The signed text joins a fixed label, the cloud id and the nonce with newlines. The
        // client rebuilds it from the reply and its own nonce.
        std::string message =
            "privatecloud-identity-v1\n" + j["cloud_id"].get<std::string>() + "\nAb-_0123456789xy";
        QVERIFY(verifyEd25519(key, message, devserver::base64Decode(j["signature"])));
        // Appending one byte must break the signature, so the check cannot pass with any signature
        // at all.
        QVERIFY(!verifyEd25519(key, message + "x", devserver::base64Decode(j["signature"])));

        // No session is needed, and a nonce that could not come from a client is refused.
        QCOMPARE(c.get("/api/v1/system/identity?nonce=a%2Fb").status, 400);
        // A missing nonce is refused like a malformed one.
        QCOMPARE(c.get("/api/v1/system/identity").status, 400);
    }

    void identityFaultSignsWithAnotherKey() {
        // The fault is switched off straight after the one request, so later tests see a normal
        // server.
        m_server.signIdentityWithOtherKey(true);
        Client c(m_server.url());
        json j = c.get("/api/v1/system/identity?nonce=n1").object();
        m_server.signIdentityWithOtherKey(false);
        std::string key = devserver::base64Decode(j["public_key"]);
        QCOMPARE(j["cloud_id"].get<std::string>(), m_server.cloudKey()); // the claim is unchanged
        QVERIFY(!verifyEd25519(key, "privatecloud-identity-v1\n" + m_server.cloudKey() + "\nn1",
                               devserver::base64Decode(j["signature"])));
    }

    void directoryListsOnlyItsOwnKey() {
        Client c(m_server.url());
        Reply r = c.get("/api/directory/" + m_server.cloudKey());
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object()["pub"].get<std::string>(), m_server.publicKey());
        QVERIFY(r.object()["addrs"] == json(m_server.urls()));
        // A well-formed cloud key that is not this server's gets 404; the directory answers only
        // for itself.
        QCOMPARE(c.get("/api/directory/CSM7-NBFR-CAYQ").status, 404);
        std::string lowerKey = m_server.cloudKey();
        for (char& ch : lowerKey)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        // Lookup is case-sensitive: this server's own key in lower case is not found.
        QCOMPARE(c.get("/api/directory/" + lowerKey).status, 404);
    }

    void updateFeed_data() {
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("status");
        QTest::newRow("older") << "1.1.1" << 200;
        QTest::newRow("same") << "1.2.0" << 204;
        // Versions compare by numbers, not text. As text "1.10" sorts before "1.2.0", but as 1.10
        // it is newer, so no update is offered.
        QTest::newRow("newer") << "1.10" << 204;
    }
    void updateFeed() {
        QFETCH(QString, current);
        QFETCH(int, status);
        Client c(m_server.url());
        Reply r = c.get("/cobaltine/update?current=" + current.toStdString() + "&target=windows");
        QCOMPARE(r.status, status);
        if (status == 200) {
            json j = r.object();
            QCOMPARE(j["version"].get<std::string>(), std::string("1.2.0"));
            QCOMPARE(j["url"].get<std::string>(), std::string("https://example.test/get"));
            QCOMPARE(j["notes"].get<std::string>(), std::string("Faster uploads."));
            QVERIFY(j.contains("page") && j["required"].is_boolean());
        }
    }

    void noOfferMeansNoUpdate() {
        devserver::DevServer plain;
        plain.start(testOptions());
        // Without an updateOffer there is nothing to offer, even to version 0.1.
        QCOMPARE(Client(plain.url()).get("/cobaltine/update?current=0.1&target=windows").status, 204);
    }

    void loginByNameOrEmail_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::newRow("name") << "ann"
                              << "secret" << 200;
        QTest::newRow("e-mail") << "ann@example.test"
                                << "secret" << 200;
        QTest::newRow("wrong password") << "ann"
                                        << "Secret" << 401;
        QTest::newRow("unknown user") << "zed"
                                      << "secret" << 401;
        // "hunter2" is bob's password, as his sign-in in deviceCodeApproved shows. One user's
        // password must not open another's account.
        QTest::newRow("other user's password") << "ann"
                                               << "hunter2" << 401;
    }
    void loginByNameOrEmail() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(int, status);
        Client c(m_server.url());
        Reply r = c.post("/api/v1/auth/login", {{"login", login.toStdString()},
                                                {"password", password.toStdString()},
                                                {"client_profile", "desktop"}});
        QCOMPARE(r.status, status);
        if (status == 200) {
            QVERIFY(!r.object()["token"].get<std::string>().empty());
        } else {
            // Every refusal is a problem document whose type starts with "urn:problem:", and its
            // status repeats the HTTP one.
            QCOMPARE(r.header("Content-Type"), std::string("application/problem+json"));
            QCOMPARE(r.object()["status"].get<int>(), 401);
            QVERIFY(r.problemType().rfind("urn:problem:", 0) == 0);
        }
    }

    void malformedBodiesAreRefused() {
        Client c(m_server.url());
        // Truncated JSON, an array instead of an object, and a number as login are each 400. They
        // are refused as bad requests, not as failed sign-ins.
        QCOMPARE(c.postRaw("/api/v1/auth/login", "{\"login\": ", "application/json").status, 400);
        QCOMPARE(c.postRaw("/api/v1/auth/login", "[1]", "application/json").status, 400);
        QCOMPARE(c.post("/api/v1/auth/login", {{"login", 5}, {"password", "x"}}).status, 400);
    }

    void secondFactor() {
        Client c(m_server.url());
        auto start = [&] {
            json j = c.post("/api/v1/auth/login", {{"login", "tia"}, {"password", "pw"}}).object();
            return j;
        };
        json first = start();
        // The correct password alone yields only mfa_required and a ticket; a session token comes
        // from /auth/mfa.
        QCOMPARE(first["status"].get<std::string>(), std::string("mfa_required"));
        QVERIFY(!first.contains("token"));
        std::string ticket = first["mfa_token"];

        // A code with a trailing letter is refused, and the ticket stays usable for the next try.
        QCOMPARE(c.post("/api/v1/auth/mfa", {{"mfa_token", ticket}, {"code", "000000x"}}).status, 401);
        int64_t step = int64_t(std::time(nullptr)) / 30;
        // The code of the step before still counts, for a clock a little behind; should a step
        // end during the request, that code is two steps old and only the current one is sure.
        Reply ok = c.post("/api/v1/auth/mfa",
                          {{"mfa_token", ticket}, {"code", devserver::totpCode(kTotpSecret, step - 1)}});
        // If the 30-second step changed during the request, the code sent may already have been
        // too old and refused. So a new ticket is taken with the current step's code, and the
        // check stays stable.
        if (int64_t(std::time(nullptr)) / 30 != step) {
            step = int64_t(std::time(nullptr)) / 30;
            ticket = start()["mfa_token"];
            ok = c.post("/api/v1/auth/mfa",
                        {{"mfa_token", ticket}, {"code", devserver::totpCode(kTotpSecret, step)}});
        }
        QCOMPARE(ok.status, 200);
        QVERIFY(!ok.object()["token"].get<std::string>().empty());
        // A ticket is good for one sign-in.
        QCOMPARE(c.post("/api/v1/auth/mfa",
                        {{"mfa_token", ticket}, {"code", devserver::totpCode(kTotpSecret, step)}})
                     .status,
                 401);
        // A code three steps old, 90 to 120 seconds, lies outside the accepted window, even on a
        // fresh ticket.
        QCOMPARE(c.post("/api/v1/auth/mfa", {{"mfa_token", start()["mfa_token"]},
                                             {"code", devserver::totpCode(kTotpSecret, step - 3)}})
                     .status,
                 401);

        // A recovery code works in place of a TOTP code, but only once: the second use on a new
        // ticket is 401.
        std::string recovery = m_server.recoveryCodes("tia").front();
        QCOMPARE(c.post("/api/v1/auth/mfa", {{"mfa_token", start()["mfa_token"]}, {"code", recovery}}).status,
                 200);
        QCOMPARE(c.post("/api/v1/auth/mfa", {{"mfa_token", start()["mfa_token"]}, {"code", recovery}}).status,
                 401);
    }

    void logoutRevokesTheToken() {
        Client c(m_server.url());
        QVERIFY(!c.signIn("ann", "secret").empty());
        QCOMPARE(c.get("/api/v1/nodes/root").status, 200);
        // After logout the same token fails everywhere, including a second logout.
        QCOMPARE(c.post("/api/v1/auth/logout", nullptr).status, 204);
        QCOMPARE(c.get("/api/v1/nodes/root").status, 401);
        QCOMPARE(c.post("/api/v1/auth/logout", nullptr).status, 401);
    }

    void routesNeedAToken_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        // The ids "x" do not exist, so a 401 here shows that the token is checked before any
        // lookup, which would give 404.
        for (const char* p :
             {"/api/v1/nodes/root", "/api/v1/nodes/x/children", "/api/v1/nodes/x", "/api/v1/shared-with-me",
              "/api/v1/content/x?mode=inline", "/api/v1/media/x/thumbnail?size=64",
              "/api/v1/media/x/playback", "/api/v1/uploads/x", "/api/v1/imports"})
            QTest::newRow(p) << "GET" << p;
        for (const char* p :
             {"/api/v1/nodes/x/children", "/api/v1/nodes/x/copy", "/api/v1/uploads",
              "/api/v1/uploads/x/complete", "/api/v1/me/hashes", "/api/v1/me/space-check", "/api/v1/imports",
              "/api/v1/imports/x/resume", "/api/v1/auth/device/approve", "/api/v1/auth/logout"})
            QTest::newRow(p) << "POST" << p;
        QTest::newRow("chunk") << "PUT"
                               << "/api/v1/uploads/x/chunks/0";
        QTest::newRow("cancel import") << "DELETE"
                                       << "/api/v1/imports/x";
    }
    void routesNeedAToken() {
        QFETCH(QString, method);
        QFETCH(QString, path);
        Client c(m_server.url());
        // Both a missing token and a made-up one must be refused.
        for (std::string token : {"", "not-a-token"}) {
            c.token = token;
            std::string p = path.toStdString();
            // Each method gets a small valid body, so the refusal cannot come from body parsing.
            Reply r = method == "GET"    ? c.get(p)
                      : method == "POST" ? c.post(p, json::object())
                      : method == "PUT"  ? c.put(p, "abc")
                                         : c.del(p);
            QCOMPARE(r.status, 401);
            QCOMPARE(r.header("Content-Type"), std::string("application/problem+json"));
        }
    }

    void deviceCodeApproved() {
        Client tv(m_server.url());
        json code =
            tv.post("/api/v1/auth/device/start", {{"client_profile", "tv"}, {"device_name", "TV"}}).object();
        for (const char* member : {"device_code", "user_code", "verification_url", "interval", "expires_in"})
            QVERIFY2(code.contains(member), member);
        std::string page = code["verification_url"];
        // The verification URL is absolute on this server, and the page at its path must load.
        QVERIFY(page.rfind(m_server.url(), 0) == 0);
        QCOMPARE(tv.get(page.substr(m_server.url().size())).status, 200);
        std::string device = code["device_code"];
        // 202 means not yet approved.
        QCOMPARE(tv.post("/api/v1/auth/device/poll", {{"device_code", device}}).status, 202);

        Client phone(m_server.url());
        // Approving needs a signed-in user.
        QCOMPARE(phone.post("/api/v1/auth/device/approve", {{"user_code", code["user_code"]}}).status, 401);
        phone.signIn("bob", "hunter2");
        // An unknown user code is 404, not a silent success.
        QCOMPARE(phone.post("/api/v1/auth/device/approve", {{"user_code", "ZZZZ-ZZZZ"}}).status, 404);
        QCOMPARE(phone.post("/api/v1/auth/device/approve", {{"user_code", code["user_code"]}}).status, 200);

        Reply done = tv.post("/api/v1/auth/device/poll", {{"device_code", device}});
        QCOMPARE(done.status, 200);
        tv.token = done.object()["token"];
        // The TV's token belongs to the approving user: its root is bob's.
        QCOMPARE(tv.get("/api/v1/nodes/root").object()["id"].get<std::string>(), m_server.rootId("bob"));
        // The code is spent.
        QCOMPARE(tv.post("/api/v1/auth/device/poll", {{"device_code", device}}).status, 400);
    }

    void deviceCodeDeniedOrExpired() {
        Client tv(m_server.url()), phone(m_server.url());
        phone.signIn("ann", "secret");
        json denied =
            tv.post("/api/v1/auth/device/start", {{"client_profile", "tv"}, {"device_name", "TV"}}).object();
        // deny true rejects the code. The TV's next poll is then a 400 with a detail, not 202.
        QCOMPARE(
            phone.post("/api/v1/auth/device/approve", {{"user_code", denied["user_code"]}, {"deny", true}})
                .status,
            200);
        Reply r = tv.post("/api/v1/auth/device/poll", {{"device_code", denied["device_code"]}});
        QCOMPARE(r.status, 400);
        QVERIFY(!r.object()["detail"].get<std::string>().empty());

        json expired =
            tv.post("/api/v1/auth/device/start", {{"client_profile", "tv"}, {"device_name", "TV"}}).object();
        // Forces expiry, so the test does not wait out expires_in.
        QVERIFY(m_server.expireDeviceCode(expired["user_code"]));
        r = tv.post("/api/v1/auth/device/poll", {{"device_code", expired["device_code"]}});
        QCOMPARE(r.status, 400);
        QVERIFY(!r.object()["detail"].get<std::string>().empty());
        // An expired code can no longer be found for approval.
        QCOMPARE(phone.post("/api/v1/auth/device/approve", {{"user_code", expired["user_code"]}}).status,
                 404);
    }

    void devicePollFasterThanTheInterval() {
        devserver::DevServer slow;
        devserver::Options o = testOptions();
        o.deviceInterval = 3600;
        slow.start(o);
        Client tv(slow.url());
        json code =
            tv.post("/api/v1/auth/device/start", {{"client_profile", "tv"}, {"device_name", "TV"}}).object();
        QCOMPARE(code["interval"].get<int>(), 3600);
        QCOMPARE(tv.post("/api/v1/auth/device/poll", {{"device_code", code["device_code"]}}).status, 202);
        // The first poll is allowed. A second one within the 3600-second interval is refused with
        // 429.
        QCOMPARE(tv.post("/api/v1/auth/device/poll", {{"device_code", code["device_code"]}}).status, 429);
    }
};

QTEST_GUILESS_MAIN(TestDevServerAuth)
#include "test_devserver_auth.moc"
