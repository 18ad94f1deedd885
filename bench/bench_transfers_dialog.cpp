// The uploads dialog open on a queue of 10,000 jobs while one of them is uploaded to the dev
// server (in process): the queue notifies on every chunk and after every save, the dialog and the
// badge redraw. A 10 ms timer on the UI thread measures how long the thread went without turning.
// Last line: the longest pause of the UI thread in ms (the target is under 50).
//
//   bench_transfers_dialog [MiB uploaded, default 256] [jobs, default 10000]
#include "connect.h"
#include "detached.h"
#include "dev_server.h"
#include "run_sync.h"
#include "screens/transfers.h"
#include "test_api.h"
#include "test_env.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace cobaltine;

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int jobCount = argc > 2 ? QByteArray(argv[2]).toInt() : 10000;

    devserver::DevServer server;
    devserver::Options options;
    options.users = {{"ann", "secret", ""}};
    server.start(options);
    Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500));
    const ApiPtr api = test::apiAt(QString::fromStdString(server.url()), connector);
    test::runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    const QString root = QString::fromStdString(server.rootId("ann"));

    // One real file to upload; the other jobs finished earlier and only fill the list.
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-transfers-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("film.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        QByteArray block(1 << 20, '\0');
        for (qint64 i = 0; i < mib; ++i) {
            block[0] = char(i);
            block[1] = char(i >> 8);
            file.write(block);
        }
    }
    test::TestEnvironment env;
    AppState state(env.app());
    QList<UploadJob> jobs;
    jobs.reserve(jobCount);
    for (int i = 0; i < jobCount - 1; ++i) {
        UploadJob job;
        job.name = QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
        job.source = folder.filePath(job.name);
        job.size = 2400000;
        job.sent = job.size;
        job.state = UploadState::Done;
        job.verified = true;
        job.parentId = root;
        job.parentLabel = QStringLiteral("My files › Photos");
        jobs.append(std::move(job));
    }
    UploadJob film;
    film.name = QStringLiteral("film.bin");
    film.source = path;
    film.size = mib << 20;
    film.parentId = root;
    film.parentLabel = QStringLiteral("My files");
    jobs.append(std::move(film));
    test::runSync(state.uploads().add(jobs));

    QWidget window;
    window.resize(1280, 800);
    auto* button = new TransfersButton(state, &window);
    window.show();
    // BENCH_NO_DIALOG=1: the same run with the dialog closed, to tell its share of a pause.
    TransfersDialog* dialog =
        qEnvironmentVariableIsSet("BENCH_NO_DIALOG") ? new TransfersDialog(state) : button->openDialog();

    qint64 last = 0, longest = 0;
    int redraws = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer ticks;
    ticks.setInterval(10);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last) longest = std::max(longest, now - last - ticks.interval());
        last = now;
    });
    QObject::connect(&dialog->model(), &QAbstractItemModel::dataChanged, [&] { ++redraws; });
    ticks.start();
    const QElapsedTimer took = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    test::runSync(state.uploads().run(api));
    const double seconds = took.nsecsElapsed() / 1e9;
    ticks.stop();
    const bool done = state.uploads().jobs().last()->state == UploadState::Done;
    server.stop();

    std::printf("%d jobs listed (%d rows), %lld MiB uploaded in %.2f s (%s), %d row redraws, badge %s\n",
                int(state.uploads().jobs().size()), dialog->model().rowCount(), static_cast<long long>(mib),
                seconds, done ? "done" : "not done", redraws, qPrintable(button->badge()->text()));
    std::printf("longest pause of the UI thread (ms):\n%lld\n", static_cast<long long>(longest));
    return done ? 0 : 1;
}
