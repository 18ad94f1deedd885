// Lists a folder of 12,000 entries (pages of 500) through Api::children and fetches the same
// pages with curl in the same run, and prints the ratio of the two times.
#include "api/api.h"
#include "connect.h"
#include "run_sync.h"
#include "scripted_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <algorithm>
#include <cstdio>

using namespace cobaltine;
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QHash<int, QByteArray> pages;
    for (int from = 0; from < total; from += pageSize)
        pages.insert(from, pageBody(from));

    ScriptedServer server;
    server.setHandler([&](const RecordedRequest& r) {
        return ScriptedAnswer::json(200,
                                    pages.value(r.query.queryItemValue(QStringLiteral("cursor")).toInt()));
    });
    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {server.base()};
    Api api(profile, &connector, QStringLiteral("tok"), QStringLiteral("desktop"));

    const int runs = 15;
    // The listing stops after the page that reaches 5000 entries; curl fetches the same pages.
    QStringList curlArgs{QStringLiteral("-s"), QStringLiteral("-H"),
                         QStringLiteral("Authorization: Bearer tok")};
    int fetched = 0;
    for (int from = 0; fetched < Api::listingStop; from += pageSize, fetched += pageSize) {
        QString url = server.base() + QStringLiteral("/api/v1/nodes/big/children");
        if (from > 0) url += QStringLiteral("?cursor=") + QString::number(from);
        curlArgs << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
    }

    QList<qint64> apiTimes, curlTimes;
    runSync(api.children(QStringLiteral("big"))); // warm-up
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QList<Node> nodes = runSync(api.children(QStringLiteral("big")));
        apiTimes << timer.nsecsElapsed();
        if (nodes.size() != Api::listingStop) {
            std::fprintf(stderr, "listed %lld entries\n", static_cast<long long>(nodes.size()));
            return 1;
        }

        QProcess curl;
        QEventLoop loop;
        QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
        timer.restart();
        curl.start(QStringLiteral("curl"), curlArgs);
        loop.exec();
        curlTimes << timer.nsecsElapsed();
        if (curl.exitCode() != 0) {
            std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
            return 1;
        }
    }
    std::sort(apiTimes.begin(), apiTimes.end());
    std::sort(curlTimes.begin(), curlTimes.end());
    const double apiMs = apiTimes[runs / 2] / 1e6, curlMs = curlTimes[runs / 2] / 1e6;
    std::printf("listing of %d entries in pages of %d (median of %d runs)\n", total, pageSize, runs);
    std::printf("Api::children %.1f ms, curl %.1f ms, ratio %.2f (target: 1.20 or less)\n", apiMs, curlMs,
                apiMs / curlMs);
    return 0;
}
