// The saved cloud profile and the per-cloud session token.
#include "run_sync.h"
#include "store.h"

#include <QJsonDocument>
#include <QTest>

using namespace cobaltine;
using cobaltine::test::runSync;

// Store is built over in-memory preference and secure stores that the test also holds. This lets
// the tests read the raw saved text and the secret entries directly and plant values in them
// without going through Store.
class StoreTest : public QObject {
    Q_OBJECT

    std::shared_ptr<MemoryPreferenceStore> prefs;
    std::shared_ptr<MemorySecureStore> secure;
    std::unique_ptr<Store> store;

    // Each profile gets "pub-" plus its key as its public key and the same two addresses. current
    // and productName are left unset.
    static ProfilePtr profile(const QString& key) {
        auto p = std::make_shared<CloudProfile>();
        p->cloudKey = key;
        p->publicKey = QStringLiteral("pub-") + key;
        p->addresses = {QStringLiteral("http://192.168.1.20:8080"),
                        QStringLiteral("https://cloud.example.net")};
        return p;
    }

private slots:
    // Fresh stores before each test, so no profile or token leaks between tests.
    void init() {
        prefs = std::make_shared<MemoryPreferenceStore>();
        secure = std::make_shared<MemorySecureStore>();
        store = std::make_unique<Store>(prefs, secure);
    }

    void profileRoundTripKeepsOrderAndDefaults() {
        auto saved = profile(QStringLiteral("K7QM-2XPA-9DTR"));
        runSync(store->saveProfile(saved));
        // The saved JSON keeps the field order cloud_key, public_key, addresses, product_name,
        // current. An unset product name is written as Cobaltine and an unset current as null.
        QCOMPARE(*prefs->getString(QStringLiteral("cloud_profile")),
                 QStringLiteral(R"({"cloud_key":"K7QM-2XPA-9DTR","public_key":"pub-K7QM-2XPA-9DTR",)"
                                R"("addresses":["http://192.168.1.20:8080","https://cloud.example.net"],)"
                                R"("product_name":"Cobaltine","current":null})"));
        auto loaded = runSync(store->loadProfile());
        QVERIFY(loaded);
        QCOMPARE(loaded->addresses, saved->addresses);
        QVERIFY(!loaded->current);

        // In the second round current is set to the second address and the product name changed;
        // both must survive a save and a reload.
        saved->current = saved->addresses[1];
        saved->productName = QStringLiteral("Home");
        runSync(store->saveProfile(saved));
        loaded = runSync(store->loadProfile());
        QCOMPARE(loaded->current, saved->current);
        QCOMPARE(loaded->productName, QStringLiteral("Home"));
    }

    void storedText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isProfile");
        QTest::addColumn<QString>("productName");
        // A product_name that is missing or null still loads, with Cobaltine. Text that is not a
        // JSON object, lacks cloud_key, or has a wrong type for public_key, addresses or current
        // loads as no profile, and runSync throws nothing.
        QTest::newRow("no product name")
            << R"({"cloud_key":"A","public_key":"B","addresses":[]})" << true << "Cobaltine";
        QTest::newRow("null product name")
            << R"({"cloud_key":"A","public_key":"B","addresses":[],"product_name":null})" << true
            << "Cobaltine";
        QTest::newRow("not JSON") << "{cloud" << false << "";
        QTest::newRow("JSON list") << "[1,2]" << false << "";
        QTest::newRow("missing cloud_key") << R"({"public_key":"B","addresses":[]})" << false << "";
        QTest::newRow("numeric public_key")
            << R"({"cloud_key":"A","public_key":5,"addresses":[]})" << false << "";
        QTest::newRow("addresses not a list")
            << R"({"cloud_key":"A","public_key":"B","addresses":"x"})" << false << "";
        QTest::newRow("numeric current")
            << R"({"cloud_key":"A","public_key":"B","addresses":[],"current":3})" << false << "";
    }
    void storedText() {
        QFETCH(QString, text);
        QFETCH(bool, isProfile);
        QFETCH(QString, productName);
        // The raw text goes under the same key that saveProfile writes, as the round-trip test
        // shows.
        prefs->setString(QStringLiteral("cloud_profile"), text);
        const auto loaded = runSync(store->loadProfile());
        QCOMPARE(bool(loaded), isProfile);
        if (loaded) QCOMPARE(loaded->productName, productName);
    }

    void tokensAreKeptPerCloudAndForgetRemovesBoth() {
        auto first = profile(QStringLiteral("AAAA-BBBB-CCCC"));
        auto second = profile(QStringLiteral("DDDD-EEEE-FFFF"));
        QVERIFY(!runSync(store->token(first)));
        runSync(store->saveToken(first, QStringLiteral("t1")));
        runSync(store->saveToken(second, QStringLiteral("t2")));
        // Each token is kept in the secure store under "token:" followed by the cloud key, so two
        // clouds never share an entry.
        QCOMPARE(secure->entries().value(QStringLiteral("token:AAAA-BBBB-CCCC")), QStringLiteral("t1"));
        QCOMPARE(*runSync(store->token(second)), QStringLiteral("t2"));

        runSync(store->saveProfile(first));
        // Forgetting the first cloud removes both the saved profile and that cloud's token, while
        // the second cloud's token stays.
        runSync(store->forgetCloud(first));
        QVERIFY(!runSync(store->loadProfile()));
        QVERIFY(!runSync(store->token(first)));
        QCOMPARE(*runSync(store->token(second)), QStringLiteral("t2"));

        runSync(store->clearToken(second));
        // After the second token is cleared, no secure entry is left.
        QVERIFY(secure->entries().isEmpty());
    }

    // A stored token goes into a header as it is: one that could not is no token at all.
    void storedTokenMustBeUsable_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("usable");
        // Letters, digits and -._~+/= are accepted. Being empty, having CR LF or a space,
        // containing a character outside ASCII, or reaching 5000 characters each make the token
        // unusable.
        QTest::newRow("issued form") << "aZ09-._~+/=" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("CR LF and a header") << "t\r\nX-Injected: 1" << false;
        QTest::newRow("space") << "t 1" << false;
        QTest::newRow("outside ASCII") << QString::fromUtf8("té") << false;
        QTest::newRow("longer than any issued") << QString(5000, QLatin1Char('t')) << false;
    }
    void storedTokenMustBeUsable() {
        QFETCH(QString, stored);
        QFETCH(bool, usable);
        auto cloud = profile(QStringLiteral("AAAA-BBBB-CCCC"));
        // The value is written straight into the secure store under tokenKey, bypassing saveToken.
        // token() must then return it unchanged, or give nullopt without throwing when it could
        // not go into a header.
        runSync(secure->write(Store::tokenKey(*cloud), stored));
        QCOMPARE(runSync(store->token(cloud)), usable ? std::optional<QString>(stored) : std::nullopt);
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "test_store.moc"
