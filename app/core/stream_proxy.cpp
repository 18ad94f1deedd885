#include "stream_proxy.h"

#include "errors.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "stream_route.h"

#include <QPointer>
#include <openssl/rand.h>

namespace cobaltine {

using net::HeaderList;

namespace {

// One player request carried to the cloud and its answer carried back as it arrives. Lives as
// long as the player's answer; reading from the cloud pauses while the player has not taken what
// was sent (at most StreamProxy::bufferLimit held on each side).
class Forward : public QObject {
public:
    static constexpr int maxRedirects = 5;
    static constexpr qint64 sliceSize = 64 * 1024;

    Forward(net::HttpClient& client, TimeSource& time, QByteArray method, QUrl url,
            QHash<QByteArray, QByteArray> auth, HeaderList headers, net::HttpResponder* responder)
        : QObject(responder), m_client(client), m_time(time), m_method(std::move(method)), m_origin(url),
          m_auth(std::move(auth)), m_headers(std::move(headers)), m_answer(responder) {
        connect(responder, &net::HttpResponder::drained, this, &Forward::pump);
        // The player went away: the upstream request ends with this object.
        connect(responder, &net::HttpResponder::closed, this, [this] { m_upstream.reset(); });
        send(url);
    }

private:
    static bool sameOrigin(const QUrl& a, const QUrl& b) {
        return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
    }

    void send(const QUrl& url) {
        HeaderList headers = m_headers;
        // The session's authorization goes to the cloud it belongs to, never to a redirect elsewhere.
        if (sameOrigin(url, m_origin))
            for (auto it = m_auth.begin(); it != m_auth.end(); ++it)
                headers.append({it.key(), it.value()});
        // Bodies and their lengths pass unchanged.
        headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
        m_url = url;
        m_upstream.reset(m_client.send(m_method, url, headers));
        m_upstream->setReadBufferSize(StreamProxy::bufferLimit);
        connect(m_upstream.get(), &net::HttpExchange::headReceived, this, &Forward::begin);
        connect(m_upstream.get(), &net::HttpExchange::readyRead, this, &Forward::pump);
        connect(m_upstream.get(), &net::HttpExchange::finished, this, &Forward::pump);
        const int attempt = ++m_attempts;
        m_time.singleShot(StreamProxy::headLimit, this, [this, attempt] { giveUp(attempt); });
    }

    // A cloud that never begins its answer must not hold the player (and a connection) forever.
    void giveUp(int attempt) {
        if (attempt != m_attempts || !m_upstream || m_upstream->hasHead() || m_upstream->isFinished()) return;
        m_upstream.reset();
        if (!m_answer || m_answer->started()) return;
        m_answer->start(504, {}, 0);
        m_answer->finish();
    }

    // Follows a redirect as a browser would (never from https to plain http); true when it did.
    bool redirected() {
        const int status = m_upstream->status();
        const auto location = m_upstream->header("location");
        if ((status < 301 || status > 308 || status == 304 || status == 305 || status == 306) || !location ||
            m_redirects >= maxRedirects)
            return false;
        const QUrl next = m_url.resolved(QUrl::fromEncoded(*location));
        const QString scheme = next.scheme();
        if (scheme != QLatin1String("https") &&
            (scheme != QLatin1String("http") || m_url.scheme() == "https"))
            return false;
        ++m_redirects;
        send(next);
        return true;
    }

    void begin() {
        if (!m_answer || m_answer->started() || !m_upstream->hasHead() || redirected()) return;
        HeaderList headers;
        for (const char* name : {"content-type", "content-range", "accept-ranges", "last-modified", "etag"})
            if (const auto value = m_upstream->header(name)) headers.append({name, *value});
        m_answer->start(m_upstream->status(), headers, m_upstream->contentLength());
    }

    void pump() {
        if (!m_answer || !m_upstream) return;
        begin();
        if (!m_answer->started()) {
            if (m_upstream->isFinished()) m_answer->abort(); // no answer from the cloud
            return;
        }
        // Refilled only once the player has taken half of what was pending, so that bytes move in
        // large batches rather than in the small steps the player reads in.
        if (m_answer->pending() > StreamProxy::bufferLimit / 2) return;
        // Moved through one buffer in slices small enough that the sockets' own buffers keep and
        // reuse their blocks, rather than taking fresh memory from the system for every piece.
        if (m_slice.isEmpty()) m_slice.resize(sliceSize);
        while (m_upstream->bytesAvailable() > 0 && m_answer &&
               m_answer->pending() < StreamProxy::bufferLimit) {
            const qint64 n = m_upstream->read(m_slice.data(), m_slice.size());
            m_answer->write(m_slice.constData(), n);
        }
        if (!m_answer || !m_upstream->isFinished() || m_upstream->bytesAvailable() > 0) return;
        if (m_upstream->failure())
            m_answer->abort(); // cut off: the player must not take a short body for a whole one
        else
            m_answer->finish();
    }

    struct Later {
        void operator()(net::HttpExchange* e) const { e->deleteLater(); }
    };

    net::HttpClient& m_client;
    TimeSource& m_time;
    QByteArray m_method;
    QByteArray m_slice;
    QUrl m_origin;
    QUrl m_url;
    QHash<QByteArray, QByteArray> m_auth;
    HeaderList m_headers;
    QPointer<net::HttpResponder> m_answer;
    std::unique_ptr<net::HttpExchange, Later> m_upstream;
    int m_redirects = 0;
    int m_attempts = 0;
};

} // namespace

QString StreamProxy::_random(int n) {
    QByteArray bytes(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n) != 1)
        throw Error(QStringLiteral("The system's random source failed."));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

StreamProxy::StreamProxy(TimeSource& time)
    : m_time(time), m_client(std::make_unique<net::HttpClient>()),
      m_server(std::make_unique<net::HttpServer>(time)) {
    if (!m_server->listen(QHostAddress(QHostAddress::LocalHost), 0))
        throw Error(
            QStringLiteral("the local player proxy could not start: %1").arg(m_server->errorString()));
    m_prefix = _random(12);
    m_server->setHandler([this](const net::HttpRequest& request, net::HttpResponder* responder) {
        _handle(request, responder);
    });
}

StreamProxy::~StreamProxy() = default;

quint16 StreamProxy::port() const {
    return m_server->port();
}

int StreamProxy::connectionCount() const {
    return m_server->connectionCount();
}

QCoro::Task<StreamProxy*> StreamProxy::instance() {
    // Started once; a failure is kept and given to every caller of the run.
    static StreamProxy* proxy = nullptr;
    static std::optional<QString> failure;
    if (!proxy && !failure) {
        try {
            proxy = new StreamProxy(TimeSource::system());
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

void StreamProxy::unregister(const QString& localAddress) {
    const QString path = QUrl(localAddress).path();
    m_routes.remove(path.section(QLatin1Char('/'), -1));
}

void StreamProxy::_handle(const net::HttpRequest& request, net::HttpResponder* responder) {
    const StreamRoute route =
        routeRequest(request, port(), m_prefix, [this](const QString& id) { return m_routes.contains(id); });
    if (route.status != 0) {
        responder->start(route.status, {}, 0);
        return responder->finish();
    }
    const Route target = m_routes.value(route.id);
    new Forward(*m_client, m_time, request.method, target.url, target.headers, route.forwarded, responder);
}

QCoro::Task<void> release(QString localAddress) {
    if (QUrl(localAddress).host() != QStringLiteral("127.0.0.1")) co_return;
    StreamProxy* proxy = co_await StreamProxy::instance();
    proxy->unregister(localAddress);
}

} // namespace cobaltine

namespace cobaltine {

QCoro::Task<PlayerSource> playerSource(ApiPtr api, Node node) {
    const QUrl stream(co_await api->streamUrl(node));
    StreamProxy* proxy = co_await StreamProxy::instance();
    PlayerSource source;
    source.url = QUrl(proxy->registerSource(stream, api->authHeaders()));
    co_return source;
}

} // namespace cobaltine
