/*
 * Serves square thumbnails from an in-memory QCache keyed by thumbnail address, with a cost
 * counted in kilobytes. On a miss, image() starts one detached fetch coroutine and returns a null
 * image. The coroutine downloads the bytes, then centre-crops and decodes them on a worker thread.
 * It then stores the image, or marks the address as failed, and emits ready. The loading and
 * failed sets stop a second fetch from starting while one is running or after one has failed.
 */
#include "screens/thumbnail_cache.h"

#include "detached.h"

#include <QCoroFuture>
#include <QPointer>
#include <QtConcurrent>

namespace cobaltine {

namespace {

// Square, covering and cropped, so painting only scales.
QImage decodeSquare(const QByteArray& bytes) {
    QImage image = QImage::fromData(bytes);
    if (image.isNull()) return image;
    const int side = qMin(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

ThumbnailCache::ThumbnailCache(qint64 boundBytes, QObject* parent) : QObject(parent) {
    // Cost is counted in kilobytes, so the default 64 MiB bound gives a limit of 65536. A bound
    // under 1024 still leaves a limit of 1.
    m_images.setMaxCost(qMax<qint64>(1, boundBytes / 1024));
}

QImage ThumbnailCache::image(const ApiPtr& api, const Node& node, int size) {
    if (!api) return {};
    const QString url = api->thumbnailUrl(node, size);
    if (const QImage* held = m_images.object(url)) return *held;
    if (!m_loading.contains(url) && !m_failed.contains(url)) {
        m_loading.insert(url);
        runDetached(fetch(api, node, size, url));
    }
    return {};
}

QCoro::Task<void> ThumbnailCache::fetch(ApiPtr api, Node node, int size, QString url) {
    QPointer<ThumbnailCache> self(this);
    QImage decoded;
    try {
        QByteArray bytes = co_await api->thumbnail(node, size);
        if (!bytes.isEmpty()) decoded = co_await QtConcurrent::run(decodeSquare, bytes);
    } catch (const Error&) {
        // The item's icon stands in; nothing is reported.
    }
    if (!self) co_return;
    m_loading.remove(url);
    if (decoded.isNull()) {
        m_failed.insert(url);
    } else {
        const qsizetype cost = qMax<qsizetype>(1, decoded.sizeInBytes() / 1024);
        m_images.insert(url, new QImage(std::move(decoded)), cost);
    }
    emit ready(url);
}

} // namespace cobaltine
