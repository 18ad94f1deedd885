// Streams a large file from the dev server with curl through the stream proxy and directly, the
// two alternating over several rounds, and prints the throughput ratio and what each party spent
// in CPU; then reads through the proxy slowly and prints the peak of the process's memory above
// idle (the dev server runs in this process too, so its buffers count); then compares the two ways
// again, alternating, with the server sending at the speed of a gigabit home network.
// Last line: the median of the rounds' ratios on loopback, direct time / time through the proxy,
// and their spread.
//
//   bench_stream_proxy [MiB, default 1024]
#include "dev_server.h"
#include "rounds.h"
#include "run_sync.h"
#include "stream_proxy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <cstdio>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

using namespace cobaltine;
using namespace cobaltine::bench;

namespace {

double seconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by this thread (the proxy's), by the whole process (the proxy and the
// dev server's threads) and by the finished children (curl); and the page faults of this thread,
// which count how often the proxy's buffers went back to the system and had to be mapped again.
struct Cpu {
    double proxy = 0, process = 0, curl = 0;
    double faults = 0;
    static Cpu now() {
        rusage thread{}, self{}, children{};
        getrusage(RUSAGE_THREAD, &thread);
        getrusage(RUSAGE_SELF, &self);
        getrusage(RUSAGE_CHILDREN, &children);
        return {seconds(thread), seconds(self), seconds(children), double(thread.ru_minflt)};
    }
    Cpu operator-(const Cpu& o) const {
        return {proxy - o.proxy, process - o.process, curl - o.curl, faults - o.faults};
    }
    Cpu operator+(const Cpu& o) const {
        return {proxy + o.proxy, process + o.process, curl + o.curl, faults + o.faults};
    }
    // Per run, over `runs` runs.
    void print(const char* what, int runs) const {
        std::printf(
            "  %s: CPU s per run of the dev server %.2f, the proxy %.2f (%.0f page faults), curl %.2f\n",
            what, (process - proxy) / runs, proxy / runs, faults / runs, curl / runs);
    }
};

// Runs curl to /dev/null with the event loop turning (the proxy lives on this thread); answers
// the seconds it took.
double curl(const QStringList& args) {
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    process.start(QStringLiteral("curl"), QStringList{"-s", "-f", "-o", "/dev/null"} + args);
    loop.exec();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "curl failed: %s\n", process.readAllStandardError().constData());
        std::exit(1);
    }
    return timer.nsecsElapsed() / 1e9;
}

// A side whose CPU use is added up over its runs.
Side timed(const QString& name, Cpu& spent, std::function<double()> run) {
    return {name, [&spent, run] {
                const Cpu before = Cpu::now();
                const double took = run();
                spent = spent + (Cpu::now() - before);
                return took;
            }};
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

    // Warm the page cache, then alternate the two ways.
    curl({"-H", auth, upstream});
    const int rounds = roundCount();
    Cpu directCpu, proxiedCpu;
    const QList<QList<double>> loopback =
        runRounds({timed(QStringLiteral("direct"), directCpu,
                         [&] {
                             return curl({"-H", auth, upstream});
                         }),
                   timed(QStringLiteral("proxy"), proxiedCpu, [&] { return curl({local}); })},
                  rounds);
    const double direct = median(loopback[0]), proxied = median(loopback[1]);
    std::printf(
        "stream %lld MiB, medians: direct %.2f s (%.0f MiB/s), through the proxy %.2f s (%.0f MiB/s)\n", mib,
        direct, mib / direct, proxied, mib / proxied);
    directCpu.print("direct", rounds);
    proxiedCpu.print("through the proxy", rounds);

    // A slow reader: the proxy must hold back rather than buffer the file. The peak is reset first,
    // so that VmHWM afterwards is the peak of this read alone.
    const qint64 slowMiB = std::min<qint64>(mib, 256);
    resetPeak();
    const qint64 idle = statusKiB("VmRSS:");
    curl({"--limit-rate", "64M", "-r", QStringLiteral("0-%1").arg(slowMiB * 1024 * 1024 - 1), local});
    std::printf("slow reader (%lld MiB at 64 MiB/s): peak memory %.1f MiB above idle\n", slowMiB,
                (statusKiB("VmHWM:") - idle) / 1024.0);

    // The same at the speed of a gigabit home network, where the cloud usually is.
    devserver::FaultRule lan;
    lan.path = "/api/v1/content/.*";
    lan.times = -1;
    lan.throttleBps = 110 * 1024 * 1024;
    server.addFault(lan);
    const QString range = QStringLiteral("0-%1").arg(slowMiB * 1024 * 1024 - 1);
    const QList<QList<double>> lan110 = runRounds({{QStringLiteral("direct"),
                                                    [&] {
                                                        return curl({"-H", auth, "-r", range, upstream});
                                                    }},
                                                   {QStringLiteral("proxy"),
                                                    [&] {
                                                        return curl({"-r", range, local});
                                                    }}},
                                                  rounds);
    std::printf("at 110 MiB/s from the server (%lld MiB), medians: direct %.2f s, through the proxy %.2f s\n"
                "  direct time / time through the proxy: %s\n",
                slowMiB, median(lan110[0]), median(lan110[1]),
                summary(ratios(lan110[0], lan110[1])).constData());
    server.stop();
    std::printf("on loopback, direct time / time through the proxy:\n%s\n",
                summary(ratios(loopback[0], loopback[1])).constData());
    return 0;
}
