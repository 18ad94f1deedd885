// Opens and closes the demo's clip (or tune) in the viewer's player again and again, against the
// dev server as a child process, and prints the process's private memory along the way: what an
// opening leaves behind shows as growth from the fifth cycle on. Run it on the display the player
// uses (for the real video surface: xvfb-run -a -s "-screen 0 1280x800x24" with
// QT_QPA_PLATFORM=xcb).
//
//   bench_player_memory [cycles, default 50] [clip|tune|none]
//   (none: the clip played as music, so without a video surface)
#include "api/api.h"
#include "connect.h"
#include "run_sync.h"
#include "screens/player.h"
#include "stream_proxy.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <malloc.h>
#include <stdexcept>

using namespace cobaltine;
using cobaltine::test::runSync;

namespace {

// The sum of these fields of the process's memory summary, in KiB.
qint64 memoryKiB(std::initializer_list<const char*> fields) {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly)) return 0;
    qint64 total = 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        for (const char* field : fields)
            if (line.startsWith(QByteArray(field) + ':'))
                total += line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toLongLong();
    return total;
}

// Private (not shared) memory, as the system's monitors show it.
qint64 privateKiB() {
    return memoryKiB({"Private_Clean", "Private_Dirty"});
}

// Everything resident, shared memory (such as a window's image shared with the X server) included.
qint64 residentKiB() {
    return memoryKiB({"Rss"});
}

// Ends the run; the dev server goes with its QProcess.
[[noreturn]] void fail(const QString& why) {
    throw std::runtime_error(why.toStdString());
}

Node childNamed(const QList<Node>& nodes, const QString& name) {
    for (const Node& node : nodes)
        if (node.name() == name) return node;
    fail(QStringLiteral("the demo has no %1").arg(name));
}

} // namespace

int run(QApplication& app) {
    const QStringList args = app.arguments();
    const int cycles = args.size() > 1 ? args[1].toInt() : 50;
    const QString kind = args.size() > 2 ? args[2] : QStringLiteral("clip");
    if (cycles < 6) fail(QStringLiteral("at least 6 cycles"));

    QTemporaryDir data;
    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(DEVSERVER_BIN),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                  data.path(), QStringLiteral("--user"), QStringLiteral("ann:secret"),
                  QStringLiteral("--demo")});
    if (!server.waitForReadyRead(60000)) fail(QStringLiteral("the dev server did not start"));
    const QJsonObject started = QJsonDocument::fromJson(server.readLine().trimmed()).object();
    const QString base = started.value(QStringLiteral("urls")).toArray().first().toString();

    Connector connector(base, milliseconds(1500), TimeSource::system());
    auto profile = std::make_shared<CloudProfile>();
    profile->cloudKey = started.value(QStringLiteral("cloud_key")).toString();
    profile->addresses = {base};
    auto api = std::make_shared<Api>(profile, &connector, std::nullopt, QStringLiteral("desktop"));
    runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    const Node media = childNamed(runSync(api->children(runSync(api->root()).id())), QStringLiteral("Media"));
    const QList<Node> files = runSync(api->children(media.id()));
    Node node = childNamed(files, kind == QLatin1String("tune") ? QStringLiteral("Tune.wav")
                                                                : QStringLiteral("Clip.webm"));
    if (kind == QLatin1String("none")) {
        // The same bytes as a music file: the player part then has no video surface.
        QJsonObject map = node.map();
        map.insert(QStringLiteral("mime"), QStringLiteral("audio/webm"));
        node = Node(map);
    }
    StreamProxy* proxy = runSync(StreamProxy::instance());

    std::printf("platform %s, %d cycles of %s\n", qPrintable(QGuiApplication::platformName()), cycles,
                qPrintable(kind));
    qint64 atFive = 0;
    qint64 residentAtFive = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        auto* page = new Player(api, node);
        page->resize(960, 600);
        page->show();
        if (!QTest::qWaitFor([&] { return page->player() || !page->message().isEmpty(); }, 20000))
            fail(QStringLiteral("cycle %1: the player did not load").arg(cycle));
        if (!page->message().isEmpty()) fail(page->message());
        // Played for a while, as a person looking at it would.
        if (!QTest::qWaitFor([&] { return !page->player() || page->player()->position() > 1000; }, 20000))
            fail(QStringLiteral("cycle %1: the player did not play").arg(cycle));
        delete page;
        if (!QTest::qWaitFor([&] { return proxy->routeCount() == 0; }, 20000))
            fail(QStringLiteral("cycle %1: the route stayed").arg(cycle));
        (void)QTest::qWaitFor([&] { return proxy->connectionCount() == 0; }, 2000);
        // What was let go is counted as gone: deferred deletions run, freed heap goes back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(200);
        malloc_trim(0);
        const qint64 now = privateKiB();
        const qint64 resident = residentKiB();
        if (cycle == 5) {
            atFive = now;
            residentAtFive = resident;
        }
        if (cycle <= 5 || cycle % 5 == 0)
            std::printf("cycle %3d: private %7.1f MiB, resident %7.1f MiB, proxy connections %d\n", cycle,
                        now / 1024.0, resident / 1024.0, proxy->connectionCount());
        std::fflush(stdout);
    }
    const qint64 growth = privateKiB() - atFive;
    const qint64 residentGrowth = residentKiB() - residentAtFive;
    std::printf("growth from cycle 5 to %d: private %.1f MiB (%.0f KiB per opening), resident %.1f MiB\n",
                cycles, growth / 1024.0, double(growth) / (cycles - 5), residentGrowth / 1024.0);
    return 0;
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    try {
        return run(app);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_player_memory: %s\n", e.what());
        return 1;
    }
}
