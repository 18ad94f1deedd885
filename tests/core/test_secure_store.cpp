// The platform's secure store, against a real keyring service in a private session.
#include "platform/secure_store.h"
#include "run_sync.h"

#include "errors.h"

#include <QDir>
#include <QTest>

using namespace cobaltine;
using cobaltine::test::runSync;

class SecureStoreTest : public QObject {
    Q_OBJECT
private slots:
    void savesReadsAndDeletes() {
        auto store = SecureStore::platform();
        const QString key = QStringLiteral("token:TEST-KEYR-ING1");
        QVERIFY(!runSync(store->read(key)));
        runSync(store->write(key, QStringLiteral("secret-1")));
        QCOMPARE(*runSync(store->read(key)), QStringLiteral("secret-1"));
        runSync(store->write(key, QStringLiteral("secret-2")));
        QCOMPARE(*runSync(store->read(key)), QStringLiteral("secret-2"));
        runSync(store->remove(key));
        QVERIFY(!runSync(store->read(key)));
        runSync(store->remove(key)); // deleting what is gone is not a failure
    }

    // Run without a reachable session bus (see tests/CMakeLists.txt): the store must say so
    // rather than fall back to anything else.
    void withoutServiceSavingFails() {
        auto store = SecureStore::platform();
        try {
            runSync(store->write(QStringLiteral("token:NONE-NONE-NONE"), QStringLiteral("s")));
            QFAIL("saving without a secure store succeeded");
        } catch (const FileError& e) {
            QVERIFY(e.message().contains(QStringLiteral("secure store")));
        }
        QVERIFY(!QDir(QDir::homePath()).exists(QStringLiteral(".local/share/keyrings/login.keyring")));
    }
};

QTEST_GUILESS_MAIN(SecureStoreTest)
#include "test_secure_store.moc"
