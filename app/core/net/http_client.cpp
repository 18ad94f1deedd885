#include "net/http_client.h"

#include <cstring>

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <cstring>
#include <limits>

namespace cobaltine::net {

namespace {

constexpr qsizetype maxHead = 64 * 1024;
constexpr qsizetype maxLine = 8 * 1024;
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
      m_requestHeaders(std::move(headers)), m_requestBody(std::move(body)) {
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

std::optional<QByteArray> HttpExchange::header(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers)
        if (key == name) return value;
    return std::nullopt;
}

void HttpExchange::connectSocket(QAbstractSocket* socket, bool reused) {
    m_socket = socket;
    m_reused = reused;
    m_answerStarted = false;
    socket->setParent(this);
    if (m_limit > 0) socket->setReadBufferSize(socketBuffer());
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
    // Handed over whole: the socket shares the bytes and sends them as fast as the peer takes them.
    if (!m_requestBody.isEmpty()) m_socket->write(m_requestBody);
}

void HttpExchange::setReadBufferSize(qint64 bytes) {
    m_limit = std::max<qint64>(0, bytes);
    if (m_socket) m_socket->setReadBufferSize(socketBuffer());
}

qint64 HttpExchange::socketBuffer() const {
    // The socket's own buffer stays small: it is emptied into the pieces at every read, and a
    // small buffer's block is kept and reused by the socket instead of allocated per read.
    return m_limit > 0 ? std::min(m_limit, pieceSize) : 0;
}

QByteArray HttpExchange::read(qint64 max) {
    QByteArray out;
    while (max > 0 && !m_pieces.empty()) {
        QByteArray& front = m_pieces.front();
        if (front.size() <= max) {
            max -= front.size();
            if (out.isEmpty()) {
                out = std::move(front);
            } else {
                out += front;
                recycle(std::move(front));
            }
            m_pieces.pop_front();
        } else {
            out += front.left(max);
            front.remove(0, max);
            max = 0;
        }
    }
    m_held -= out.size();
    afterRead();
    return out;
}

qint64 HttpExchange::read(char* into, qint64 max) {
    qint64 copied = 0;
    while (copied < max && !m_pieces.empty()) {
        QByteArray& front = m_pieces.front();
        const qint64 n = std::min<qint64>(front.size(), max - copied);
        std::memcpy(into + copied, front.constData(), size_t(n));
        copied += n;
        if (n == front.size()) {
            recycle(std::move(front));
            m_pieces.pop_front();
        } else {
            front.remove(0, n);
        }
    }
    m_held -= copied;
    afterRead();
    return copied;
}

void HttpExchange::afterRead() {
    // Room was made: take what the socket holds now; the reader hears of it from the event loop.
    if (m_limit > 0 && m_socket && !m_finished) {
        const bool added = pull();
        if (added || (hasHead() && !m_headSignalled)) scheduleSettle();
        if (m_finished) {
            // the answer could not be read
        } else if (m_bodyDone) {
            complete();
        } else if (m_eof && m_socket->bytesAvailable() == 0 && m_raw.isEmpty()) {
            fail(QStringLiteral("the connection closed before the whole answer arrived"));
        }
    }
}

void HttpExchange::recycle(QByteArray&& piece) {
    if (m_spare.size() >= maxSpare || !piece.isDetached()) return;
    piece.resize(0); // keeps the allocation
    m_spare.push_back(std::move(piece));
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
    if (m_bodyDone) complete();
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
    if (m_bodyDone) return complete();
    const bool waitingForReader = m_limit > 0 && m_held >= m_limit && hasHead();
    if (!waitingForReader) fail(error.isEmpty() ? QStringLiteral("the connection closed") : error);
}

bool HttpExchange::pull() {
    if (!hasHead() && !parseHead()) return false;
    bool added = false;
    while (!m_bodyDone) {
        if (room() <= 0) break;
        if (m_body == Body::None) {
            m_bodyDone = true;
        } else if (m_body == Body::Chunked) {
            if (!pullChunked()) break;
            added = true;
        } else {
            QByteArray data = receive(m_body == Body::Length ? std::min(room(), m_remaining) : room());
            if (data.isEmpty()) {
                if (m_body == Body::UntilClose && m_eof) m_bodyDone = true;
                break;
            }
            if (m_body == Body::Length) {
                m_remaining -= data.size();
                if (m_remaining == 0) m_bodyDone = true;
            }
            added = added || !data.isEmpty();
            take(std::move(data));
        }
    }
    return added;
}

bool HttpExchange::parseHead() {
    for (;;) {
        const qsizetype end = m_raw.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_raw.size() > maxHead) {
                fail(QString::fromLatin1(unreadable));
                return false;
            }
            if (m_socket->bytesAvailable() == 0) return false;
            m_raw += m_socket->read(maxHead + 4 - m_raw.size());
            continue;
        }
        const QList<QByteArray> lines = m_raw.left(end).split('\n');
        m_raw.remove(0, end + 4);
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        bool ok = false;
        const int status = first.value(1).toInt(&ok);
        if (first.size() < 2 || !first[0].startsWith("HTTP/1.") || !ok || status < 100 || status > 999) {
            fail(QString::fromLatin1(unreadable));
            return false;
        }
        if (status < 200 && status != 101) continue; // an interim answer; the real one follows
        HeaderList headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                fail(QString::fromLatin1(unreadable));
                return false;
            }
            headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        m_status = status;
        m_headers = std::move(headers);
        const QByteArray connection = header("connection").value_or(QByteArray()).toLower();
        m_keepAlive = first[0] == "HTTP/1.1" && !connection.contains("close");
        const QByteArray encoding = header("transfer-encoding").value_or(QByteArray()).toLower();
        const std::optional<QByteArray> length = header("content-length");
        if (m_method == "HEAD" || status == 204 || status == 304) {
            m_body = Body::None;
            if (length) m_length = length->toLongLong();
        } else if (encoding.contains("chunked")) {
            m_body = Body::Chunked;
        } else if (length) {
            const qint64 n = length->toLongLong(&ok);
            if (!ok || n < 0) {
                fail(QString::fromLatin1(unreadable));
                return false;
            }
            if (m_maxBody > 0 && n > m_maxBody) {
                failTooLarge();
                return false;
            }
            m_body = Body::Length;
            m_length = m_remaining = n;
            if (n == 0) m_bodyDone = true;
        } else {
            m_body = Body::UntilClose;
            m_keepAlive = false;
        }
        return true;
    }
}

bool HttpExchange::pullChunked() {
    // Framing is parsed from m_raw; chunk data is taken from m_raw, then straight from the socket.
    const auto line = [this]() -> std::optional<QByteArray> {
        for (;;) {
            const qsizetype end = m_raw.indexOf("\r\n");
            if (end >= 0) {
                QByteArray text = m_raw.left(end);
                m_raw.remove(0, end + 2);
                return text;
            }
            if (m_raw.size() > maxLine) {
                fail(QString::fromLatin1(unreadable));
                return std::nullopt;
            }
            if (m_socket->bytesAvailable() == 0) return std::nullopt;
            m_raw += m_socket->read(std::min<qint64>(maxLine, m_socket->bytesAvailable()));
        }
    };
    for (;;) {
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            const auto text = line();
            if (!text) return false;
            bool ok = false;
            const qint64 size = text->split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(QString::fromLatin1(unreadable));
                return false;
            }
            m_remaining = size;
            m_chunkStep = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
            break;
        }
        case ChunkStep::Data: {
            QByteArray data = receive(std::min(room(), m_remaining));
            if (data.isEmpty()) return false;
            m_remaining -= data.size();
            if (m_remaining == 0) m_chunkStep = ChunkStep::DataEnd;
            take(std::move(data));
            return true;
        }
        case ChunkStep::DataEnd: {
            const auto text = line();
            if (!text) return false;
            if (!text->isEmpty()) {
                fail(QString::fromLatin1(unreadable));
                return false;
            }
            m_chunkStep = ChunkStep::Size;
            break;
        }
        case ChunkStep::Trailer: {
            const auto text = line();
            if (!text) return false;
            if (text->isEmpty()) {
                m_bodyDone = true;
                return false;
            }
            break;
        }
        }
    }
}

qint64 HttpExchange::room() const {
    qint64 room = m_limit > 0 ? m_limit - m_held : std::numeric_limits<qint64>::max();
    // One byte past the maximum is enough to know the answer is too long.
    if (m_maxBody > 0) room = std::min(room, m_maxBody + 1 - m_bodyReceived);
    return room;
}

QByteArray HttpExchange::receive(qint64 max) {
    if (max <= 0) return {};
    if (!m_raw.isEmpty()) {
        QByteArray data = m_raw.left(max);
        m_raw.remove(0, data.size());
        return data;
    }
    // In pieces of a modest size, which the allocator keeps and hands out again.
    const qint64 n = std::min({max, m_socket->bytesAvailable(), pieceSize});
    if (n <= 0) return {};
    QByteArray data;
    if (!m_spare.empty()) {
        data = std::move(m_spare.back());
        m_spare.pop_back();
    }
    data.resize(n);
    const qint64 got = m_socket->read(data.data(), n);
    data.resize(std::max<qint64>(got, 0));
    return data;
}

void HttpExchange::take(QByteArray data) {
    if (data.isEmpty()) return;
    m_bodyReceived += data.size();
    if (m_maxBody > 0 && m_bodyReceived > m_maxBody) return failTooLarge();
    m_held += data.size();
    m_pieces.push_back(std::move(data));
}

void HttpExchange::failTooLarge() {
    m_tooLarge = true;
    fail(QStringLiteral("the answer is longer than the %1 bytes expected").arg(m_maxBody));
}

void HttpExchange::complete() {
    if (m_finished) return;
    m_finished = true;
    QAbstractSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    const bool reusable = m_keepAlive && !m_eof && m_raw.isEmpty() && socket->bytesAvailable() == 0 &&
                          socket->bytesToWrite() == 0 && socket->state() == QAbstractSocket::ConnectedState;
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
    if (m_held > 0) {
        emit readyRead();
        if (!self) return;
    }
    if (m_finished && !m_finishedEmitted) {
        m_finishedEmitted = true;
        emit finished();
    }
}

} // namespace cobaltine::net
