// A small HTTP/1.1 server on the UI event loop: strict limits on request heads, keep-alive,
// concurrent connections, and answers streamed as their body arrives with back-pressure.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

namespace cobaltine::net {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QByteArray path;    // without the query
    HeaderList headers; // names in lower case, in the order received

    // The value of the first header with this (lower-case) name, or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

class HttpConnection;

// Writes one answer. Lives until the answer is finished or the connection goes away; the
// handler watches closed() and stops feeding it then.
class HttpResponder : public QObject {
    Q_OBJECT
public:
    // Sends the status line and headers. With a length the connection stays open for the next
    // request; without one the body ends when the connection closes.
    void start(int status, const HeaderList& headers, std::optional<qint64> length);
    bool started() const { return m_started; }
    void write(const QByteArray& data);
    // Bytes handed over but not yet sent to the peer.
    qint64 pending() const;
    // Ends the answer.
    void finish();
    // Drops the connection without a further byte.
    void abort();
    bool isHead() const { return m_head; }

signals:
    // The peer has taken what was pending; more may be written.
    void drained();
    // The connection went away; nothing more can be written.
    void closed();

private:
    friend class HttpConnection;
    HttpResponder(HttpConnection* connection, bool head);

    QPointer<HttpConnection> m_connection;
    bool m_head;
    bool m_started = false;
    bool m_finished = false;
    bool m_closeAfter = false;
};

class HttpServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxHead = 16 * 1024;

    // Called for every complete request head; the responder belongs to the server.
    using Handler = std::function<void(const HttpRequest&, HttpResponder*)>;

    explicit HttpServer(QObject* parent = nullptr);
    bool listen(const QHostAddress& address, quint16 port = 0);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    int connectionCount() const { return m_connections; }

private:
    friend class HttpConnection;
    QTcpServer m_server;
    Handler m_handler;
    int m_connections = 0;
};

} // namespace cobaltine::net
