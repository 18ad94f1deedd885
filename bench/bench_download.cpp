// Downloading a large file from the dev server into a folder on disk: Downloads.start (Api.download
// on Qt's network client), the bulk client reading the same address into a file, and curl
// writing it to a file, alternating over rounds; then the peak of the process's memory above idle
// during one more Downloads.start (the dev server runs in this process, so its buffers count).
// Last line: the median of the rounds' ratios curl time / Downloads.start time, and their spread.
//
//   bench_download [MiB, default 1024]
#include "connect.h"
#include "dev_server.h"
#include "downloads.h"
#include "net/http_client.h"
#include "rounds.h"
#include "run_sync.h"
#include "test_api.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <httplib.h>
#include <nlohmann/json.hpp>

using namespace cobaltine;
using namespace cobaltine::bench;

namespace {

// Runs curl silently with -f, so an HTTP error gives a nonzero exit; the timer starts before the
// process does, so curl's own start-up is part of the time, and any failure ends the whole
// program.
double curl(const QStringList& args) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), QStringList{"-s", "-f"} + args);
    loop.exec();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

// Reads the address with the bulk client into a file, 1 MiB held at most, as a download would.
double bulk(net::HttpClient& client, const QUrl& url, const QByteArray& token, const QString& path) {
    QElapsedTimer timer;
    timer.start();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::exit(1);
    std::unique_ptr<net::HttpExchange> exchange(
        client.send("GET", url, {{"Authorization", "Bearer " + token}}));
    // Caps what the exchange buffers at Api::downloadBuffer, so data waits in the network layer
    // until drain takes it rather than piling up in memory.
    exchange->setReadBufferSize(Api::downloadBuffer);
    QEventLoop loop;
    // Writes everything buffered in Downloads::writeBlock pieces; the loop quits only once the
    // exchange is finished and empty, so a finished signal that arrives with data still buffered
    // flushes that data first.
    const auto drain = [&] {
        while (exchange->bytesAvailable() > 0)
            file.write(exchange->read(Downloads::writeBlock));
        if (exchange->isFinished() && exchange->bytesAvailable() == 0) loop.quit();
    };
    QObject::connect(exchange.get(), &net::HttpExchange::readyRead, &loop, drain);
    QObject::connect(exchange.get(), &net::HttpExchange::finished, &loop, drain);
    // Data or the finish may already be in before the connections exist; this first drain covers
    // that case.
    drain();
    // The loop runs only if work is left, because a quit issued before exec has no effect and exec
    // would then wait for signals that never come.
    if (!exchange->isFinished() || exchange->bytesAvailable() > 0) loop.exec();
    // The status is checked only after the body is on disk, so a non-200 answer is still written
    // out before the program exits.
    if (exchange->failure() || exchange->status() != 200) {
        std::fprintf(stderr, "bulk read failed\n");
        std::exit(1);
    }
    file.close();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric argument converts to 0 and gives an empty file.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    server.start(options);
    std::string id;
    {
        // Zeros, with the first byte of each 4096-byte page set to its page index wrapped to a
        // char (page 2 at offset 8192 gets 2); the string is freed when the block ends, before any
        // memory is measured.
        std::string bytes(size_t(mib) * 1024 * 1024, '\0');
        for (size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i / 4096);
        id = server.addFile(server.rootId("ann"), "big.bin", bytes, "application/octet-stream");
    }
    httplib::Client login(server.url());
    const auto answer =
        login.Post("/api/v1/auth/login", R"({"login":"ann","password":"secret"})", "application/json");
    const std::string token = nlohmann::json::parse(answer->body)["token"];
    const QString address = QString::fromStdString(server.url() + "/api/v1/content/" + id + "?mode=download");

    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    const ApiPtr api =
        test::apiAt(QString::fromStdString(server.url()), connector, QString::fromStdString(token));
    // Fetched once and reused for every download round.
    const Node node = test::runSync(api->node(QString::fromStdString(id)));

    // Placed under the current directory, so every side writes to the same disk.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-download-XXXXXX"));
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    preferences->setString(QStringLiteral("download_folder"), folder.path());
    Downloads downloads(preferences);
    net::HttpClient client;
    // Deletes every file the previous side wrote and calls settleDisk, so each run writes a new
    // file.
    const auto clear = [&] {
        for (const QString& name : QDir(folder.path()).entryList(QDir::Files))
            QFile::remove(folder.filePath(name));
        settleDisk();
    };
    const auto ours = [&] {
        QElapsedTimer timer;
        timer.start();
        const DownloadPtr d = test::runSync(downloads.start(api, node));
        const double took = timer.nsecsElapsed() / 1e9;
        // A download counts only if it has a path and received exactly mib × 1048576 bytes.
        if (!d || !d->path || d->received != mib * 1024 * 1024) {
            std::fprintf(stderr, "download failed: %s\n", qPrintable(d ? d->error.value_or("?") : "none"));
            std::exit(1);
        }
        downloads.clearFinished();
        return took;
    };

    // Warm the page cache with one read, then alternate.
    curl({"-H", "Authorization: Bearer " + QString::fromStdString(token), "-o", "/dev/null", address});
    // The rows follow the order of the sides: 0 is Downloads.start, 1 the bulk client, 2 curl;
    // clear is handed to runRounds.
    const QList<QList<double>> times =
        runRounds({{QStringLiteral("Downloads.start"), ours},
                   {QStringLiteral("bulk client"),
                    [&] {
                        return bulk(client, QUrl(address), QByteArray::fromStdString(token),
                                    folder.filePath("bulk.bin"));
                    }},
                   {QStringLiteral("curl"),
                    [&] {
                        return curl({"-H", "Authorization: Bearer " + QString::fromStdString(token), "-o",
                                     folder.filePath(QStringLiteral("curl.bin")), address});
                    }}},
                  roundCount(), clear);
    // The rate is mib divided by the median seconds: 1024 MiB in 2 s prints 512 MiB/s.
    std::printf("download %lld MiB to disk, medians: Downloads.start %.2f s (%.0f MiB/s), bulk client %.2f s "
                "(%.0f MiB/s), curl %.2f s (%.0f MiB/s)\n",
                mib, median(times[0]), mib / median(times[0]), median(times[1]), mib / median(times[1]),
                median(times[2]), mib / median(times[2]));
    std::printf("curl time / bulk client time: %s\n", summary(ratios(times[2], times[1])).constData());

    // Resets the peak and reads VmRSS as the idle level; VmHWM after one download minus that
    // level, converted from KiB to MiB, is the printed figure.
    clear();
    resetPeak();
    const qint64 idle = statusKiB("VmRSS:");
    ours();
    std::printf("peak memory during one Downloads.start: %.1f MiB above idle\n",
                (statusKiB("VmHWM:") - idle) / 1024.0);
    clear();
    server.stop();
    // A ratio above 1.0 means curl took longer than Downloads.start.
    std::printf("curl time / Downloads.start time:\n%s\n", summary(ratios(times[2], times[0])).constData());
    return 0;
}
