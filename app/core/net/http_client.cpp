#include "net/http_client.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <limits>

namespace cobaltine::net {

namespace {

const char* const unreadable = "the answer could not be read";

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int portOf(const QUrl& url) {
    return url.port(isHttps(url) ? 443 : 80);
}

} // namespace

// --- the client: opening and keeping connections -----------------------------------------------

HttpClient::HttpClient(QObject* parent) : QObject(parent) {}

void HttpClient::abortAll(const QString& reason) {
    for (HttpExchange* exchange : findChildren<HttpExchange*>(QString(), Qt::FindDirectChildrenOnly))
        if (!exchange->isFinished()) exchange->abort(reason);
}

QString HttpClient::key(const QUrl& url) {
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(portOf(url));
}

HttpExchange* HttpClient::send(const QByteArray& method, const QUrl& url, const HeaderList& headers,
                               const QByteArray& body) {
    auto* exchange = new HttpExchange(this, method, url, headers, body);
    const QString scheme = url.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
        exchange->fail(QStringLiteral("the address %1 cannot be used").arg(url.toDisplayString()));
        return exchange;
    }
    bool reused = false;
    QAbstractSocket* socket = connection(url, &reused);
    exchange->connectSocket(socket, reused);
    return exchange;
}

QAbstractSocket* HttpClient::connection(const QUrl& url, bool* reused) {
    QList<QPointer<QAbstractSocket>>& idle = m_idle[key(url)];
    while (!idle.isEmpty()) {
        QPointer<QAbstractSocket> socket = idle.takeLast();
        if (!socket || socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0) {
            if (socket) socket->deleteLater();
            continue;
        }
        socket->disconnect(this);
        delete socket->findChild<QTimer*>(QStringLiteral("idle"));
        *reused = true;
        return socket;
    }
    *reused = false;
    if (isHttps(url)) {
        auto* socket = new QSslSocket;
        socket->connectToHostEncrypted(url.host(), quint16(portOf(url)));
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        return socket;
    }
    auto* socket = new QTcpSocket;
    socket->connectToHost(url.host(), quint16(portOf(url)));
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

void HttpClient::park(const QUrl& url, QAbstractSocket* socket) {
    QList<QPointer<QAbstractSocket>>& idle = m_idle[key(url)];
    idle.removeAll(nullptr);
    if (idle.size() >= maxIdlePerHost) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setParent(this);
    socket->setReadBufferSize(0);
    // An idle connection that hears anything (a close, stray bytes) or idles too long is dropped.
    const auto drop = [socket] { socket->deleteLater(); };
    connect(socket, &QAbstractSocket::readyRead, this, drop);
    connect(socket, &QAbstractSocket::disconnected, this, drop);
    connect(socket, &QAbstractSocket::errorOccurred, this, drop);
    auto* timer = new QTimer(socket);
    timer->setObjectName(QStringLiteral("idle"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, drop);
    timer->start(idleMs);
    idle.append(socket);
}

// --- one exchange ------------------------------------------------------------------------------

HttpExchange::HttpExchange(HttpClient* client, QByteArray method, QUrl url, HeaderList headers,
                           QByteArray body)
    : QObject(client), m_client(client), m_method(std::move(method)), m_url(std::move(url)),
      m_requestHeaders(std::move(headers)), m_requestBody(std::move(body)), m_answer(m_method == "HEAD") {
    // The caller owns the exchange; the parent only keeps it from outliving the client.
}

HttpExchange::~HttpExchange() {
    if (!m_socket) return;
    // Its handlers must not run on an exchange being destroyed (they would clear m_socket, or even
    // send the request again on a new connection).
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
}

void HttpExchange::connectSocket(QAbstractSocket* socket, bool reused) {
    m_socket = socket;
    m_reused = reused;
    m_answerStarted = false;
    socket->setParent(this);
    if (m_answer.limit() > 0) socket->setReadBufferSize(socketBuffer());
    connect(socket, &QAbstractSocket::readyRead, this, &HttpExchange::onReadyRead);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpExchange::onSocketGone);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketGone);
    if (reused) {
        sendRequest();
    } else if (auto* secure = qobject_cast<QSslSocket*>(socket)) {
        connect(secure, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpExchange::sendRequest);
    }
}

void HttpExchange::sendRequest() {
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (m_url.hasQuery()) target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray head = m_method + ' ' + target + " HTTP/1.1\r\nHost: " +
                      m_url.authority(QUrl::RemoveUserInfo | QUrl::FullyEncoded).toLatin1() + "\r\n";
    for (const auto& [name, value] : m_requestHeaders)
        head += name + ": " + value + "\r\n";
    if (!m_requestBody.isEmpty() || m_method == "PUT" || m_method == "POST")
        head += "Content-Length: " + QByteArray::number(m_requestBody.size()) + "\r\n";
    head += "\r\n";
    m_socket->write(head);
    m_bodySent = 0;
    sendBody();
}

void HttpExchange::sendBody() {
    // The piece written at a time under a limit: small against a second of any useful limit.
    constexpr qint64 piece = 64 * 1024;
    RateLimiter* limiter = m_client ? m_client->rateLimiter() : nullptr;
    while (m_socket && !m_finished && m_bodySent < m_requestBody.size()) {
        const qint64 left = m_requestBody.size() - m_bodySent;
        if (!limiter || limiter->rate() == 0) {
            // Handed over whole: the socket shares the bytes and sends them as fast as the peer
            // takes them.
            if (m_bodySent == 0)
                m_socket->write(m_requestBody);
            else
                m_socket->write(m_requestBody.constData() + m_bodySent, left);
            m_bodySent = m_requestBody.size();
            return;
        }
        const qint64 granted = limiter->take(std::min(left, piece));
        if (granted > 0) {
            m_socket->write(m_requestBody.constData() + m_bodySent, granted);
            m_bodySent += granted;
            continue;
        }
        const quint64 wait = ++m_bodyWait;
        const auto resume = [this, wait] {
            if (wait == m_bodyWait) sendBody();
        };
        // A changed limit applies to this body at once, not after the wait for the old one.
        disconnect(m_limitWatch);
        m_limitWatch = connect(limiter, &RateLimiter::changed, this, resume);
        limiter->time().singleShot(milliseconds(limiter->waitFor(std::min(left, piece))), this, resume);
        return;
    }
}

void HttpExchange::setReadBufferSize(qint64 bytes) {
    m_answer.setLimit(bytes);
    if (m_socket) m_socket->setReadBufferSize(socketBuffer());
}

QByteArray HttpExchange::read(qint64 max) {
    QByteArray out = m_answer.read(max);
    afterRead();
    return out;
}

qint64 HttpExchange::read(char* into, qint64 max) {
    const qint64 n = m_answer.read(into, max);
    afterRead();
    return n;
}

void HttpExchange::afterRead() {
    // Room was made: take what the socket holds now; the reader hears of it from the event loop.
    if (m_answer.limit() > 0 && m_socket && !m_finished) {
        const bool added = pull();
        if (added || (hasHead() && !m_headSignalled)) scheduleSettle();
        if (m_finished) {
            // the answer could not be read
        } else if (m_answer.bodyDone()) {
            complete();
        } else if (m_eof && m_socket->bytesAvailable() == 0 && !m_answer.hasUnparsed()) {
            fail(QStringLiteral("the connection closed before the whole answer arrived"));
        }
    }
}

void HttpExchange::abort(const QString& reason) {
    fail(reason);
}

void HttpExchange::onReadyRead() {
    if (m_finished || !m_socket) return;
    if (m_socket->bytesAvailable() > 0 && !m_answerStarted) {
        m_answerStarted = true;
        // The request can no longer be sent again, so its body (a whole upload chunk) goes now
        // rather than with the exchange.
        m_requestBody = QByteArray();
    }
    const bool hadHead = hasHead();
    const bool added = pull();
    if (m_finished) return; // the head could not be read
    QPointer<HttpExchange> self(this);
    if (!hadHead && hasHead()) {
        m_headSignalled = true;
        emit headReceived();
        if (!self) return;
    }
    if (added) emit readyRead();
    if (!self) return;
    if (m_answer.bodyDone()) complete();
}

void HttpExchange::onSocketGone() {
    if (m_finished || !m_socket || m_eof) return;
    // A kept-alive connection the server had closed before this request reached it: once more on
    // a fresh connection.
    if (m_reused && !m_answerStarted && !m_retried && m_socket->bytesAvailable() == 0 && m_client) {
        m_retried = true;
        QAbstractSocket* old = m_socket;
        old->disconnect(this);
        old->abort();
        old->deleteLater();
        bool reused = false;
        connectSocket(m_client->connection(m_url, &reused), reused);
        return;
    }
    const QString error = m_socket->errorString();
    m_eof = true;
    // What the socket still holds is part of the answer.
    onReadyRead();
    if (m_finished || !m_socket) return;
    if (m_answer.bodyDone()) return complete();
    const bool waitingForReader = m_answer.limit() > 0 && m_answer.held() >= m_answer.limit() && hasHead();
    if (!waitingForReader) fail(error.isEmpty() ? QStringLiteral("the connection closed") : error);
}

bool HttpExchange::pull() {
    const bool added = m_answer.pull(*m_socket, m_eof);
    switch (m_answer.failure()) {
    case AnswerParser::Failure::None:
        break;
    case AnswerParser::Failure::Unreadable:
        fail(QString::fromLatin1(unreadable));
        break;
    case AnswerParser::Failure::TooLarge:
        failTooLarge();
        break;
    }
    return added;
}

void HttpExchange::failTooLarge() {
    m_tooLarge = true;
    fail(QStringLiteral("the answer is longer than the %1 bytes expected").arg(m_answer.maxBody()));
}

void HttpExchange::complete() {
    if (m_finished) return;
    m_finished = true;
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    const bool reusable = m_answer.keepAlive() && !m_eof && !m_answer.hasUnparsed() &&
                          socket->bytesAvailable() == 0 && socket->bytesToWrite() == 0 &&
                          socket->state() == QAbstractSocket::ConnectedState;
    if (reusable && m_client) {
        m_client->park(m_url, socket);
    } else {
        socket->abort();
        socket->deleteLater();
    }
    scheduleSettle();
}

void HttpExchange::fail(const QString& reason) {
    if (m_finished) return;
    m_finished = true;
    m_failure = reason;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    scheduleSettle();
}

void HttpExchange::scheduleSettle() {
    // Signals that follow a call of the reader (read, abort) or a failure at the start come from
    // the event loop, never from inside that call.
    if (m_settleQueued) return;
    m_settleQueued = true;
    QMetaObject::invokeMethod(this, &HttpExchange::settle, Qt::QueuedConnection);
}

void HttpExchange::settle() {
    m_settleQueued = false;
    QPointer<HttpExchange> self(this);
    if (hasHead() && !m_headSignalled) {
        m_headSignalled = true;
        emit headReceived();
        if (!self) return;
    }
    if (m_answer.held() > 0) {
        emit readyRead();
        if (!self) return;
    }
    if (m_finished && !m_finishedEmitted) {
        m_finishedEmitted = true;
        emit finished();
    }
}

} // namespace cobaltine::net
