// The background backup against the dev server: a session rebuilt from the stored profile and
// token runs a backup to its end; without a usable session nothing is touched; and a run in the
// foreground, in this process or seen from another, keeps it out.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "run_sync.h"
#include "simulated_device.h"
#include "store.h"
#include "test_api.h"
#include "transfer/backup/background.h"
#include "transfer/backup/engine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

// Each test gets a new dev server, simulated device and in-memory stores from init, so stored
// sessions, status and lock files never carry over between tests.
class BackgroundDevServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> support;
    std::unique_ptr<QTemporaryDir> deviceFolder;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<SimulatedDevice> device;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    std::shared_ptr<MemorySecureStore> secure;
    QString token;

    // Builds a profile aimed at the running server with its keys; a test can still swap the
    // addresses before storing it.
    ProfilePtr profile() {
        auto p = std::make_shared<CloudProfile>();
        p->cloudKey = QString::fromStdString(server->cloudKey());
        p->publicKey = QString::fromStdString(server->publicKey());
        p->addresses = {QString::fromStdString(server->url())};
        return p;
    }
    // Saves the profile, and the token only when one is given; passing nullopt yields a stored
    // profile without a token.
    void storeSession(ProfilePtr p, std::optional<QString> t) {
        Store store(preferences, secure);
        runSync(store.saveProfile(p));
        if (t) runSync(store.saveToken(p, *t));
    }
    BackgroundEnvironment environment() {
        BackgroundEnvironment env;
        env.preferences = preferences;
        env.secure = secure;
        env.support = SupportDirectory::at(support->path());
        // The same address serves as the unreachable cloud in the unreachable case below.
        env.directoryBase = QStringLiteral("http://127.0.0.1:9");
        return env;
    }
    QString runInBackground() {
        BackgroundBackup backup(environment());
        return runSync(backup.run());
    }
    // Counts the upload requests the server received, which is how the tests see whether any file
    // was sent.
    int files() const { return server->countRequests("POST", "/api/v1/uploads"); }

private slots:
    void init() {
        support = std::make_unique<QTemporaryDir>();
        deviceFolder = std::make_unique<QTemporaryDir>();
        device = std::make_unique<SimulatedDevice>(deviceFolder->path());
        preferences = std::make_shared<MemoryPreferenceStore>();
        secure = std::make_shared<MemorySecureStore>();
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        Connector connector(QStringLiteral("http://127.0.0.1:9"));
        ApiPtr api = apiAt(QString::fromStdString(server->url()), connector);
        // The token comes from a real login, so the revoked case can later log it out on the
        // server.
        token = *runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret"))).token;
        BackupSettings settings;
        // Backup is switched on here, so a missing session and not the setting is what stops the
        // background run.
        settings.enabled = true;
        runSync(settings.save(preferences));
    }
    void cleanup() {
        server.reset();
        device.reset();
    }

    void aStoredSessionRunsABackupToItsEnd() {
        device->addMedia(QStringLiteral("a.jpg"), "first picture");
        device->addMedia(QStringLiteral("b.jpg"), "second picture");
        storeSession(profile(), token);
        QCOMPARE(runInBackground(), QStringLiteral("2 copied"));
        QVERIFY(server->findPath("ann", "Backups/Phone/DCIM/Camera/a.jpg"));
        QVERIFY(server->findPath("ann", "Backups/Phone/DCIM/Camera/b.jpg"));
        const BackupStatus status = runSync(BackupStatus::load(preferences));
        QCOMPARE(status.verified, 2);
        QVERIFY(status.lastSuccess);
        // The lock in the support folder is gone once the run ends.
        QVERIFY(!QFile::exists(QDir(support->path()).filePath(QStringLiteral("backup.lock"))));
    }

    void withoutAUsableSessionNothingIsTouched_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("text");
        QTest::newRow("no profile") << "none" << backgroundSignInText();
        QTest::newRow("no token") << "no token" << backgroundSignInText();
        QTest::newRow("revoked token") << "revoked" << backgroundSignInText();
        QTest::newRow("cloud unreachable") << "unreachable" << backgroundUnreachableText();
    }
    void withoutAUsableSessionNothingIsTouched() {
        QFETCH(QString, setup);
        QFETCH(QString, text);
        device->addMedia(QStringLiteral("a.jpg"), "a picture");
        ProfilePtr p = profile();
        if (setup == QStringLiteral("unreachable")) p->addresses = {QStringLiteral("http://127.0.0.1:9")};
        if (setup == QStringLiteral("revoked")) {
            Connector connector(QStringLiteral("http://127.0.0.1:9"));
            // Logging out ends the token on the server while the store still holds it.
            runSync(apiAt(QString::fromStdString(server->url()), connector, token)->logout());
        }
        // For the no profile row, nothing is stored at all.
        if (setup != QStringLiteral("none"))
            storeSession(p,
                         setup == QStringLiteral("no token") ? std::nullopt : std::optional<QString>(token));

        QCOMPARE(runInBackground(), text);
        // A refused run writes no status, leaves the support folder empty, never lists or hashes
        // on the device and uploads nothing.
        QVERIFY(!preferences->getString(QString::fromLatin1(BackupStatus::key)));
        QCOMPARE(QDir(support->path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(device->calls(QStringLiteral("listMedia")) + device->calls(QStringLiteral("sha256")), 0);
        QCOMPARE(files(), 0);
    }

    void aForegroundRunKeepsItOutHereAndInAnotherProcess() {
        device->addMedia(QStringLiteral("a.jpg"), "a picture");
        storeSession(profile(), token);
        // Holding listMedia keeps the foreground run inside its work, with its lock taken, until
        // release.
        device->hold(QStringLiteral("listMedia"));
        Connector connector(QStringLiteral("http://127.0.0.1:9"));
        ApiPtr api = apiAt(QString::fromStdString(server->url()), connector, token);
        BackupEngine foreground(api, preferences, SupportDirectory::at(support->path()));
        Started<BackupResult> running = start(foreground.run());
        // Waits until the foreground run has reached the listing, so the checks below meet a lock
        // that is held.
        QTRY_VERIFY_WITH_TIMEOUT(device->calls(QStringLiteral("listMedia")) == 1, 10'000);

        QCOMPARE(runInBackground(), QStringLiteral("A backup is already running."));

        QTemporaryDir otherDevice;
        QProcess other;
        // A helper process in background mode, given only the support folder path and the session
        // details, is refused too, which shows the lock works across processes.
        other.start(QStringLiteral(BACKUP_HELPER),
                    {QStringLiteral("background"), support->path(), QString::fromStdString(server->url()),
                     QString::fromStdString(server->cloudKey()), QString::fromStdString(server->publicKey()),
                     token, otherDevice.path()});
        QVERIFY(other.waitForFinished(20'000));
        QCOMPARE(other.readAllStandardOutput().trimmed(), QByteArray("A backup is already running."));

        // Once released, the foreground run finishes, and exactly one file has been uploaded in
        // all.
        device->release();
        QVERIFY(running.wait(20'000));
        QCOMPARE(running.result().text(), QStringLiteral("1 copied"));
        QCOMPARE(files(), 1);
    }
};

QTEST_GUILESS_MAIN(BackgroundDevServerTest)
#include "test_background_devserver.moc"
