#include "stream_route.h"

namespace cobaltine {

StreamRoute routeRequest(const net::HttpRequest& request, quint16 port, const QString& prefix,
                         const std::function<bool(const QString& id)>& known) {
    StreamRoute route;
    // Other programs and web pages on this machine can reach the loopback port: answer only
    // requests addressed to it by name, as the player's are.
    const QByteArray host = request.header("host").value_or(QByteArray());
    const QList<QByteArray> segments = request.path.mid(1).split('/');
    if (host != "127.0.0.1:" + QByteArray::number(port) || segments.size() != 2 ||
        segments[0] != prefix.toLatin1() || !known(QString::fromLatin1(segments[1]))) {
        route.status = 404;
        return route;
    }
    if (request.method != "GET" && request.method != "HEAD") {
        route.status = 405;
        return route;
    }
    route.id = QString::fromLatin1(segments[1]);
    for (const char* name : {"range", "if-range"})
        if (const auto value = request.header(name)) route.forwarded.append({name, *value});
    return route;
}

} // namespace cobaltine
