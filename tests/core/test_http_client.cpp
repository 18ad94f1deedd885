// The bulk HTTP client against a raw loopback server that answers with scripted bytes: answer
// framings, broken answers, request shape, kept-alive connections and their reuse, a stale
// connection, back-pressure, the cap on answers read whole, teardown, and TLS with a trusted and
// an untrusted certificate.
#include "net/http_client.h"
#include "run_sync.h"
#include "test_api.h"
#include "test_cloud.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Reads whole requests (head and Content-Length body) and answers each with the next scripted
// bytes, written in pieces of `piece` bytes when set.
class RawServer : public QObject {
public:
    // Each scripted reply is one Answer. With both flags false, the bytes are written and the
    // connection stays open.
    struct Answer {
        QByteArray bytes;
        bool close = false;  // close the connection after the answer
        bool ignore = false; // close the connection instead of answering
    };
    // Each request is recorded without its closing blank line, with the body cut to its
    // Content-Length. connection is the 1-based number of the connection it arrived on.
    struct Request {
        QByteArray head;
        QByteArray body;
        int connection = 0;
    };

    // Answers are taken front first, one per request. When the list runs out, an empty Answer is
    // used: it writes nothing and leaves the connection open.
    QList<Answer> answers;
    QList<Request> requests;
    int connections = 0;
    int closed = 0; // connections the client closed or dropped
    int piece = 0;
    QByteArray endless; // written again and again after each answer, while the peer takes it

    // Port 0 lets the system pick a free loopback port. base() and port() report the port that was
    // picked.
    RawServer() {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Parenting each socket to the server deletes the sockets along with it.
                socket->setParent(this);
                const int id = ++connections;
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++closed; });
                // Each connection gets its own shared buffer, so bytes are held across reads until
                // a whole request is in.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [=, this] {
                    *buffer += socket->readAll();
                    // The loop handles every complete request already buffered, so requests
                    // arriving back to back in one read are all answered.
                    for (;;) {
                        const qsizetype end = buffer->indexOf("\r\n\r\n");
                        if (end < 0) return;
                        const QByteArray head = buffer->left(end);
                        qsizetype length = 0;
                        for (const QByteArray& line : head.split('\n'))
                            if (line.toLower().startsWith("content-length:"))
                                length = line.mid(15).trimmed().toLongLong();
                        // end + 4 steps over "\r\n\r\n". The server keeps waiting until the whole
                        // body has arrived.
                        if (buffer->size() < end + 4 + length) return;
                        requests.append({head, buffer->mid(end + 4, length), id});
                        buffer->remove(0, end + 4 + length);
                        // The request is recorded before it is answered. An ignored request is
                        // still counted.
                        answer(socket, answers.isEmpty() ? Answer{} : answers.takeFirst());
                    }
                });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }

private:
    void answer(QTcpSocket* socket, const Answer& answer) {
        // An ignore answer closes the connection and writes nothing, not even the endless filler.
        if (answer.ignore) return socket->disconnectFromHost();
        if (!endless.isEmpty()) {
            const QByteArray more = endless;
            // Each write completion tops the filler up while less than four copies are queued.
            // Output keeps flowing only as fast as the client reads it.
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, more] {
                if (socket->bytesToWrite() < 4 * more.size()) socket->write(more);
            });
        }
        // With no piece size, the whole answer is written at once. A close answer is closed right
        // after the write.
        if (piece <= 0) {
            socket->write(answer.bytes);
            if (answer.close) socket->disconnectFromHost();
            return;
        }
        // Trickled, so that every boundary of the framing falls between two reads.
        auto rest = std::make_shared<QByteArray>(answer.bytes);
        auto* timer = new QTimer(socket);
        // Every millisecond the next piece is written. The last piece may be shorter, hence the
        // min.
        connect(timer, &QTimer::timeout, socket, [=, this] {
            socket->write(rest->left(piece));
            rest->remove(0, std::min<qsizetype>(piece, rest->size()));
            if (!rest->isEmpty()) return;
            timer->deleteLater();
            // The connection is closed only after the last piece has been queued.
            if (answer.close) socket->disconnectFromHost();
        });
        timer->start(1);
    }

    QTcpServer m_server;
};

// A failure holds the exchange's failure text. Status and body are only meaningful without one.
struct Result {
    int status = 0;
    QByteArray body;
    std::optional<QString> failure;
};

// Sends one request and gathers the body as it arrives. It waits up to ten seconds for finished,
// then takes whatever is still buffered. The exchange is deleted when this returns.
Result exchange(net::HttpClient& client, const QString& address, const QByteArray& method = "GET",
                const QByteArray& body = {}, const net::HeaderList& headers = {}) {
    std::unique_ptr<net::HttpExchange> e(client.send(method, QUrl(address), headers, body));
    Result result;
    QObject::connect(e.get(), &net::HttpExchange::readyRead, [&] { result.body += e->readAll(); });
    QSignalSpy finished(e.get(), &net::HttpExchange::finished);
    if (!finished.wait(10000)) qWarning("the exchange did not finish");
    result.body += e->readAll();
    result.status = e->status();
    result.failure = e->failure();
    return result;
}

} // namespace

class HttpClientTest : public QObject {
    Q_OBJECT

private slots:
    // Every case runs twice: once written whole, and once in 3-byte pieces that split each framing
    // boundary across reads.
    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("close");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body"); // ignored when the exchange must fail
        QTest::addColumn<bool>("fails");
        const QList<int> pieces{0, 3};
        for (int piece : pieces) {
            const QByteArray how = piece ? " (trickled)" : "";
            QTest::newRow("length" + how) << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                          << false << 200 << QByteArray("hello") << false;
            // The chunk extension ";x=1" and the trailer must be skipped. Only the data of the two
            // chunks, 5 and 6 bytes, makes up the body.
            QTest::newRow("chunked" + how)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n"
                              "6\r\n world\r\n0\r\nX-Trailer: a\r\n\r\n")
                << false << 200 << QByteArray("hello world") << false;
            // HTTP/1.0 with no length: the body ends when the server closes, so this row closes.
            QTest::newRow("until close" + how) << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << true
                                               << 200 << QByteArray("all of it") << false;
            QTest::newRow("interim answer" + how)
                << QByteArray(
                       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok")
                << false << 201 << QByteArray("ok") << false;
            // An error status is not a failure; the status and body come through.
            QTest::newRow("error status" + how)
                << QByteArray("HTTP/1.1 507 Insufficient Storage\r\nContent-Length: 4\r\n\r\nfull") << false
                << 507 << QByteArray("full") << false;
            // Content-Length promises 10 bytes, but the server closes after 5, so the exchange
            // fails instead of returning a short body.
            QTest::newRow("cut off" + how) << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort")
                                           << true << 0 << QByteArray() << true;
            QTest::newRow("cut-off chunk" + how)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nshort") << true << 0
                << QByteArray() << true;
            QTest::newRow("not http" + how)
                << QByteArray("SSH-2.0-server\r\n\r\n") << false << 0 << QByteArray() << true;
            // "zz" is not a hexadecimal chunk size.
            QTest::newRow("bad chunk size" + how)
                << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << false << 0
                << QByteArray() << true;
            QTest::newRow("bad length" + how) << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\n")
                                              << false << 0 << QByteArray() << true;
            // The connection closes without a single byte.
            QTest::newRow("no answer" + how) << QByteArray() << true << 0 << QByteArray() << true;
        }
    }
    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, close);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        RawServer server;
        // The piece size comes from the row's tag, so the two halves of the data share one column
        // set.
        server.piece = QByteArray(QTest::currentDataTag()).contains("trickled") ? 3 : 0;
        server.answers = {{answer, close}};
        net::HttpClient client;
        const Result result = exchange(client, server.base() + QStringLiteral("/x"));
        QCOMPARE(bool(result.failure), fails);
        if (fails) return;
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, body);
    }

    void aRequestGoesWholeAndItsConnectionIsReused() {
        RawServer server;
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        server.answers = {{ok}, {ok}};
        net::HttpClient client;
        // A 3 MiB body filled with i % 251. A lost or shifted byte breaks the comparison instead
        // of lining up again.
        QByteArray body(3 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(i % 251);
        // The path is already percent-encoded and carries a query. The request line must carry
        // both as given.
        const QString address = server.base() + QStringLiteral("/api/v1/uploads/u%201/chunks/0?x=1");
        QCOMPARE(exchange(client, address, "PUT", body, {{"Authorization", "Bearer t"}}).body,
                 QByteArray("ok"));
        QCOMPARE(exchange(client, address, "PUT").status, 200);

        QCOMPARE(server.requests.size(), 2);
        QList<QByteArray> lines;
        for (const QByteArray& line : server.requests[0].head.split('\n'))
            lines << line.trimmed();
        QCOMPARE(lines[0], QByteArray("PUT /api/v1/uploads/u%201/chunks/0?x=1 HTTP/1.1"));
        QVERIFY(lines.contains("Host: 127.0.0.1:" + QByteArray::number(server.port())));
        QVERIFY(lines.contains("Authorization: Bearer t"));
        QVERIFY(lines.contains("Content-Length: 3145728"));
        QCOMPARE(server.requests[0].body, body);
        // An empty PUT still says so; the second request came over the first connection.
        QVERIFY(server.requests[1].head.contains("Content-Length: 0"));
        // Both requests came over one connection, so the first connection was kept and reused.
        QCOMPARE(server.connections, 1);
    }

    void aKeptConnectionTheServerDroppedIsReplaced() {
        RawServer server;
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        // The second request finds the kept connection closed without an answer.
        server.answers = {{ok}, {{}, false, true}, {ok}};
        net::HttpClient client;
        QCOMPARE(exchange(client, server.base()).status, 200);
        const Result again = exchange(client, server.base());
        QVERIFY(!again.failure);
        QCOMPARE(again.body, QByteArray("ok"));
        QCOMPARE(server.connections, 2);

        // A connection the answer asked to close is never reused.
        server.answers = {{"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"}, {ok}};
        exchange(client, server.base());
        exchange(client, server.base());
        QCOMPARE(server.connections, 3);
    }

    // 16 MiB body, where byte i is i / 4096, so each 4096-byte block holds one value. With a 256
    // KiB read buffer the client stops at the limit: the head is in and the exchange is not
    // finished.
    void readingPausesWhileTheReaderHoldsBack() {
        RawServer server;
        const qint64 size = 16 * 1024 * 1024;
        QByteArray body(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(i / 4096);
        server.answers = {
            {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n" + body}};
        net::HttpClient client;
        std::unique_ptr<net::HttpExchange> e(client.send("GET", QUrl(server.base()), {}));
        constexpr qint64 limit = 256 * 1024;
        e->setReadBufferSize(limit);
        QTRY_COMPARE(e->bytesAvailable(), limit);
        QVERIFY(e->hasHead());
        QVERIFY(!e->isFinished());

        QByteArray received;
        QSignalSpy finished(e.get(), &net::HttpExchange::finished);
        connect(e.get(), &net::HttpExchange::readyRead, this, [&] {
            // Each readyRead must find no more than the limit buffered. That shows reading paused
            // while the reader held back.
            QVERIFY(e->bytesAvailable() <= limit);
            received += e->read(100 * 1000);
        });
        // The buffer is already full when the handler is connected. This first read makes room, so
        // more arrives and readyRead fires.
        received += e->read(100 * 1000);
        QVERIFY(finished.wait(10000));
        received += e->readAll();
        QVERIFY(!e->failure());
        QCOMPARE(received.size(), size);
        QVERIFY(received == body);
    }

    // The cap is 4096 bytes. A declared length of 4097 fails. So do a body with no length that
    // never ends, and endless chunks of 0x10000 bytes, which is 64 KiB each. Exactly 4096 bytes
    // passes.
    void anAnswerReadWholeIsCapped_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("endless");
        QTest::addColumn<bool>("fails");
        const QByteArray filler(64 * 1024, 'x');
        QTest::newRow("length beyond the cap")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 4097\r\n\r\n") << QByteArray() << true;
        QTest::newRow("endless until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\n") << filler << true;
        QTest::newRow("endless chunks")
            << QByteArray("HTTP/1.1 500 Oops\r\nTransfer-Encoding: chunked\r\n\r\n")
            << "10000\r\n" + filler + "\r\n"
            << true;
        QTest::newRow("at the cap") << "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" +
                                           QByteArray(4096, 'y')
                                    << QByteArray() << false;
    }
    void anAnswerReadWholeIsCapped() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, endless);
        QFETCH(bool, fails);
        RawServer server;
        server.answers = {{head}};
        server.endless = endless;
        net::HttpClient client;
        std::unique_ptr<net::HttpExchange> e(client.send("PUT", QUrl(server.base()), {}, "chunk"));
        e->setMaxBodySize(4096);
        QSignalSpy finished(e.get(), &net::HttpExchange::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(bool(e->failure()), fails);
        // bodyTooLarge is set exactly when the exchange failed. The failure text names the cap,
        // and no more than the cap is ever held.
        QCOMPARE(e->bodyTooLarge(), fails);
        QVERIFY(e->bytesAvailable() <= 4096);
        if (fails) QVERIFY2(e->failure()->contains("4096"), qPrintable(*e->failure()));
    }

    // Uploading a chunk through the API meets an endless answer with no length. putChunk must
    // throw a FormatError whose message mentions 64 KiB.
    void anEndlessAnswerToAChunkIsAnError() {
        RawServer server;
        server.answers = {{"HTTP/1.1 200 OK\r\n\r\n"}};
        server.endless = QByteArray(64 * 1024, 'x');
        FakeTimeSource time;
        Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        const ApiPtr api = apiAt(server.base(), connector, QStringLiteral("tok"));
        std::optional<QString> message;
        bool done = false;
        // The coroutine gets its state through parameters. Parameters are copied into the
        // coroutine frame, while a capturing lambda's captures are not.
        auto put = [](ApiPtr api, std::optional<QString>* message, bool* done) -> QCoro::Task<void> {
            try {
                co_await api->putChunk(QStringLiteral("s1"), 0, QByteArray("chunk"));
            } catch (const FormatError& e) {
                *message = e.message();
            } catch (...) {
            }
            *done = true;
        };
        // Holding the task keeps it alive while QTRY runs the event loop that drives it.
        auto running = put(api, &message, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(message);
        QVERIFY2(message->contains("64 KiB"), qPrintable(*message));
    }

    // The caller drops an exchange while its connection is busy: nothing runs on the half-destroyed
    // exchange (no warning), and nothing is sent again.
    void droppingAnExchangeIsQuiet_data() {
        // In one row the exchange is dropped partway through its body. In the other it is dropped
        // after its request reached a reused connection but before any answer.
        QTest::addColumn<bool>("kept");
        QTest::newRow("in the middle of the answer") << false;
        QTest::newRow("before the answer, on a kept connection") << true;
    }
    void droppingAnExchangeIsQuiet() {
        QFETCH(bool, kept);
        // Any warning at all fails the test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        RawServer server;
        const QByteArray ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        if (kept)
            server.answers = {{ok}, {}, {ok}};
        else
            server.answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(1000, 'x')},
                              {ok}};
        net::HttpClient client;
        if (kept) QCOMPARE(exchange(client, server.base()).status, 200);
        auto* e = client.send("PUT", QUrl(server.base()), {}, "chunk");
        if (kept) {
            // The kept row waits until the server holds the dropped request. The empty second
            // answer means no reply ever comes.
            QTRY_COMPARE(server.requests.size(), 2);
        } else {
            QSignalSpy body(e, &net::HttpExchange::readyRead);
            QVERIFY(body.wait(10000));
        }
        delete e;
        // Dropping a busy exchange closes its connection, which cannot be reused mid-answer.
        QTRY_COMPARE(server.closed, 1);
        // The next request opens the second connection: the dropped one was not sent again.
        QCOMPARE(exchange(client, server.base()).status, 200);
        QCOMPARE(server.connections, 2);
        // The kept row has three requests: the first exchange, the dropped PUT, and this one.
        QCOMPARE(server.requests.size(), kept ? 3 : 2);
    }

    // The 100 KiB PUT through the trusted front arrives whole and its answer reads back. An
    // exchange through the untrusted front fails, and the server still holds one request, so
    // nothing got through. A request to refusingAddress() fails as well.
    void tlsIsVerified() {
        trustTestCa();
        RawServer server;
        server.answers = {{"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret"}};
        TlsFront trusted(QHostAddress::LocalHost, server.port());
        TlsFront untrusted(QHostAddress::LocalHost, server.port(), false);
        net::HttpClient client;
        const Result ok = exchange(client, QStringLiteral("https://127.0.0.1:%1/").arg(trusted.port()), "PUT",
                                   QByteArray(100 * 1024, 'x'));
        QVERIFY2(!ok.failure, qPrintable(ok.failure.value_or(QString())));
        QCOMPARE(ok.body, QByteArray("secret"));
        QCOMPARE(server.requests.value(0).body.size(), 100 * 1024);

        const Result refused =
            exchange(client, QStringLiteral("https://127.0.0.1:%1/").arg(untrusted.port()));
        QVERIFY(refused.failure);
        QCOMPARE(server.requests.size(), 1);
        QVERIFY(exchange(client, refusingAddress()).failure);
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "test_http_client.moc"
