// Streams a large file from the dev server with curl through the stream proxy and directly, in
// the same run, and prints the throughput ratio; then reads through the proxy slowly and prints
// how far the process's memory rose above idle.
//
//   bench_stream_proxy [MiB, default 1024]
#include "dev_server.h"
#include "run_sync.h"
#include "stream_proxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

using namespace cobaltine;

namespace {

qint64 rssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// CPU seconds this thread (the proxy's; the dev server has threads of its own) has used.
double threadCpu() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs curl to /dev/null with the event loop turning (the proxy lives on this thread); answers
// the seconds it took, and samples the peak memory meanwhile.
double curl(const QStringList& args, qint64* peakKiB = nullptr) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (peakKiB) *peakKiB = std::max(*peakKiB, rssKiB());
    });
    sampler.start(50);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), QStringList{"-s", "-f", "-o", "/dev/null"} + args);
    loop.exec();
    if (process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return timer.elapsed() / 1000.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    server.start(options);
    const std::string root = server.rootId("ann");
    std::string id;
    {
        std::string bytes(size_t(mib) * 1024 * 1024, '\0');
        for (size_t i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i / 4096);
        id = server.addFile(root, "big.bin", bytes, "application/octet-stream");
    }
    httplib::Client client(server.url());
    const auto login =
        client.Post("/api/v1/auth/login", R"({"login":"ann","password":"secret"})", "application/json");
    const std::string token = nlohmann::json::parse(login->body)["token"];
    const QString upstream = QString::fromStdString(server.url() + "/api/v1/content/" + id + "?mode=inline");
    const QString auth = QStringLiteral("Authorization: Bearer ") + QString::fromStdString(token);

    StreamProxy* proxy = test::runSync(StreamProxy::instance());
    const QString local = proxy->registerSource(
        QUrl(upstream), {{"Authorization", "Bearer " + QByteArray::fromStdString(token)}});

    // Warm the page cache, then measure each way twice and keep the best.
    curl({"-H", auth, upstream});
    double direct = 1e9, proxied = 1e9, proxyCpu = 0;
    for (int round = 0; round < 2; ++round) {
        direct = std::min(direct, curl({"-H", auth, upstream}));
        const double cpu = threadCpu();
        const double took = curl({local});
        if (took < proxied) proxied = took, proxyCpu = threadCpu() - cpu;
    }
    std::printf(
        "stream %lld MiB: direct %.2f s (%.0f MiB/s), through the proxy %.2f s (%.0f MiB/s), ratio %.2f\n",
        mib, direct, mib / direct, proxied, mib / proxied, direct / proxied);
    std::printf("the proxy's thread used %.2f s of CPU while streaming through it\n", proxyCpu);

    // A slow reader: the proxy must hold back rather than buffer the file.
    const qint64 idle = rssKiB();
    qint64 peak = idle;
    const qint64 slowMiB = std::min<qint64>(mib, 256);
    curl({"--limit-rate", "64M", "-r", QStringLiteral("0-%1").arg(slowMiB * 1024 * 1024 - 1), local}, &peak);
    std::printf("slow reader (%lld MiB at 64 MiB/s): memory %.1f MiB above idle\n", slowMiB,
                (peak - idle) / 1024.0);
    server.stop();
    return 0;
}
