#include "net/http_server.h"

#include <QTcpSocket>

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

} // namespace

// One client connection: reads request heads, hands them to the server's handler one at a time,
// and writes their answers in order.
class HttpConnection : public QObject {
public:
    HttpConnection(HttpServer* server, QTcpSocket* socket)
        : QObject(server), m_server(server), m_socket(socket) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &HttpConnection::parse);
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            if (m_current) emit m_current->drained();
        });
        connect(socket, &QTcpSocket::disconnected, this, &HttpConnection::gone);
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (m_socket->state() != QAbstractSocket::ConnectedState) gone();
        });
        parse();
    }

    QTcpSocket* socket() const { return m_socket; }

    void answered(HttpResponder* responder) {
        if (responder != m_current) return;
        m_current->deleteLater();
        m_current = nullptr;
        if (responder->m_closeAfter) {
            close();
            return;
        }
        parse(); // a pipelined request may be waiting
    }

    void close() {
        if (m_closing) return;
        m_closing = true;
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
        if (m_current) {
            QPointer<HttpResponder> responder = m_current;
            m_current = nullptr;
            emit responder->closed();
            if (responder) responder->deleteLater();
        }
        deleteLater();
    }

    void reject() {
        // A malformed or oversized head: 400, then the connection closes.
        m_socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_buffer.clear();
        close();
    }

    void parse() {
        if (m_closing || m_gone) return;
        m_buffer += m_socket->readAll();
        if (m_current) return; // one request at a time; the rest waits in the buffer
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > HttpServer::maxHead) reject();
            return;
        }
        if (end + 4 > HttpServer::maxHead) return reject();
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end + 4);

        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        if (first.size() != 3 || !isToken(first[0]) || !first[1].startsWith('/') ||
            !first[2].startsWith("HTTP/1."))
            return reject();
        HttpRequest request;
        request.method = first[0];
        request.target = first[1];
        request.path = first[1].left(first[1].indexOf('?') < 0 ? first[1].size() : first[1].indexOf('?'));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0 || !isToken(line.left(colon))) return reject();
            request.headers.append({line.left(colon).toLower(), line.mid(colon + 1).trimmed()});
        }
        const bool http10 = first[2] == "HTTP/1.0";
        const QByteArray connection = request.header("connection").value_or(QByteArray()).toLower();
        const bool bodyless = request.method == "GET" || request.method == "HEAD";
        const bool hasBody =
            request.header("content-length").value_or("0") != "0" || request.header("transfer-encoding");

        auto* responder = new HttpResponder(this, request.method == "HEAD");
        // A request body is never read: after a request that has one, the connection closes.
        responder->m_closeAfter = http10 || connection.contains("close") || (!bodyless && hasBody);
        m_current = responder;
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

HttpServer::HttpServer(QObject* parent) : QObject(parent) {
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++m_connections;
            auto* connection = new HttpConnection(this, socket);
            connect(connection, &QObject::destroyed, this, [this] { --m_connections; });
        }
    });
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    return m_server.listen(address, port);
}

} // namespace cobaltine::net
