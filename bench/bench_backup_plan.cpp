// Planning and classifying a backup of a simulated device whose items are nearly all in the ledger
// already: a whole run against the dev server up to its room check (the cloud has no room, so
// nothing is placed or uploaded), against `find` listing the device's folder. Only the new items
// may be hashed; the last line says how many were, and the run's rate in items per second.
//
//   bench_backup_plan [items, default 50000] [new items, default 100]
#include "connect.h"
#include "dev_server.h"
#include "fake_time.h"
#include "rounds.h"
#include "run_sync.h"
#include "simulated_device.h"
#include "test_api.h"
#include "transfer/backup/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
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
    const int items = argc > 1 ? QByteArray(argv[1]).toInt() : 50'000;
    const int fresh = argc > 2 ? QByteArray(argv[2]).toInt() : 100;
    if (items <= 0 || fresh < 0 || fresh > items) return 2;

    QTemporaryDir deviceFolder(QDir::currentPath() + QStringLiteral("/bench-backup-XXXXXX"));
    QTemporaryDir support;
    test::SimulatedDevice device(deviceFolder.path());
    Ledger ledger(QDir(support.path()).filePath(QString::fromLatin1(Ledger::fileName)));
    // Every item but the new ones is in the ledger, verified; the new ones are spread out.
    const int every = fresh ? items / fresh : items + 1;
    int newOnes = 0;
    for (int n = 0; n < items; ++n) {
        const QByteArray bytes = "photo " + QByteArray::number(n);
        const QString uri = device.addMedia(QStringLiteral("IMG_%1.jpg").arg(n), bytes);
        if (n % every == every / 2 && newOnes < fresh) {
            ++newOnes;
            continue;
        }
        LedgerEntry entry;
        entry.size = bytes.size();
        entry.modified = 1'600'000'000'000 + qint64(n + 1) * 1000;
        entry.sha256 = QStringLiteral("%1").arg(n, 64, 16, QLatin1Char('0'));
        entry.nodeId = QStringLiteral("node%1").arg(n);
        entry.verified = true;
        entry.name = QStringLiteral("IMG_%1.jpg").arg(n);
        entry.path = QStringLiteral("DCIM/Camera");
        entry.mime = QStringLiteral("image/jpeg");
        ledger.put(uri, entry);
    }
    test::runSync(ledger.save());
    settleDisk();

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    // No room: the run ends at its room check, after planning and classifying.
    options.quota = 1;
    server.start(options);
    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    const ApiPtr api = test::apiAt(QString::fromStdString(server.url()), connector);
    test::runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    BackupSettings settings;
    settings.enabled = true;
    test::runSync(settings.save(preferences));
    test::FakeTimeSource time;

    int hashed = 0;
    QString message;
    const QList<Side> sides{
        {QStringLiteral("find"), [&] { return find(deviceFolder.path()); }},
        {QStringLiteral("backup"),
         [&] {
             device.resetCalls();
             BackupEngine engine(api, preferences, SupportDirectory::at(support.path()), time);
             QElapsedTimer timer;
             timer.start();
             const BackupResult result = test::runSync(engine.run());
             const double took = timer.nsecsElapsed() / 1e9;
             hashed = device.calls(QStringLiteral("sha256"));
             message = result.text();
             return took;
         }},
    };
    const QList<QList<double>> times = runRounds(sides, roundCount());
    server.stop();

    QList<double> rates;
    for (double seconds : times[1])
        rates << (seconds > 0 ? items / seconds : 0);
    std::printf("last run: %s\n", qPrintable(message));
    std::printf("backup / find: %s\n", summary(ratios(times[1], times[0])).constData());
    std::printf("%d items, %d new, %d hashed; items per second: %s\n", items, newOnes, hashed,
                summary(rates).constData());
    return hashed == newOnes && message.startsWith(QStringLiteral("Not enough room")) ? 0 : 1;
}
