// A small HTTP/1.1 server on the UI event loop: strict limits on request heads, keep-alive,
// concurrent connections, and answers streamed as their body arrives with back-pressure.
#pragma once

// Screens reach the cloud through Api; this layer is not theirs to include.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the network layer: call Api instead."
#endif

#include "time_source.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <functional>
#include <optional>
#include <variant>

class QSocketNotifier;
class QTcpSocket;

namespace cobaltine::net {

using HeaderList = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // as sent: path and query
    QByteArray path;    // without the query
    QByteArray version; // "HTTP/1.1" or "HTTP/1.0"
    HeaderList headers; // names in lower case, in the order received

    // The value of the first header with this (lower-case) name, or none.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// The request a head (without its closing empty line) asks for, or the status that refuses it:
// 400 for a malformed head, 505 for an HTTP version other than 1.0 and 1.1.
std::variant<HttpRequest, int> parseRequestHead(const QByteArray& head);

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
    void write(const char* data, qint64 size);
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
    // A player needs a handful. Beyond this the connection that has waited longest for a request
    // makes room; when every one is answering, the new one is refused.
    static constexpr int maxConnections = 64;
    // A connection waiting for a request (new, kept alive after an answer, or trickling a head)
    // must complete the head within this time, and a closing one must be gone by then.
    static constexpr milliseconds requestTimeout{10'000};
    // Descriptors at the top of the process's table are left to the program's own files and
    // sockets: a connection that lands there is refused.
    static constexpr int descriptorReserve = 64;
    // After the system refused to accept (out of descriptors), accepting resumes this much later.
    static constexpr milliseconds acceptRetry{1'000};
    // Connections the system queues before they are accepted; they cost no descriptor here, and a
    // burst of them does not send the player's own connect into retries of a second or more.
    static constexpr int backlog = 1024;

    // Called for every complete request head; the responder belongs to the server.
    using Handler = std::function<void(const HttpRequest&, HttpResponder*)>;

    explicit HttpServer(TimeSource& time = TimeSource::system(), QObject* parent = nullptr);
    ~HttpServer() override;
    bool listen(const QHostAddress& address, quint16 port = 0);
    QString errorString() const { return m_server.errorString(); }
    quint16 port() const { return m_server.serverPort(); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    int connectionCount() const { return int(m_live.size()); }

private:
    friend class HttpConnection;
    void onNewConnections();
    void acceptPending();
    void admit(QTcpSocket* socket);
    // Closes the connection that has waited longest for a request; false when all are answering.
    bool evictIdle();

    TimeSource& m_time;
    QTcpServer m_server;
    QSocketNotifier* m_accepting = nullptr;
    Handler m_handler;
    QList<HttpConnection*> m_live;
    quint64 m_waits = 0; // orders connections by when they began to wait for a request
};

} // namespace cobaltine::net
