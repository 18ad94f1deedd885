#include "net/http_server.h"

#include <QSocketNotifier>
#include <QTcpSocket>
#include <algorithm>
#include <variant>
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace cobaltine::net {

std::optional<QByteArray> HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

bool isToken(const QByteArray& text) {
    if (text.isEmpty()) return false;
    for (char c : text)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || QByteArray("!#$%&'*+-.^_`|~").contains(c)))
            return false;
    return true;
}

// A control character other than a tab: never part of a request line or a header value.
bool isControl(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
}

// The lines of a head, which end in CRLF only; none when a line holds a control character (a bare
// CR or LF, a NUL), which another reader could take for the end of a header.
std::optional<QList<QByteArray>> headLines(const QByteArray& head) {
    if (std::any_of(head.begin(), head.end(), [](char c) { return isControl(c) && c != '\r' && c != '\n'; }))
        return std::nullopt;
    QList<QByteArray> lines;
    qsizetype from = 0;
    for (;;) {
        const qsizetype end = head.indexOf("\r\n", from);
        QByteArray line = head.mid(from, end < 0 ? -1 : end - from);
        if (line.contains('\r') || line.contains('\n')) return std::nullopt;
        lines.append(std::move(line));
        if (end < 0) return lines;
        from = end + 2;
    }
}

bool isTarget(const QByteArray& target) {
    return target.startsWith('/') && std::none_of(target.begin(), target.end(), [](char c) {
               return static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) == 0x7f;
           });
}

// "HTTP/" and a version number: a version this server does not speak rather than garbage.
bool isVersion(const QByteArray& text) {
    const QByteArray number = text.mid(5);
    return text.startsWith("HTTP/") && !number.isEmpty() && number.count('.') <= 1 &&
           std::all_of(number.begin(), number.end(),
                       [](char c) { return c == '.' || std::isdigit(uchar(c)); });
}

// Whether the descriptor lies in the reserve at the top of the process's table. The system hands
// out the lowest free descriptor, so one up there means the table below it is full.
bool inReserve(qintptr descriptor) {
#ifdef Q_OS_UNIX
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
    const rlim_t reserve = std::min<rlim_t>(HttpServer::descriptorReserve, limit.rlim_cur / 4);
    return descriptor < 0 || rlim_t(descriptor) + reserve >= limit.rlim_cur;
#else
    Q_UNUSED(descriptor);
    return false; // no small per-process table of sockets here
#endif
}

} // namespace

std::variant<HttpRequest, int> parseRequestHead(const QByteArray& head) {
    const std::optional<QList<QByteArray>> lines = headLines(head);
    if (!lines) return 400;
    const QList<QByteArray> first = lines->first().split(' ');
    if (first.size() != 3 || !isToken(first[0]) || !isTarget(first[1])) return 400;
    const QByteArray& version = first[2];
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return isVersion(version) ? 505 : 400;
    HttpRequest request;
    request.method = first[0];
    request.target = first[1];
    request.path = first[1].left(first[1].indexOf('?') < 0 ? first[1].size() : first[1].indexOf('?'));
    request.version = version;
    int hosts = 0;
    for (qsizetype i = 1; i < lines->size(); ++i) {
        const QByteArray& line = lines->at(i);
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.left(colon))) return 400;
        const QByteArray name = line.left(colon).toLower();
        hosts += name == "host";
        request.headers.append({name, line.mid(colon + 1).trimmed()});
    }
    // Two names for the server are one too many, and HTTP/1.1 requires one.
    if (hosts > 1 || (hosts == 0 && version == "HTTP/1.1")) return 400;
    return request;
}

// One client connection: reads request heads, hands them to the server's handler one at a time,
// and writes their answers in order.
class HttpConnection : public QObject {
public:
    HttpConnection(HttpServer* server, QTcpSocket* socket)
        : QObject(server), m_server(server), m_socket(socket) {
        socket->setParent(this);
        // What the peer sends while an answer is pending waits in the socket, which holds one head
        // at most; beyond that TCP makes the peer wait.
        socket->setReadBufferSize(HttpServer::maxHead);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::parse);
        connect(socket, &QTcpSocket::bytesWritten, this, [this](qint64 written) {
            m_written += written;
            if (m_current)
                emit m_current->drained();
            else if (m_socket->bytesToWrite() == 0)
                parse(); // the answer is out: the next request may be read
        });
        connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::gone);
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState) gone();
        });
    }

    ~HttpConnection() override {
        if (!m_gone) m_server->m_live.removeOne(this);
        m_socket->disconnect(this);
    }

    // Called once the server counts the connection.
    void start() {
        waitForRequest();
        parse();
    }

    QTcpSocket* socket() const { return m_socket; }
    bool answering() const { return m_current != nullptr; }
    quint64 waitingSince() const { return m_waitingSince; }

    void answered(HttpResponder* responder) {
        if (responder != m_current) return;
        m_current->deleteLater();
        m_current = nullptr;
        if (responder->m_closeAfter) {
            close();
            return;
        }
        waitForRequest();
        // A pipelined request may be waiting. Taken from the event loop, so that a run of requests
        // answered at once does not nest.
        QMetaObject::invokeMethod(
            this, [this] { parse(); }, Qt::QueuedConnection);
    }

    void close() {
        if (m_closing) return;
        m_closing = true;
        arm(); // a peer that does not take the rest is cut
        m_socket->disconnectFromHost();
        if (m_socket->state() == QAbstractSocket::UnconnectedState) gone();
    }

    void abort() {
        m_closing = true;
        m_socket->abort();
        gone();
    }

private:
    void gone() {
        if (m_gone) return;
        m_gone = true;
        m_server->m_live.removeOne(this);
        if (m_current) {
            QPointer<HttpResponder> responder = m_current;
            m_current = nullptr;
            emit responder->closed();
            if (responder) responder->deleteLater();
        }
        deleteLater();
    }

    void waitForRequest() {
        m_waitingSince = ++m_server->m_waits;
        arm();
    }

    // Starts the time limit of waiting for a request (or of closing); a later call replaces it.
    void arm() {
        const quint64 epoch = ++m_epoch;
        m_armedAt = m_written;
        m_server->m_time.singleShot(HttpServer::requestTimeout, this, [this, epoch] { expire(epoch); });
    }

    void expire(quint64 epoch) {
        if (epoch != m_epoch || m_current || m_gone) return;
        // The peer is still taking the end of an answer (a player paused there): wait on.
        if (m_socket->bytesToWrite() > 0 && m_written != m_armedAt) return arm();
        abort();
    }

    void reject(int status) {
        // A malformed or oversized head: an error answer, then the connection closes.
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_buffer.clear();
        close();
    }

    void parse() {
        // One request at a time: the next one is read only once the answer before it is out.
        if (m_closing || m_gone || m_current || m_socket->bytesToWrite() > 0) return;
        if (m_buffer.size() <= HttpServer::maxHead)
            m_buffer += m_socket->read(HttpServer::maxHead + 1 - m_buffer.size());
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > HttpServer::maxHead) reject(400);
            return;
        }
        if (end + 4 > HttpServer::maxHead) return reject(400);
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);

        std::variant<HttpRequest, int> parsed = parseRequestHead(head);
        if (const int* status = std::get_if<int>(&parsed)) return reject(*status);
        HttpRequest& request = std::get<HttpRequest>(parsed);
        const bool hasBody = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
            return h.first == "transfer-encoding" || (h.first == "content-length" && h.second != "0");
        });
        const QByteArray connection = request.header("connection").value_or(QByteArray()).toLower();

        auto* responder = new HttpResponder(this, request.method == "HEAD");
        // A request body is never read, so after a request that has one the connection closes: a
        // request hidden in a body is never taken for the next one.
        responder->m_closeAfter = request.version == "HTTP/1.0" || connection.contains("close") || hasBody;
        m_current = responder;
        ++m_epoch; // no time limit while answering: a paused player holds its answer back
        if (m_server->m_handler)
            m_server->m_handler(request, responder);
        else
            responder->start(404, {}, 0), responder->finish();
    }

    HttpServer* m_server;
    QTcpSocket* m_socket;
    QByteArray m_buffer;
    HttpResponder* m_current = nullptr;
    bool m_closing = false;
    bool m_gone = false;
    quint64 m_waitingSince = 0;
    quint64 m_epoch = 0;
    qint64 m_written = 0;
    qint64 m_armedAt = 0;
};

HttpResponder::HttpResponder(HttpConnection* connection, bool head)
    : QObject(connection), m_connection(connection), m_head(head) {}

void HttpResponder::start(int status, const HeaderList& headers, std::optional<qint64> length) {
    if (m_started || !m_connection) return;
    m_started = true;
    if (!length && !m_head) m_closeAfter = true;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : headers) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0 ||
            name.compare("connection", Qt::CaseInsensitive) == 0)
            continue;
        out += name + ": " + value + "\r\n";
    }
    if (length) out += "Content-Length: " + QByteArray::number(*length) + "\r\n";
    out += m_closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    out += "\r\n";
    m_connection->socket()->write(out);
}

void HttpResponder::write(const QByteArray& data) {
    if (!m_started || m_finished || m_head || !m_connection) return;
    m_connection->socket()->write(data);
}

void HttpResponder::write(const char* data, qint64 size) {
    if (!m_started || m_finished || m_head || !m_connection) return;
    m_connection->socket()->write(data, size);
}

qint64 HttpResponder::pending() const {
    return m_connection ? m_connection->socket()->bytesToWrite() : 0;
}

void HttpResponder::finish() {
    if (m_finished) return;
    m_finished = true;
    if (!m_connection) return;
    if (!m_started) m_closeAfter = true;
    m_connection->answered(this);
}

void HttpResponder::abort() {
    m_finished = true;
    if (m_connection) m_connection->abort();
}

HttpServer::HttpServer(TimeSource& time, QObject* parent) : QObject(parent), m_time(time) {
    m_server.setListenBacklogSize(backlog);
    connect(&m_server, &QTcpServer::newConnection, this, &HttpServer::onNewConnections);
}

HttpServer::~HttpServer() {
    delete m_accepting; // before the listening socket closes
    // The connections leave m_live as they go, so they go while it is still here.
    const QList<HttpConnection*> live = m_live;
    qDeleteAll(live);
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    if (!m_server.listen(address, port)) return false;
#ifdef Q_OS_UNIX
    // Out of descriptors, Qt's server tries to accept again and again, as the listening socket
    // stays ready: here a failed accept pauses instead.
    m_server.pauseAccepting();
    m_accepting = new QSocketNotifier(m_server.socketDescriptor(), QSocketNotifier::Read, this);
    connect(m_accepting, &QSocketNotifier::activated, this, &HttpServer::acceptPending);
#endif
    return true;
}

void HttpServer::onNewConnections() {
    while (QTcpSocket* socket = m_server.nextPendingConnection())
        admit(socket);
}

void HttpServer::acceptPending() {
#ifdef Q_OS_UNIX
    const int listener = int(m_server.socketDescriptor());
    // A batch at a time, so that a flood of connections leaves the event loop turning for the
    // connections already open; the notifier fires again for the rest.
    for (int batch = 0; batch < maxConnections; ++batch) {
#ifdef Q_OS_LINUX
        const int descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
        const int descriptor = ::accept(listener, nullptr, nullptr);
        if (descriptor >= 0) ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
#endif
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            m_accepting->setEnabled(false);
            m_time.singleShot(acceptRetry, this, [this] { m_accepting->setEnabled(true); });
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket; // not seen for a socket just accepted
            continue;
        }
        admit(socket);
    }
#endif
}

void HttpServer::admit(QTcpSocket* socket) {
    if (inReserve(socket->socketDescriptor()) || (m_live.size() >= maxConnections && !evictIdle())) {
        socket->abort();
        delete socket;
        return;
    }
    auto* connection = new HttpConnection(this, socket);
    m_live.append(connection);
    connection->start();
}

bool HttpServer::evictIdle() {
    HttpConnection* oldest = nullptr;
    for (HttpConnection* connection : std::as_const(m_live))
        if (!connection->answering() && (!oldest || connection->waitingSince() < oldest->waitingSince()))
            oldest = connection;
    if (!oldest) return false;
    oldest->abort();
    return true;
}

} // namespace cobaltine::net
