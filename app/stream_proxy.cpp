/*
 * Serves remote media streams to a local player through a loopback HTTP server, adding the stored
 * authentication headers so the player needs only a plain local address. playerSource gets a
 * node's stream address from the API, takes the shared proxy from instance and registers a route
 * whose address holds the per-run prefix and a random id; release drops the route again. Each
 * request is checked against host, prefix and id, then sent upstream with its range headers. The
 * reply's bytes reach the responder only as fast as the player drains them, so both sides stay
 * near bufferLimit.
 */
#include "stream_proxy.h"

#include "errors.h"

#include <QNetworkReply>
#include <QPointer>
#include <openssl/rand.h>

namespace cobaltine {

// Returns n random bytes as unpadded base64url text; 12 bytes give 16 characters and 6 give 8.
// Throws Error when RAND_bytes does not report success.
QString StreamProxy::_random(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1)
        throw Error(QStringLiteral("The system's random source failed."));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

StreamProxy::StreamProxy() {
    // Port 0 lets the system pick a free port, bound to the loopback address only.
    if (!m_server.listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw Error(QStringLiteral("the local player proxy could not start: %1").arg(m_server.errorString()));
    // Fixed for the proxy's lifetime and required as the first path segment of every request, so
    // knowing an id alone is not enough.
    m_prefix = _random(12);
    m_server.setHandler([this](const net::HttpRequest& request, net::HttpResponder* responder) {
        _handle(request, responder);
    });
}

// The proxy is created on the first call that finds neither a proxy nor a failure, and is never
// deleted; later calls return the same pointer.
QCoro::Task<StreamProxy*> StreamProxy::instance() {
    // Started once; a failure is kept and given to every caller of the run.
    static StreamProxy* proxy = nullptr;
    static std::optional<QString> failure;
    if (!proxy && !failure) {
        try {
            proxy = new StreamProxy;
        } catch (const Error& e) {
            failure = e.message();
        }
    }
    if (failure) throw Error(*failure);
    co_return proxy;
}

QString StreamProxy::registerSource(const QUrl& url, const QHash<QByteArray, QByteArray>& headers) {
    QString id;
    do
        id = _random(6);
    while (m_routes.contains(id));
    m_routes.insert(id, Route{url, headers});
    return QStringLiteral("http://127.0.0.1:%1/%2/%3").arg(port()).arg(m_prefix, id);
}

// The id is the address's last path segment; an unknown id removes nothing.
void StreamProxy::unregister(const QString& localAddress) {
    const QString path = QUrl(localAddress).path();
    m_routes.remove(path.section(QLatin1Char('/'), -1));
}

void StreamProxy::_handle(const net::HttpRequest& request, net::HttpResponder* responder) {
    // Other programs and web pages on this machine can reach the loopback port: answer only
    // requests addressed to it by name, as the player's are.
    const QByteArray host = request.header("host").value_or(QByteArray());
    // "/P/I" splits into ["P","I"]; a trailing slash or an extra segment makes the size differ
    // from 2. value(1) yields an empty id when there is no second segment.
    const QList<QByteArray> segments = request.path.mid(1).split('/');
    const auto route = m_routes.constFind(QString::fromLatin1(segments.value(1)));
    // The host header must match byte for byte, port included, so "localhost:PORT" gets 404.
    if (host != "127.0.0.1:" + QByteArray::number(port()) || segments.size() != 2 ||
        segments[0] != m_prefix.toLatin1() || route == m_routes.cend()) {
        responder->start(404, {}, 0);
        return responder->finish();
    }
    if (request.method != "GET" && request.method != "HEAD") {
        responder->start(405, {}, 0);
        return responder->finish();
    }

    QNetworkRequest upstream(route->url);
    for (auto it = route->headers.begin(); it != route->headers.end(); ++it)
        upstream.setRawHeader(it.key(), it.value());
    // Only the range headers are passed on, so the player can seek; its other headers are dropped.
    for (const char* name : {"range", "if-range"})
        if (const auto value = request.header(name)) upstream.setRawHeader(name, *value);
    // Naming the encoding ourselves turns off the client's automatic decompression, so bodies and
    // their lengths pass unchanged.
    upstream.setRawHeader("Accept-Encoding", "identity");
    QNetworkReply* reply = request.method == "HEAD" ? m_client.head(upstream) : m_client.get(upstream);
    // The client stops reading from the server while this much is unread.
    reply->setReadBufferSize(bufferLimit);
    // Becomes null once the responder is destroyed, so callbacks still queued then do nothing.
    QPointer<net::HttpResponder> answer(responder);

    // Nothing is written before begin has started the response; each write is at most 256 KiB.
    const auto pump = [reply, answer] {
        // Move what the player can take now; the rest waits in the reply's bounded buffer.
        while (answer && answer->started() && reply->bytesAvailable() > 0 && answer->pending() < bufferLimit)
            answer->write(reply->read(std::min<qint64>(reply->bytesAvailable(), 256 * 1024)));
    };
    // Runs its body at most once, when the upstream status is known. content-length is passed as
    // the length rather than as a header, and is dropped unless it is a non-negative integer.
    const auto begin = [reply, answer] {
        if (!answer || answer->started()) return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return;
        net::HeaderList headers;
        std::optional<qint64> length;
        for (const char* name :
             {"content-type", "content-length", "content-range", "accept-ranges", "last-modified", "etag"}) {
            if (!reply->hasRawHeader(name)) continue;
            const QByteArray value = reply->rawHeader(name);
            if (qstrcmp(name, "content-length") == 0) {
                bool ok = false;
                const qint64 n = value.toLongLong(&ok);
                if (ok && n >= 0) length = n;
            } else {
                headers.append({name, value});
            }
        }
        answer->start(status.toInt(), headers, length);
    };
    connect(reply, &QNetworkReply::metaDataChanged, responder, begin);
    connect(reply, &QNetworkReply::readyRead, responder, [begin, pump] {
        begin();
        pump();
    });
    // Once the player has taken what was pending, refill from the reply. If upstream has ended and
    // nothing is left unread, the response is finished here.
    connect(responder, &net::HttpResponder::drained, reply, [reply, pump, answer] {
        pump();
        if (answer && reply->isFinished() && reply->bytesAvailable() == 0) answer->finish();
    });
    // failed is true only for errors without an HTTP status, such as a refused connection; an HTTP
    // error status like 404 is passed to the player with its body. When bytes are still unread,
    // drained finishes the response later.
    connect(reply, &QNetworkReply::finished, responder, [reply, answer, begin, pump] {
        if (!answer) return;
        const bool failed = reply->error() != QNetworkReply::NoError &&
                            !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        begin();
        pump();
        if (failed || !answer->started()) return answer->abort();
        if (reply->bytesAvailable() == 0) answer->finish();
    });
    // The player went away: stop the upstream request.
    connect(responder, &net::HttpResponder::closed, reply, &QNetworkReply::abort);
    // The reply lives exactly as long as the responder that forwards it.
    connect(responder, &QObject::destroyed, reply, &QObject::deleteLater);
}

QCoro::Task<void> release(QString localAddress) {
    // Addresses not on loopback did not come from registerSource, and they are ignored before the
    // proxy is touched.
    if (QUrl(localAddress).host() != QStringLiteral("127.0.0.1")) co_return;
    StreamProxy* proxy = co_await StreamProxy::instance();
    proxy->unregister(localAddress);
}

} // namespace cobaltine

namespace cobaltine {

// Throws if the stream address or the proxy cannot be had. The returned url stays routed until
// release is called with it.
QCoro::Task<PlayerSource> playerSource(ApiPtr api, Node node) {
    const QUrl stream(co_await api->streamUrl(node));
    StreamProxy* proxy = co_await StreamProxy::instance();
    PlayerSource source;
    source.url = QUrl(proxy->registerSource(stream, api->authHeaders()));
    co_return source;
}

} // namespace cobaltine
