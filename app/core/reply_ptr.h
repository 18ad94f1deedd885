// The one way of owning a reply of Qt's network client.
#pragma once

#include <QNetworkReply>
#include <memory>

namespace cobaltine {

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (reply) reply->deleteLater();
    }
};
// A reply in flight, released with deleteLater (its signals may still be on their way).
using ReplyPtr = std::unique_ptr<QNetworkReply, ReplyDeleter>;

} // namespace cobaltine
