// Handing 20,000 files in 200 dropped folders to the program: expandPaths on the thread pool,
// then enqueue against the dev server (200 folder creations, one queue save), against `find`
// listing the same tree. The queue's run is stopped at its first upload, so only enqueue is timed.
// Last line: folder creations per dropped folder (1.00 is right), then the rates.
//
//   bench_enqueue [folders, default 200] [files per folder, default 100]
#include "connect.h"
#include "dev_server.h"
#include "rounds.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/desktop/local_items.h"
#include "transfer/upload/upload_queue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;

namespace {

double find(const QString& root) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("find"), {root, QStringLiteral("-type"), QStringLiteral("f")});
    process.setStandardOutputFile(QProcess::nullDevice());
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int folders = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int perFolder = argc > 2 ? QByteArray(argv[2]).toInt() : 100;

    QTemporaryDir tree(QDir::currentPath() + QStringLiteral("/bench-enqueue-XXXXXX"));
    QStringList dropped;
    for (int f = 0; f < folders; ++f) {
        const QString folder = tree.filePath(QStringLiteral("Folder %1").arg(f, 3, 10, QLatin1Char('0')));
        QDir().mkpath(folder);
        dropped << folder;
        for (int i = 0; i < perFolder; ++i) {
            QFile file(QStringLiteral("%1/photo %2.jpg").arg(folder).arg(i));
            if (!file.open(QIODevice::WriteOnly)) return 1;
            file.write(QByteArray::number(f * perFolder + i));
        }
    }
    settleDisk();

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    server.start(options);
    // The queue's run stops at its first upload: only enqueue is measured.
    devserver::FaultRule stop;
    stop.method = "POST";
    stop.path = "/api/v1/uploads";
    stop.status = 401;
    stop.times = -1;
    server.addFault(stop);

    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    const ApiPtr api = test::apiAt(QString::fromStdString(server.url()), connector);
    test::runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    QTemporaryDir support;
    UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()));

    const double findSeconds = find(tree.path());
    QElapsedTimer timer;
    timer.start();
    const QList<LocalItem> items = test::runSync(expandPathsInBackground(dropped));
    const double expandSeconds = timer.nsecsElapsed() / 1e9;
    const QString root = QString::fromStdString(server.rootId("ann"));
    const int before = server.countRequests("POST", "/api/v1/nodes/[^/]+/children");
    timer.restart();
    const int count = test::runSync(enqueue(api, queue, items, root, QStringLiteral("My files")));
    const double enqueueSeconds = timer.nsecsElapsed() / 1e9;
    const int creations = server.countRequests("POST", "/api/v1/nodes/[^/]+/children") - before;
    QFile saved(queue.filePath());
    const qint64 queueBytes = saved.size();
    server.stop();

    std::printf("%d files in %d folders: find %.3f s; expandPaths %.3f s (%.0f files/s, %.1f x find); "
                "enqueue %.3f s (%.0f files/s), queue file %.1f MiB\n",
                count, folders, findSeconds, expandSeconds, count / expandSeconds,
                expandSeconds / findSeconds, enqueueSeconds, count / enqueueSeconds, queueBytes / 1048576.0);
    std::printf("folder creations / dropped folders: %.2f (%d of %d); %.0f files/s through enqueue\n",
                double(creations) / folders, creations, folders, count / enqueueSeconds);
    return count == folders * perFolder && creations == folders ? 0 : 1;
}
