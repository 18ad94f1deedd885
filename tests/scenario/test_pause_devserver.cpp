// Pausing transfers against the dev server: a pause lets the chunks in flight finish and holds,
// outlives the run that paused, and the resume sends only what the server lacks.
#include "app_state.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "run_sync.h"
#include "test_api.h"
#include "test_env.h"

#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

class PauseDevServerTest : public QObject {
    Q_OBJECT

private slots:
    void aPauseHoldsSurvivesARestartAndTheResumeSendsOnlyTheMissingChunks() {
        devserver::Options options = testOptions();
        options.chunkSize = 64 * 1024;
        devserver::DevServer server;
        server.start(options);
        const QString url = QString::fromStdString(server.url());
        // Slow chunks, so that the pause lands midway through the file.
        devserver::FaultRule slow;
        slow.method = "PUT";
        slow.path = "/api/v1/uploads/[^/]+/chunks/[0-9]+";
        slow.delayMs = 20;
        slow.times = -1;
        server.addFault(slow);

        TestEnvironment env;
        {
            Connector connector(url, milliseconds(1500), env.time);
            ApiPtr login = apiAt(url, connector);
            runSync(login->login(QStringLiteral("ann"), QStringLiteral("secret")));
            auto profile = std::make_shared<CloudProfile>();
            profile->cloudKey = QString::fromStdString(server.cloudKey());
            profile->publicKey = QString::fromStdString(server.publicKey());
            profile->addresses = {url};
            profile->current = url;
            Store store(env.preferences, env.secure);
            runSync(store.saveProfile(profile));
            runSync(store.saveToken(profile, *login->token()));
        }
        const int chunkCount = 64;
        QByteArray content(chunkCount * options.chunkSize, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char((i * 131) ^ (i >> 12));
        const QString root = QString::fromStdString(server.rootId("ann"));
        const auto job = fileJob(env.folder, content, QStringLiteral("paused.bin"), root);

        int atPause = 0;
        {
            AppState state(env.app(url));
            runSync(state.start());
            runSync(state.uploads().add({*job}));
            state.startTransfers();
            QTRY_VERIFY_WITH_TIMEOUT(server.chunksStored() >= 10, 20000);
            state.transfers().setPaused(true);
            QTRY_VERIFY_WITH_TIMEOUT(state.transfers().holding() == 1 && server.requestsInProgress() == 0,
                                     20000);
            atPause = server.chunksStored();
            // Held after the two chunks that were on their way: neither failed nor stopped.
            QVERIFY2(atPause < chunkCount, qPrintable(QString::number(atPause)));
            const UploadJob& held = *state.uploads().jobs().constFirst();
            QCOMPARE(held.state, UploadState::Uploading);
            QVERIFY(!held.error);
            QCOMPARE(held.sent, atPause * options.chunkSize);
            QVERIFY(!state.uploads().stopMessage());
        }
        QCOMPARE(env.preferences->getString(TransferGate::pausedKey), QStringLiteral("1"));

        AppState state(env.app(url));
        QVERIFY(state.transfers().paused());
        runSync(state.start());
        // The next run holds before the job; nothing is sent while paused.
        QTRY_COMPARE_WITH_TIMEOUT(state.transfers().holding(), 1, 20000);
        QCOMPARE(state.uploads().jobs().size(), 1);
        QCOMPARE(server.chunksStored(), atPause);

        state.transfers().setPaused(false);
        QVERIFY(!env.preferences->getString(TransferGate::pausedKey));
        QTRY_COMPARE_WITH_TIMEOUT(state.uploads().jobs().constFirst()->state, UploadState::Done, 20000);
        const UploadJob& done = *state.uploads().jobs().constFirst();
        QVERIFY(done.verified);
        // Every chunk stored once: the resume sent only what the server lacked.
        QCOMPARE(server.chunksStored(), chunkCount);
        const auto node = server.node(done.nodeId->toStdString());
        QVERIFY(node);
        QCOMPARE(QString::fromStdString(node->sha256), sha(content));
    }
};

QTEST_GUILESS_MAIN(PauseDevServerTest)
#include "test_pause_devserver.moc"
