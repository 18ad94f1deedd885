// A small HTTP/1.1 client for the exchanges that move bulk bytes: chunk uploads and the player's
// stream. Qt's network access manager feeds request bodies to the socket in small pieces and hands
// answers across threads, which caps loopback transfers far below what the disk and the server
// can do. Here a body goes to the socket in one piece, answers are read in large blocks on the
// caller's thread, connections are kept alive and reused, and the reader can bound how much of
// an answer is held before reading from the network pauses.
#pragma once

// Screens reach the cloud through Api; this layer is not theirs to include.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the network layer: call Api instead."
#endif

#include "net/answer_parser.h"
#include "net/http_server.h"
#include "net/rate_limiter.h"

#include <QAbstractSocket>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <memory>
#include <optional>

namespace cobaltine::net {

class HttpClient;

// One request and its answer. Signals arrive on the thread of the client; the exchange belongs
// to the caller, who may delete it (with deleteLater from its own slots) at any time.
class HttpExchange : public QObject {
    Q_OBJECT
public:
    ~HttpExchange() override;

    // The answer's head, valid once headReceived() was emitted. Header names are lower case.
    bool hasHead() const { return m_answer.hasHead(); }
    int status() const { return m_answer.status(); }
    const HeaderList& headers() const { return m_answer.headers(); }
    std::optional<QByteArray> header(const QByteArray& name) const { return m_answer.header(name); }
    // The body's length when the answer names one.
    std::optional<qint64> contentLength() const { return m_answer.contentLength(); }

    // Body bytes received and not read yet.
    qint64 bytesAvailable() const { return m_answer.held(); }
    QByteArray read(qint64 max);
    QByteArray readAll() { return read(m_answer.held()); }
    // Copies up to max body bytes into the caller's buffer and answers how many; a reader that
    // forwards bytes reuses one buffer instead of a fresh array per read.
    qint64 read(char* into, qint64 max);
    // Body bytes held before reading from the network pauses; 0 (the default) holds any amount.
    void setReadBufferSize(qint64 bytes);
    // For an answer read whole into memory: the most body bytes it may have. A longer one fails
    // the exchange as soon as its length or its bytes show it. 0 (the default) allows any length.
    void setMaxBodySize(qint64 bytes) { m_answer.setMaxBody(bytes); }
    // The exchange failed because the answer was longer than the maximum.
    bool bodyTooLarge() const { return m_tooLarge; }

    // True once the whole answer arrived or the exchange failed. Body bytes may still be unread.
    bool isFinished() const { return m_finished; }
    // Why no whole answer arrived; none when it did.
    const std::optional<QString>& failure() const { return m_failure; }
    // Drops the connection; finished() follows unless the exchange already finished.
    void abort(const QString& reason);

signals:
    void headReceived();
    void readyRead();
    // Emitted once, after the last readyRead().
    void finished();

private:
    friend class HttpClient;
    HttpExchange(HttpClient* client, QByteArray method, QUrl url, HeaderList headers, QByteArray body);
    void connectSocket(QAbstractSocket* socket, bool reused);
    void sendRequest();
    // Writes the request body: whole without a limit, else as the limiter's allowance comes.
    void sendBody();
    void onReadyRead();
    void onSocketGone();
    // Moves what the socket holds into the answer, up to the read limit, and fails the exchange
    // when the answer cannot be read. Emits nothing; answers whether body bytes were added.
    bool pull();
    // After the reader took bytes: refills from the socket and settles the answer.
    void afterRead();
    // The socket's own buffer stays small: it is emptied into the answer's pieces at every read,
    // and the socket keeps and reuses a small buffer's block instead of allocating one per read.
    qint64 socketBuffer() const {
        return m_answer.limit() > 0 ? std::min(m_answer.limit(), AnswerParser::pieceSize) : 0;
    }
    void failTooLarge();
    void complete();
    void fail(const QString& reason);
    // Emits what the event loop owes the reader: the head, body bytes, the end.
    void settle();
    void scheduleSettle();

    QPointer<HttpClient> m_client;
    QByteArray m_method;
    QUrl m_url;
    HeaderList m_requestHeaders;
    QByteArray m_requestBody;
    qint64 m_bodySent = 0;
    // Counts the waits for allowance; a wait that a newer one replaced does nothing when it ends.
    quint64 m_bodyWait = 0;
    QMetaObject::Connection m_limitWatch;
    QAbstractSocket* m_socket = nullptr;
    bool m_reused = false;
    bool m_retried = false;
    bool m_answerStarted = false; // a byte of the answer arrived on this connection

    AnswerParser m_answer;
    bool m_tooLarge = false;
    bool m_eof = false; // the peer closed the connection
    bool m_finished = false;
    bool m_headSignalled = false;
    bool m_finishedEmitted = false;
    bool m_settleQueued = false;
    std::optional<QString> m_failure;
};

class HttpClient : public QObject {
    Q_OBJECT
public:
    static constexpr int maxIdlePerHost = 4;
    static constexpr int idleMs = 30'000;

    explicit HttpClient(QObject* parent = nullptr);
    // Starts a request to an http or https address. A Host header and, with a body or for PUT
    // and POST, Content-Length are added. The exchange is the caller's.
    HttpExchange* send(const QByteArray& method, const QUrl& url, const HeaderList& headers,
                       const QByteArray& body = {});
    // Request bodies from now on, and those being sent, go no faster than the limiter allows.
    void setRateLimiter(std::shared_ptr<RateLimiter> limiter) { m_limiter = std::move(limiter); }
    RateLimiter* rateLimiter() const { return m_limiter.get(); }
    // Fails every exchange still open.
    void abortAll(const QString& reason);

private:
    friend class HttpExchange;
    static QString key(const QUrl& url);
    // An idle connection to the address, or a new one being opened.
    QAbstractSocket* connection(const QUrl& url, bool* reused);
    void park(const QUrl& url, QAbstractSocket* socket);

    QHash<QString, QList<QPointer<QAbstractSocket>>> m_idle;
    std::shared_ptr<RateLimiter> m_limiter;
};

} // namespace cobaltine::net
