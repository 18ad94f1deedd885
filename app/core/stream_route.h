// Which of the stream proxy's routes a player's request names, and what of it goes to the cloud.
#pragma once

#include "net/http_server.h"

#include <QString>
#include <functional>

namespace cobaltine {

struct StreamRoute {
    int status = 0;            // 0 when the request is forwarded, else the status that refuses it
    QString id;                // the route's id when forwarded
    net::HeaderList forwarded; // the player's headers that go on to the cloud
};

// Only a GET or HEAD addressed by name to this proxy ("127.0.0.1:port"), for "/prefix/id" of a
// known route, is forwarded, with its Range and If-Range alone.
StreamRoute routeRequest(const net::HttpRequest& request, quint16 port, const QString& prefix,
                         const std::function<bool(const QString& id)>& known);

} // namespace cobaltine
