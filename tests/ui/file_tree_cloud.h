// A small cloud on a scripted loopback server for the browse and viewer tests: a tree of
// folders and files with paged listings, shared items, content and counted thumbnail requests;
// and a signed-in application over it.
#pragma once

#include "main.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "test_env.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPainter>

namespace cobaltine::test {

// Builds the record a listing returns for a file. By default its capabilities are preview and
// download, and its size is 1536 bytes.
inline QJsonObject fileRecord(const QString& id, const QString& name, const QString& mime,
                              const QString& capabilities = QStringLiteral("preview,download"),
                              qint64 size = 1536) {
    return {{"id", id},    {"name", name}, {"kind", "file"}, {"mime", mime}, {"capabilities", capabilities},
            {"size", size}};
}
// A folder record carries only id, name and kind. It has no mime, size or capabilities.
inline QJsonObject folderRecord(const QString& id, const QString& name) {
    return {{"id", id}, {"name", name}, {"kind", "folder"}};
}

// Fills the image with one colour and draws a white ellipse inset by a fifth of each side. The pen
// is width/40 pixels but never under 2: a 400-pixel-wide image gets a 10-pixel pen and an ellipse
// from x=80 to x=320. The image is then encoded as PNG into memory.
inline QByteArray pngBytes(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QPainter p(&image);
    p.setPen(QPen(Qt::white, qMax(2, size.width() / 40)));
    p.drawEllipse(QRect(QPoint(0, 0), size)
                      .adjusted(size.width() / 5, size.height() / 5, -size.width() / 5, -size.height() / 5));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The handler reads these fields on every request, so a test can change them between requests.
// Each change takes effect from the next request on. The "root" folder exists, empty, from the
// start, so the root listing answers 200 even when a test sets nothing.
struct FileTreeCloud {
    ScriptedServer server;
    QHash<QString, QList<QJsonObject>> folders{{QStringLiteral("root"), {}}};
    QList<QJsonObject> shared;
    QHash<QString, QByteArray> content;
    // The number of items per listing page. A cursor is the index of the first item of a page.
    int pageSize = 500;
    // When set, every listing and the root answer with this status.
    std::optional<int> failListings;
    std::optional<int> failRoot;
    // How late the listings of a folder answer (real time: only the order of answers matters).
    QHash<QString, std::chrono::milliseconds> listingDelay;
    // Each thumbnail request is recorded in arrival order. The authorization list runs parallel to
    // it, one header value per request.
    QStringList thumbnailRequests; // "id@size"
    QList<QByteArray> thumbnailAuthorization;
    // Counts every children request, including ones answered with failListings or 404.
    int listingRequests = 0;

    FileTreeCloud() {
        // The handler holds this, so each answer comes from the fields as they stand when the
        // request arrives.
        server.setHandler([this](const RecordedRequest& r) { return answer(r); });
    }

    static QByteArray json(const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    // Paths are matched in this order. Anything unmatched gets 404 with an empty JSON object.
    ScriptedAnswer answer(const RecordedRequest& r) {
        const QString path = r.path;
        if (path == QStringLiteral("/api/v1/nodes/root")) {
            if (failRoot) return ScriptedAnswer::json(*failRoot, R"({"detail":"The root is not there."})");
            return ScriptedAnswer::json(200,
                                        json(folderRecord(QStringLiteral("root"), QStringLiteral("root"))));
        }
        if (path.startsWith(QStringLiteral("/api/v1/nodes/")) && path.endsWith(QStringLiteral("/children"))) {
            // The counter rises before the failure check, so failed listings are counted too.
            ++listingRequests;
            if (failListings)
                return ScriptedAnswer::json(*failListings, R"({"detail":"The folder could not be listed."})");
            // Splitting "/api/v1/nodes/<id>/children" on '/' gives an empty first section, so
            // section 4 is the id.
            const QString id = path.section(QLatin1Char('/'), 4, 4);
            if (!folders.contains(id)) return ScriptedAnswer::json(404, R"({"detail":"No such folder."})");
            const QList<QJsonObject>& all = folders.value(id);
            // An absent cursor reads as 0, so the first request gets the first page.
            const int from = r.query.queryItemValue(QStringLiteral("cursor")).toInt();
            QJsonArray items;
            // With pageSize 500 and 1200 items, cursor 0 returns items 0–499 with next_cursor
            // "500". Cursor 1000 returns items 1000–1199, and since 1500 is not under 1200,
            // next_cursor is null.
            for (int i = from; i < qMin<qsizetype>(from + pageSize, all.size()); ++i)
                items.append(all[i]);
            const int next = from + pageSize;
            ScriptedAnswer listing = ScriptedAnswer::json(
                200, json({{"items", items},
                           {"next_cursor",
                            next < all.size() ? QJsonValue(QString::number(next)) : QJsonValue()}}));
            // A folder without an entry gets a zero delay.
            listing.delay = listingDelay.value(id);
            return listing;
        }
        if (path == QStringLiteral("/api/v1/shared-with-me")) {
            QJsonArray items;
            for (const auto& item : shared)
                items.append(item);
            return ScriptedAnswer::json(200, json({{"items", items}}));
        }
        if (path.startsWith(QStringLiteral("/api/v1/media/")) &&
            path.endsWith(QStringLiteral("/thumbnail"))) {
            const QString id = path.section(QLatin1Char('/'), 4, 4);
            const int size = r.query.queryItemValue(QStringLiteral("size")).toInt();
            thumbnailRequests << QStringLiteral("%1@%2").arg(id).arg(size);
            thumbnailAuthorization << r.headers.value("authorization");
            // The cache is static: it is shared by every FileTreeCloud for the whole process and
            // keyed only by size. The height is three quarters of the width, so size 256 gives a
            // 256×192 image.
            static QHash<int, QByteArray> made;
            if (!made.contains(size))
                made.insert(size, pngBytes(QSize(size, size * 3 / 4), QColor(0x3a, 0x7c, 0xa5)));
            return ScriptedAnswer::json(200, made.value(size), "image/png");
        }
        // The id is section 4 here as well. Only ids present in content answer 200, with the
        // stored bytes.
        if (path.startsWith(QStringLiteral("/api/v1/content/"))) {
            const QString id = path.section(QLatin1Char('/'), 4, 4);
            if (!content.contains(id)) return ScriptedAnswer::json(404, R"({"detail":"No such file."})");
            return ScriptedAnswer::json(200, content.value(id), "application/octet-stream");
        }
        return ScriptedAnswer::json(404, "{}");
    }
};

// An application signed in to the cloud, shown at the given size.
struct SignedInApp {
    TestEnvironment env;
    std::unique_ptr<CloudApp> app;

    // Nothing signs in over the network. The profile and a token are written straight into the
    // environment before the application is built.
    explicit SignedInApp(const FileTreeCloud& cloud, QSize size = QSize(1280, 800)) {
        CloudProfile p;
        // This cloud key must match the one in the token key below, or the application finds no
        // token.
        p.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        p.publicKey = QStringLiteral("cHVi");
        p.addresses = {cloud.server.base()};
        env.preferences->setString(QStringLiteral("cloud_profile"), QString::fromUtf8(p.toJson().toJson()));
        // runSync waits for the write, so the token is stored before CloudApp starts and looks for
        // it.
        runSync(env.secure->write(QStringLiteral("token:K7QM-2XPA-9DTR"), QStringLiteral("tok")));
        app = std::make_unique<CloudApp>(QStringList{}, env.app());
        app->resize(size);
        app->show();
    }
};

} // namespace cobaltine::test
