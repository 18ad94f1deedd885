// Thumbnails of the cloud's images and videos, fetched with the session's authorization,
// decoded off the user-interface thread and kept in one size-bounded in-memory cache.
#pragma once

#include "api/api.h"
#include "app_export.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>

namespace cobaltine {

class APP_EXPORT ThumbnailCache : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 defaultBound = 64 << 20;

    explicit ThumbnailCache(qint64 boundBytes = defaultBound, QObject* parent = nullptr);

    // The node's thumbnail at that size when it is held. Otherwise starts fetching it (once) and
    // gives a null image; ready() tells when it arrived, by its address (Api::thumbnailUrl). A
    // thumbnail that failed stays null until forgetFailures().
    QImage image(const ApiPtr& api, const Node& node, int size);
    bool hasFailed(const QString& url) const { return m_failed.contains(url); }
    void forgetFailures() { m_failed.clear(); }

signals:
    void ready(const QString& url);

private:
    QCoro::Task<void> fetch(ApiPtr api, Node node, int size, QString url);

    QCache<QString, QImage> m_images; // cost in kilobytes
    QSet<QString> m_loading;
    QSet<QString> m_failed;
};

} // namespace cobaltine
