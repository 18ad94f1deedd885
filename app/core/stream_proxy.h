// The loopback stream proxy: the media player gets an unguessable local address, and each of its
// requests is forwarded to the cloud with the session's authorization added. Ranges pass through
// so seeking works.
#pragma once

#include "api/api.h"
#include "time_source.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <memory>

namespace cobaltine {

namespace net {
class HttpClient;
class HttpServer;
class HttpResponder;
struct HttpRequest;
} // namespace net

class StreamProxy : public QObject {
    Q_OBJECT
public:
    // Bytes the proxy holds for one answer before it stops reading upstream.
    static constexpr qint64 bufferLimit = 1024 * 1024;
    // A cloud that has not begun its answer by then is given up; the player gets 504.
    static constexpr milliseconds headLimit{30'000};

    // The one proxy of the run, started on first use; a failed start stays failed for the run.
    static QCoro::Task<StreamProxy*> instance();

    // A proxy of its own, for tests that drive its time limits; the program uses instance().
    explicit StreamProxy(TimeSource& time);
    ~StreamProxy() override;

    // Adds a route and answers its local address. ("register" is a C++ keyword.)
    QString registerSource(const QUrl& url, const QHash<QByteArray, QByteArray>& headers);
    // Removes the route named by the address's last path segment.
    void unregister(const QString& localAddress);

    quint16 port() const;
    const QString& prefix() const { return m_prefix; }
    int routeCount() const { return int(m_routes.size()); }
    int connectionCount() const;

    // n secure random bytes in URL-safe Base64 without padding.
    static QString _random(int n);

private:
    struct Route {
        QUrl url;
        QHash<QByteArray, QByteArray> headers;
    };

    void _handle(const net::HttpRequest& request, net::HttpResponder* responder);

    TimeSource& m_time;
    // Before the server: the forwards that the server's connections own end their exchanges of
    // the client as they go.
    std::unique_ptr<net::HttpClient> m_client;
    std::unique_ptr<net::HttpServer> m_server;
    QString m_prefix;
    QHash<QString, Route> m_routes;
};

// Unregisters a local address of the proxy; other addresses are left alone.
QCoro::Task<void> release(QString localAddress);

// The local address to play a node from, and the headers the player must send (always none).
struct PlayerSource {
    QUrl url;
    QHash<QByteArray, QByteArray> headers;
};
QCoro::Task<PlayerSource> playerSource(ApiPtr api, Node node);

} // namespace cobaltine
