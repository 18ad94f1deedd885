// A 16 MiB upload into the dev server, in process, under an upload limit (BENCH_LIMIT_KIB, 2048 by
// default): the measured rate against the limit. The first second is mostly the bucket's burst
// and the hash, so the rate is taken over the chunks' sending.
// Last line: measured rate / limit.
#include "connect.h"
#include "dev_server.h"
#include "net/network.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/transfer_gate.h"
#include "transfer/upload/uploader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int limitKib =
        qEnvironmentVariableIsSet("BENCH_LIMIT_KIB") ? qEnvironmentVariableIntValue("BENCH_LIMIT_KIB") : 2048;
    constexpr qint64 size = 16 << 20;

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    options.chunkSize = 1 << 20;
    server.start(options);
    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    auto gate = std::make_shared<TransferGate>();
    gate->setUploadLimitKib(limitKib);
    connector.network()->setGate(gate);
    const ApiPtr api = test::apiAt(QString::fromStdString(server.url()), connector);
    test::runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));

    QTemporaryDir folder;
    QByteArray content(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        content[i] = char((i * 131) ^ (i >> 12));
    const auto job =
        test::fileJob(folder, content, QStringLiteral("limited.bin"), server.rootId("ann").c_str());
    job->sha256 = test::sha(content);

    QElapsedTimer timer;
    qint64 firstChunkNs = 0;
    qint64 sentAtFirst = 0;
    timer.start();
    test::runSync(runJob(api, job, [&] {
        if (firstChunkNs == 0) {
            firstChunkNs = timer.nsecsElapsed();
            sentAtFirst = job->sent;
        }
    }));
    const double seconds = timer.nsecsElapsed() / 1e9;
    const double steady = double(job->sent - sentAtFirst) / ((timer.nsecsElapsed() - firstChunkNs) / 1e9);
    const double limit = limitKib * 1024.0;
    std::printf("16 MiB in %.2f s under %d KiB/s; state %d\n", seconds, limitKib, int(job->state));
    std::printf("overall %.0f KiB/s, after the first chunk %.0f KiB/s\n", size / seconds / 1024,
                steady / 1024);
    std::printf("%.3f\n", steady / limit);
    return job->state == UploadState::Done ? 0 : 1;
}
