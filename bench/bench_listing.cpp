// Lists a folder of 12,000 entries (pages of 500) through the program's API client and fetches the
// same pages with curl, the two alternating over several rounds.
//
// Api::children stops at Api::listingStop entries by design, so the program's side pages through
// the whole folder with the same transport (Api::_json), reads every record into a Node and sorts
// the listing as Api::children does. curl gets the same advantages: one process fetches every page
// over one kept connection that a first, uncounted request has opened, and its time is the sum of
// its own per-transfer times (--write-out), without its start-up. The scripted server answers on a
// thread of its own, as it does for curl.
// Last line: the median of the rounds' ratios, our time / curl's (target 1.0 or less), and their
// spread.
#include "api/api.h"
#include "connect.h"
#include "rounds.h"
#include "run_sync.h"
#include "scripted_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;
using namespace cobaltine::test;

namespace {

constexpr int total = 12'000;
constexpr int pageSize = 500;

QByteArray pageBody(int from) {
    QJsonArray items;
    for (int i = from; i < std::min(from + pageSize, total); ++i) {
        const bool folder = i % 50 == 0;
        QJsonObject item{{"id", QStringLiteral("n%1").arg(i)},
                         {"name", QStringLiteral("%1 holiday photo %2.jpg")
                                      .arg(folder ? "Folder" : "IMG")
                                      .arg((i * 7919) % total)},
                         {"kind", folder ? "folder" : "file"},
                         {"mime", "image/jpeg"},
                         {"size", 2'400'000 + i},
                         {"capabilities", "preview,download"},
                         {"modified_at", "2024-05-01T09:30:05Z"}};
        items.append(item);
    }
    const int next = from + pageSize;
    return QJsonDocument(
               QJsonObject{{"items", items},
                           {"next_cursor", next < total ? QJsonValue(QString::number(next)) : QJsonValue()}})
        .toJson(QJsonDocument::Compact);
}

// The whole folder, as Api::children lists it, without its stop.
QCoro::Task<QList<Node>> listAll(Api* api, QString id) {
    QList<Node> nodes;
    std::optional<QString> cursor;
    do {
        QString path = QStringLiteral("/api/v1/nodes/") + id + QStringLiteral("/children");
        if (cursor) path += QStringLiteral("?cursor=") + *cursor;
        const QJsonObject answer = (co_await api->_json(QStringLiteral("GET"), path)).toObject();
        const QJsonArray items = answer.value(QStringLiteral("items")).toArray();
        nodes.reserve(nodes.size() + items.size());
        for (const QJsonValue& item : items)
            nodes.append(Node(item.toObject()));
        const QJsonValue next = answer.value(QStringLiteral("next_cursor"));
        cursor.reset();
        if (next.isString() && !next.toString().isEmpty()) cursor = next.toString();
    } while (cursor);
    sortListing(nodes);
    co_return nodes;
}

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench_listing: %s\n", qPrintable(message));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QHash<int, QByteArray> pages;
    for (int from = 0; from < total; from += pageSize)
        pages.insert(from, pageBody(from));

    QThread serverThread;
    serverThread.start();
    QObject anchor;
    anchor.moveToThread(&serverThread);
    ScriptedServer* server = nullptr;
    QMetaObject::invokeMethod(
        &anchor,
        [&] {
            server = new ScriptedServer;
            server->setHandler([&pages](const RecordedRequest& r) {
                return ScriptedAnswer::json(
                    200, pages.value(r.query.queryItemValue(QStringLiteral("cursor")).toInt()));
            });
        },
        Qt::BlockingQueuedConnection);
    const QString base = server->base();

    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {base};
    Api api(profile, &connector, QStringLiteral("tok"), QStringLiteral("desktop"));

    const QString first = base + QStringLiteral("/api/v1/nodes/big/children");
    // The first transfer opens the connection and is not counted.
    QStringList curlArgs{QStringLiteral("-s"),
                         QStringLiteral("-f"),
                         QStringLiteral("-H"),
                         QStringLiteral("Authorization: Bearer tok"),
                         QStringLiteral("-w"),
                         QStringLiteral("%{time_total}\\n"),
                         QStringLiteral("-o"),
                         QStringLiteral("/dev/null"),
                         first};
    for (int from = 0; from < total; from += pageSize)
        curlArgs << QStringLiteral("-o") << QStringLiteral("/dev/null")
                 << (from == 0 ? first : first + QStringLiteral("?cursor=") + QString::number(from));
    const int pageCount = (total + pageSize - 1) / pageSize;

    QList<double> curlWall;
    QList<Side> sides{
        {QStringLiteral("Api"),
         [&] {
             QElapsedTimer timer;
             timer.start();
             const QList<Node> nodes = runSync(listAll(&api, QStringLiteral("big")));
             const double took = timer.nsecsElapsed() / 1e9;
             if (nodes.size() != total) fail(QStringLiteral("listed %1 entries").arg(nodes.size()));
             return took;
         }},
        {QStringLiteral("curl"),
         [&] {
             QProcess curl;
             QEventLoop loop;
             QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
             QElapsedTimer timer;
             timer.start();
             curl.start(QStringLiteral("curl"), curlArgs);
             loop.exec();
             curlWall << timer.nsecsElapsed() / 1e9;
             if (curl.exitCode() != 0)
                 fail(QStringLiteral("curl failed: %1")
                          .arg(QString::fromLocal8Bit(curl.readAllStandardError())));
             const QList<QByteArray> lines = curl.readAllStandardOutput().trimmed().split('\n');
             if (lines.size() != pageCount + 1)
                 fail(QStringLiteral("curl made %1 transfers").arg(lines.size()));
             double sum = 0;
             for (qsizetype i = 1; i < lines.size(); ++i)
                 sum += lines[i].toDouble();
             return sum;
         }},
    };
    // For where the time goes: the same requests through the transport alone, without decoding.
    sides.append({QStringLiteral("transport"), [&] {
                      QElapsedTimer timer;
                      timer.start();
                      for (int from = 0; from < total; from += pageSize) {
                          QString path = QStringLiteral("/api/v1/nodes/big/children");
                          if (from > 0) path += QStringLiteral("?cursor=") + QString::number(from);
                          if (runSync(api._send(QStringLiteral("GET"), path)).status != 200)
                              fail(QStringLiteral("page %1 failed").arg(from));
                      }
                      return timer.nsecsElapsed() / 1e9;
                  }});
    runSync(listAll(&api, QStringLiteral("big"))); // opens the connection; not counted
    const QList<QList<double>> times = runRounds(sides, roundCount(15));

    QMetaObject::invokeMethod(
        &anchor, [&] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();

    std::printf("listing of %d entries in %d pages of %d, medians:\n"
                "Api (requests, decoding, records, sorting): %.1f ms\n"
                "  its transport alone (Api::_send, no decoding): %.1f ms\n"
                "curl's transfers: %.1f ms (its whole run, with its start: %.1f ms)\n"
                "transport alone / curl's transfers: %s\n"
                "our time / curl's (target: 1.0 or less):\n",
                total, pageCount, pageSize, median(times[0]) * 1e3, median(times[2]) * 1e3,
                median(times[1]) * 1e3, median(curlWall) * 1e3,
                summary(ratios(times[2], times[1])).constData());
    std::printf("%s\n", summary(ratios(times[0], times[1])).constData());
    return 0;
}
