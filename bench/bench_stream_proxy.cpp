// Streams a large file from the dev server with curl through the stream proxy and directly, in
// the same run, and prints the throughput ratio and what each party spent in CPU; then reads
// through the proxy slowly and prints how far the process's memory rose above idle; then compares
// the two ways again with the server sending at the speed of a gigabit home network.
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

double seconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by this thread (the proxy's), by the whole process (the proxy and the
// dev server's threads) and by the finished children (curl).
struct Cpu {
    double proxy = 0, process = 0, curl = 0;
    static Cpu now() {
        rusage thread{}, self{}, children{};
        getrusage(RUSAGE_THREAD, &thread);
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return {seconds(thread), seconds(self), seconds(children)};
    }
    Cpu operator-(const Cpu& o) const { return {proxy - o.proxy, process - o.process, curl - o.curl}; }
    void print(const char* what) const {
        std::printf("  %s: CPU s of the dev server %.2f, the proxy %.2f, curl %.2f\n", what, process - proxy,
                    proxy, curl);
    }
};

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
    double direct = 1e9, proxied = 1e9;
    Cpu directCpu, proxiedCpu;
    for (int round = 0; round < 2; ++round) {
        Cpu before = Cpu::now();
        const double straight = curl({"-H", auth, upstream});
        if (straight < direct) direct = straight, directCpu = Cpu::now() - before;
        before = Cpu::now();
        const double through = curl({local});
        if (through < proxied) proxied = through, proxiedCpu = Cpu::now() - before;
    }
    std::printf("stream %lld MiB: direct %.2f s (%.0f MiB/s), through the proxy %.2f s (%.0f MiB/s)\n", mib,
                direct, mib / direct, proxied, mib / proxied);
    directCpu.print("direct");
    proxiedCpu.print("through the proxy");

    // A slow reader: the proxy must hold back rather than buffer the file.
    const qint64 idle = rssKiB();
    qint64 peak = idle;
    const qint64 slowMiB = std::min<qint64>(mib, 256);
    curl({"--limit-rate", "64M", "-r", QStringLiteral("0-%1").arg(slowMiB * 1024 * 1024 - 1), local}, &peak);
    std::printf("slow reader (%lld MiB at 64 MiB/s): memory %.1f MiB above idle\n", slowMiB,
                (peak - idle) / 1024.0);

    // The same at the speed of a gigabit home network, where the cloud usually is.
    devserver::FaultRule lan;
    lan.path = "/api/v1/content/.*";
    lan.times = -1;
    lan.throttleBps = 110 * 1024 * 1024;
    server.addFault(lan);
    const QString range = QStringLiteral("0-%1").arg(slowMiB * 1024 * 1024 - 1);
    const double lanDirect = curl({"-H", auth, "-r", range, upstream});
    const double lanProxied = curl({"-r", range, local});
    std::printf(
        "at 110 MiB/s from the server (%lld MiB): direct %.2f s, through the proxy %.2f s, ratio %.2f\n",
        slowMiB, lanDirect, lanProxied, lanDirect / lanProxied);
    server.stop();
    std::printf("ratio on loopback (direct time / time through the proxy):\n%.2f\n", direct / proxied);
    return 0;
}
