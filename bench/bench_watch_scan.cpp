// A watched-folder pass over a folder whose files are all copied already (100,000 files in 1,000
// folders; BENCH_FILES asks for fewer), against `find DIR -type f -printf '%s %T@\n'` over the same
// tree, the two alternating over several rounds. The pass is the service's own: the tree walked and
// every file compared with the state, "Up to date" at the end. The first round is the first pass of
// a session, which also reads the state file; the passes after it use what the pass before kept.
// The peak memory of the passes is reported too.
// Last line: the median of the rounds' ratios, our time / find's (target 1.5 or less).
#include "connect.h"
#include "platform/files.h"
#include "rounds.h"
#include "run_sync.h"
#include "transfer/desktop/watch_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files =
        qEnvironmentVariableIsSet("BENCH_FILES") ? qEnvironmentVariableIntValue("BENCH_FILES") : 100'000;
    const int folders = std::max(1, files / 100);
    QTemporaryDir tree;
    for (int f = 0; f < folders; ++f) {
        const QString folder = tree.filePath(QStringLiteral("folder %1/sub").arg(f));
        QDir().mkpath(folder);
        for (int i = 0; i < files / folders; ++i) {
            QFile file(QStringLiteral("%1/photo %2.jpg").arg(folder).arg(i));
            if (!file.open(QIODevice::WriteOnly)) return 1;
            file.write(QByteArray::number(f * 1000 + i));
        }
    }
    settleDisk();

    // Everything recorded, as after a first pass.
    QTemporaryDir support;
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    WatchService service(preferences, SupportDirectory::at(support.path()), TimeSource::system(),
                         [](const QString&) -> std::unique_ptr<FolderWatcher> { return nullptr; });
    service.add(tree.path(), QStringLiteral("unused"), QStringLiteral("My files"));
    const QString id = service.folders().at(0).id;
    WatchState state;
    for (const FileChange& change : changedFiles(tree.path(), WatchState()))
        state.insert(change.rel,
                     WatchEntry{QFileInfo(change.file).size(),
                                QFileInfo(change.file).lastModified().toMSecsSinceEpoch(),
                                QStringLiteral("%1").arg(0, 64, 10, QLatin1Char('0')), std::nullopt});
    writeFileAtomically(service.stateFile(id), watchStateJson(state));
    std::printf("%d files in %d folders, state file %lld bytes\n", files, folders,
                QFileInfo(service.stateFile(id)).size());
    state.clear();

    // No server is asked: a pass that finds nothing to copy never reaches it.
    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {QStringLiteral("http://127.0.0.1:9")};
    const ApiPtr api =
        std::make_shared<Api>(profile, &connector, QStringLiteral("tok"), QStringLiteral("desktop"));

    const qint64 before = statusKiB("VmRSS:");
    resetPeak();
    Side ours{QStringLiteral("pass"), [&] {
                  QElapsedTimer timer;
                  timer.start();
                  test::runSync(service.scan(api, id));
                  const double took = timer.nsecsElapsed() / 1e9;
                  if (service.folders().at(0).status != WatchService::upToDate) std::exit(2);
                  return took;
              }};
    Side find{QStringLiteral("find"), [&] {
                  QProcess p;
                  p.setStandardOutputFile(QProcess::nullDevice());
                  QElapsedTimer timer;
                  timer.start();
                  p.start(QStringLiteral("find"), {tree.path(), "-type", "f", "-printf", "%s %T@\n"});
                  p.waitForFinished(-1);
                  return timer.nsecsElapsed() / 1e9;
              }};
    const auto times = runRounds({ours, find}, roundCount());
    {
        // Where a first pass's time goes: reading the state, indexing it, walking and comparing.
        QElapsedTimer timer;
        timer.start();
        QFile file(service.stateFile(id));
        file.open(QIODevice::ReadOnly);
        const WatchState read = parseWatchState(file.readAll());
        const double reading = timer.nsecsElapsed() / 1e9;
        timer.restart();
        const WatchIndex index(read);
        const double indexing = timer.nsecsElapsed() / 1e9;
        timer.restart();
        const qsizetype changes = changedFiles(tree.path(), index).size();
        std::printf(
            "of a first pass: state read %.3f s, indexed %.3f s, walk and compare %.3f s (%lld changes)\n",
            reading, indexing, timer.nsecsElapsed() / 1e9, qlonglong(changes));
    }
    std::printf("memory: %lld KiB resident before the passes, peak %lld KiB during them\n", before,
                statusKiB("VmHWM:"));
    std::printf("pass / find: %s\n", summary(ratios(times[0], times[1])).constData());
    return 0;
}
