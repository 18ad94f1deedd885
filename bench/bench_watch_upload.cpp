// The first pass of a watched folder of 10,000 small new files (BENCH_FILES asks for fewer) into the
// dev server, in process: each file hashed, its folder made once, uploaded and recorded, the state
// written every 20 files. Reports the state writes the pass made.
// Last line: files per second.
#include "connect.h"
#include "dev_server.h"
#include "rounds.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/desktop/watch_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;

// Any write failure in building the tree exits with 1, and a pass that does not end up to date
// exits with 2, so a script can tell the two apart.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files =
        qEnvironmentVariableIsSet("BENCH_FILES") ? qEnvironmentVariableIntValue("BENCH_FILES") : 10'000;
    // About a hundred files go in each folder: 10,000 files give 100 folders, and anything under
    // 200 files gives a single folder.
    const int folders = std::max(1, files / 100);
    QTemporaryDir tree;
    for (int i = 0; i < files; ++i) {
        // Files are spread round robin with i % folders, so with 100 folders "note 250.txt" lands
        // in "folder 50".
        const QString path = tree.filePath(QStringLiteral("folder %1/note %2.txt").arg(i % folders).arg(i));
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write("note " + QByteArray::number(i));
    }
    // Flushes the tree's writes now so that the timed pass does not pay for them.
    settleDisk();

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    server.start(options);
    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    const ApiPtr api = test::apiAt(QString::fromStdString(server.url()), connector);
    test::runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    // The upload target is a fresh "Dest" folder under ann's root, and its id becomes the watched
    // folder's destination below.
    const std::string dest = server.addFolder(server.rootId("ann"), "Dest");

    QTemporaryDir support;
    // The watcher factory answers nullptr for every folder, so only the explicit scan below is
    // involved.
    WatchService service(std::make_shared<MemoryPreferenceStore>(), SupportDirectory::at(support.path()),
                         TimeSource::system(),
                         [](const QString&) -> std::unique_ptr<FolderWatcher> { return nullptr; });
    service.add(tree.path(), QString::fromStdString(dest), QStringLiteral("My files › Dest"));
    const QString id = service.folders().at(0).id;
    QElapsedTimer timer;
    // Only the scan is timed; building the tree and starting the server are not.
    timer.start();
    test::runSync(service.scan(api, id));
    const double seconds = timer.nsecsElapsed() / 1e9;
    const QString status = service.folders().at(0).status;
    std::printf("%d files in %d folders: %.1f s, status \"%s\"\n", files, folders, seconds,
                qPrintable(status));
    // With saveEvery at 20 and 10,000 files, the expected count is 10,000 / 20 + 1 = 501, the one
    // being the final write.
    std::printf("state writes seen (every %d files and at the end, so %d expected): %d\n",
                WatchService::saveEvery, files / WatchService::saveEvery + 1, service.stateWrites());
    std::printf("files per second: %.1f\n", files / seconds);
    return status == WatchService::upToDate ? 0 : 2;
}
