// The import service where no upload gets going: a pending request whose archives left the queue,
// and archive folders that cannot be made. (Plain literals: moc skips a file with braces in a
// raw string.)
#include "run_sync.h"
#include "test_api.h"
#include "test_env.h"
#include "transfer/imports.h"

#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

class ImportServiceTest : public ScriptedApiTest {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;

    std::unique_ptr<ImportService> service() {
        return std::make_unique<ImportService>(env->preferences, SupportDirectory::at(env->folder.path()),
                                               time);
    }

private slots:
    // Runs before every test, and replacing the unique_ptr destroys the previous environment, so
    // preferences and folders never carry over from one test to the next.
    void init() {
        start();
        env = std::make_unique<TestEnvironment>();
    }

    // The saved pending request names two jobs, gone1 and gone2, that no queue holds. Continuing
    // must end with the not-uploaded message and send no request at all.
    void aPendingRequestWithoutItsArchivesIsNotSent() {
        env->preferences->setString(ImportService::pendingKey,
                                    "{\"jobs\":[\"gone1\",\"gone2\"],\"target\":\"t1\"}");
        auto imports = service();
        QCOMPARE(imports->pending()->jobs, (QStringList{"gone1", "gone2"}));
        // runSync blocks until the continuation has finished, so everything checked below is its
        // final state.
        runSync(imports->continuePending(api));
        QCOMPARE(imports->message(), std::optional<QString>(ImportService::notUploadedMessage));
        QVERIFY(!imports->busy());
        QVERIFY(server->requests().isEmpty());
        // The pending entry is still in preferences after the failed continuation, not removed.
        QVERIFY(env->preferences->getString(ImportService::pendingKey));
    }

    // The root lookup gives r1 with no children, so the service goes on to create a folder under
    // r1 and gets 507 with a problem body. The detail text is expected after couldNotStartPrefix.
    void archiveFoldersThatCannotBeMade() {
        server->script("GET", "/api/v1/nodes/root",
                       ScriptedAnswer::json(200, "{\"id\":\"r1\",\"name\":\"\",\"kind\":\"folder\"}"));
        server->script("GET", "/api/v1/nodes/r1/children", ScriptedAnswer::json(200, "{\"items\":[]}"));
        server->script("POST", "/api/v1/nodes/r1/children",
                       ScriptedAnswer::json(507, "{\"detail\":\"The server's disk is full.\"}",
                                            "application/problem+json"));
        // No file is ever written into this folder, yet the expected message comes from the folder
        // step's 507 detail.
        QTemporaryDir files;
        auto imports = service();
        runSync(imports->importArchives(api, {files.filePath(QStringLiteral("takeout.zip"))},
                                        QStringLiteral("t1")));
        QCOMPARE(imports->message(), std::optional<QString>(ImportService::couldNotStartPrefix +
                                                            QStringLiteral("The server's disk is full.")));
        QVERIFY(!imports->busy());
        // Neither a queued job nor a pending request is left behind after the start fails.
        QVERIFY(imports->queue().jobs().isEmpty());
        QVERIFY(!imports->pending());
    }
};

QTEST_GUILESS_MAIN(ImportServiceTest)
#include "test_imports.moc"
