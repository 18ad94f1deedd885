// Uploading an export archive through the import flow (the import service: archive folders, its
// own queue, the upload, the import request) to the dev server on loopback, against curl PUTting
// the same 8 MiB chunks to the same server, the sides alternating over several rounds; with the
// peak memory of the flow above idle.
// Usage: bench_import [MiB, default 4096]
// The flow's upload is timed from its session's creation to the last chunk's answer, as curl's
// is; the archive's hashing before it (the flow gives the queue no hash) and the whole flow up to
// the server's acceptance of the import are reported too. Last line: curl's time / the flow's
// upload time (1.0 is parity), the median of the rounds and their spread.
#include "connect.h"
#include "rounds.h"
#include "run_sync.h"
#include "transfer/imports.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;
using namespace cobaltine::test;

namespace {

constexpr qint64 chunk = 8 * 1024 * 1024;

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench_import: %s\n", qPrintable(message));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mib = args.size() > 1 ? args[1].toLongLong() : 4096;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("takeout-001.zip"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            block.fill(char(i));
            file.write(block);
        }
    }
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(DEVSERVER_BIN),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                  folder.filePath(QStringLiteral("server")), QStringLiteral("--user"),
                  QStringLiteral("ann:secret")});
    if (!server.waitForReadyRead(60000)) fail(QStringLiteral("the server did not start"));
    const QString base = QJsonDocument::fromJson(server.readLine().trimmed())
                             .object()
                             .value(QStringLiteral("urls"))
                             .toArray()
                             .first()
                             .toString();
    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {base};
    auto api = std::make_shared<Api>(profile, &connector, std::nullopt, QStringLiteral("desktop"));
    runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    const QString root = runSync(api->root()).id();

    auto preferences = std::make_shared<MemoryPreferenceStore>();
    auto support = SupportDirectory::at(folder.filePath(QStringLiteral("support")));
    QList<double> hashing, whole;
    qint64 idle = 0;
    bool peakReset = false;

    // One import of the archive: a service as a run of the program has it.
    const auto flow = [&] {
        ImportService service(preferences, support, TimeSource::system());
        if (!peakReset) {
            resetPeak();
            idle = statusKiB("VmRSS:");
            peakReset = true;
        }
        QElapsedTimer clock;
        clock.start();
        double sessionAt = -1, lastChunkAt = -1;
        // The session's creation shows in the job, not in a signal: looked at often.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            const auto& jobs = service.queue().jobs();
            if (sessionAt < 0 && !jobs.isEmpty() && jobs.first()->sessionId)
                sessionAt = clock.nsecsElapsed() / 1e9;
        });
        look.start(2);
        QObject::connect(&service.queue(), &UploadQueue::changed, [&] {
            const auto& jobs = service.queue().jobs();
            if (lastChunkAt < 0 && !jobs.isEmpty() && jobs.first()->sent == jobs.first()->size)
                lastChunkAt = clock.nsecsElapsed() / 1e9;
        });
        runSync(service.importArchives(api, {path}, root));
        whole << clock.nsecsElapsed() / 1e9;
        if (service.message() != ImportService::runningMessage)
            fail(QStringLiteral("the import ended with: %1").arg(service.message().value_or(QString())));
        if (sessionAt < 0 || lastChunkAt < 0) fail(QStringLiteral("the upload was not seen"));
        hashing << sessionAt;
        return lastChunkAt - sessionAt;
    };

    const qint64 count = (mib * 1024 * 1024 + chunk - 1) / chunk;
    QStringList pieces;
    {
        QFile source(path);
        source.open(QIODevice::ReadOnly);
        for (qint64 i = 0; i < count; ++i) {
            const QString piece = folder.filePath(QStringLiteral("chunk%1").arg(i));
            QFile file(piece);
            file.open(QIODevice::WriteOnly);
            file.write(source.read(chunk));
            pieces << piece;
        }
    }
    const auto curl = [&] {
        const UploadSession session =
            runSync(api->createUpload(std::nullopt, QStringLiteral("curl.zip"), root, false, std::nullopt,
                                      mib * 1024 * 1024, std::nullopt));
        const QString chunks =
            base + QStringLiteral("/api/v1/uploads/") + session.id + QStringLiteral("/chunks/");
        QStringList args{QStringLiteral("--no-progress-meter")};
        for (qint64 i = 0; i < count; ++i) {
            if (i > 0) args << QStringLiteral("--next");
            args << QStringLiteral("-s") << QStringLiteral("-f") << QStringLiteral("-o")
                 << QStringLiteral("/dev/null") << QStringLiteral("-H") << QStringLiteral("Expect:")
                 << QStringLiteral("-H") << QStringLiteral("Authorization: Bearer ") + *api->token()
                 << QStringLiteral("-T") << pieces[i] << chunks + QString::number(i);
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("curl"), args);
        process.waitForFinished(-1);
        const double took = timer.nsecsElapsed() / 1e9;
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            fail(QStringLiteral("curl failed"));
        runSync(api->completeUpload(session.id));
        return took;
    };

    const QList<QList<double>> times = runRounds(
        {{QStringLiteral("import-flow"), flow}, {QStringLiteral("curl"), curl}}, roundCount(), settleDisk);
    const double peak = (statusKiB("VmHWM:") - idle) / 1024.0;
    server.terminate();
    server.waitForFinished();
    const double mine = median(times[0]), theirs = median(times[1]);
    std::printf("archive %lld MiB in %lld chunks to the dev server, medians:\n"
                "import flow, upload: %.3f s (%.0f MiB/s)\n"
                "import flow, hashing before it: %.3f s; whole flow to the accepted request: %.3f s\n"
                "curl:                %.3f s (%.0f MiB/s)\n"
                "peak memory of the flow (and curl's side) above idle: %.1f MiB\n",
                static_cast<long long>(mib), static_cast<long long>(count), mine, mib / mine, median(hashing),
                median(whole), theirs, mib / theirs, peak);
    std::printf("curl's time / the flow's upload time:\n%s\n",
                summary(ratios(times[1], times[0])).constData());
    return 0;
}
