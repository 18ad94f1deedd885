// The real Cobaltine executable, started offscreen with two paths against the dev server and a
// stored sign-in. A probe plug-in loaded into it reports its window, and the items of the send
// screen that the launch paths open, when it is ready.
#include "devserver_client.h"
#include "run_sync.h"
#include "store.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

// One test that starts the built host binary as a child process and checks it only through the
// JSON report written by a probe plug-in loaded into that process.
class HostTest : public QObject {
    Q_OBJECT

private slots:
    void startsSignedInWithTheLaunchPaths() {
        devserver::DevServer server;
        server.start(testOptions());
        const QString url = QString::fromStdString(server.url());
        Client client(server.url());
        // Signs in through the dev server's client; an empty token means sign-in failed, and
        // nothing after it could pass.
        const std::string token = client.signIn("ann", "secret");
        QVERIFY(!token.empty());

        // Stored where the program looks: the user's settings and the session's keyring.
        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QString::fromStdString(server.cloudKey());
        profile->publicKey = QString::fromStdString(server.publicKey());
        profile->addresses = {url};
        profile->current = url;
        {
            // Writes to the platform preference and secure stores, which the host reads when it
            // starts; the braces end this Store before the host is launched.
            Store store(PreferenceStore::platform(), SecureStore::platform());
            runSync(store.saveProfile(profile));
            runSync(store.saveToken(profile, QString::fromStdString(token)));
        }

        QTemporaryDir folder;
        // The second name has spaces and non-ASCII characters, so the final comparison also checks
        // that such arguments reach the host unchanged.
        const QStringList paths = {folder.filePath(QStringLiteral("notes.txt")),
                                   folder.filePath(QStringLiteral("Grüße aus Köln – 日本.txt"))};
        for (const QString& path : paths) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("bytes");
        }

        const QString reportPath = folder.filePath(QStringLiteral("report.json"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The probe is found through the plug-in path and loaded by name as a generic plug-in; the
        // report variable tells it where to write.
        env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(PROBE_PLUGIN_DIR));
        env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("cobaltineprobe"));
        env.insert(QStringLiteral("COBALTINE_PROBE_REPORT"), reportPath);
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(QStringLiteral(HOST_BIN), paths);
        QVERIFY(host.waitForStarted(20000));
        // The host is expected to quit on its own after the probe reports; the wait polls the
        // event loop for up to 90 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(host.state() == QProcess::NotRunning, 90000);
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);

        QFile reportFile(reportPath);
        QVERIFY2(reportFile.open(QIODevice::ReadOnly), "the probe wrote no report");
        const QJsonObject report = QJsonDocument::fromJson(reportFile.readAll()).object();
        // When ready is false, the whole report is printed as the failure message.
        QVERIFY2(report.value("ready").toBool(), qPrintable(QJsonDocument(report).toJson()));
        QCOMPARE(report.value("title").toString(), QStringLiteral("Cobaltine"));
        QCOMPARE(QSize(report.value("width").toInt(), report.value("height").toInt()), QSize(1280, 800));
        QCOMPARE(QSize(report.value("minWidth").toInt(), report.value("minHeight").toInt()), QSize(420, 480));
        QStringList pending;
        for (const QJsonValue& path : report.value("pending").toArray())
            pending << path.toString();
        // The pending items must be the launch paths in their original order.
        QCOMPARE(pending, paths);
    }
};

QTEST_GUILESS_MAIN(HostTest)
#include "test_host.moc"
