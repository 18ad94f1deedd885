// The loopback HTTP server against raw clients on loopback sockets: time limits on waiting for a
// request, the cap on connections, back-pressure on pipelined bytes, requests with bodies, strict
// heads, and running short of descriptors. Time is a fake clock driven by the tests.
#include "descriptor_room.h"
#include "fake_time.h"
#include "net/http_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <memory>
#ifdef Q_OS_UNIX
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// A raw client that keeps what it receives and notes when the server closed the connection.
class Client : public QObject {
public:
    explicit Client(quint16 port) {
        connect(&socket, &QTcpSocket::readyRead, this, [this] { received += socket.readAll(); });
        connect(&socket, &QTcpSocket::disconnected, this, [this] { closed = true; });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;
};

QByteArray get(const QByteArray& path, const QByteArray& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

#ifdef Q_OS_UNIX
// A client on a plain socket, connected and its request sent before the call returns, so that
// the test knows which descriptor it holds.
struct RawClient {
    RawClient(quint16 port, const QByteArray& request) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    }
    ~RawClient() { ::close(fd); }
    // Takes what arrived; true once the server closed the connection.
    bool closed() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    int fd = -1;
    QByteArray received;
};
#endif

// Runs the event loop without waiting, so that every socket moves what it can.
void spin(int rounds) {
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents();
}

} // namespace

class HttpServerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeTimeSource> time;
    std::unique_ptr<net::HttpServer> server;
    QList<QByteArray> paths;                     // of the requests handed to the handler
    QList<QPointer<net::HttpResponder>> holding; // answers to "/hold", kept pending

    std::unique_ptr<Client> client() { return std::make_unique<Client>(server->port()); }

    void answer(net::HttpResponder* responder) {
        responder->start(200, {}, 2);
        responder->write("ok");
        responder->finish();
    }

private slots:
    void init() {
        time = std::make_unique<FakeTimeSource>();
        server = std::make_unique<net::HttpServer>(*time);
        QVERIFY(server->listen(QHostAddress::LocalHost));
        paths.clear();
        holding.clear();
        server->setHandler([this](const net::HttpRequest& request, net::HttpResponder* responder) {
            paths.append(request.path);
            if (request.path == "/hold")
                holding.append(responder);
            else
                answer(responder);
        });
    }

    void cleanup() {
        server.reset();
        time.reset();
    }

    void waitingForARequestIsLimited_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("silent") << "silent";
        QTest::newRow("head trickled a byte a second") << "trickle";
        QTest::newRow("kept alive after an answer") << "kept";
    }
    void waitingForARequestIsLimited() {
        QFETCH(QString, how);
        auto c = client();
        QTRY_COMPARE(server->connectionCount(), 1);
        if (how == "kept") {
            c->socket.write(get("/a"));
            QTRY_VERIFY(c->received.endsWith("ok"));
        }
        const QByteArray head = get("/slow");
        for (int second = 0; second < 9; ++second) {
            time->advance(milliseconds(1000));
            if (how == "trickle") c->socket.write(head.mid(second, 1));
            spin(10);
        }
        time->advance(milliseconds(999));
        spin(10);
        QVERIFY(!c->closed);
        QCOMPARE(server->connectionCount(), 1);
        time->advance(milliseconds(1));
        QTRY_VERIFY(c->closed);
        QCOMPARE(server->connectionCount(), 0);
        QVERIFY(!paths.contains("/slow"));
    }

    void aPendingAnswerHasNoTimeLimit() {
        auto c = client();
        c->socket.write(get("/hold"));
        QTRY_COMPARE(holding.size(), 1);
        time->advance(milliseconds(600'000));
        spin(10);
        QVERIFY(!c->closed);
        answer(holding.first());
        QTRY_VERIFY(c->received.endsWith("ok"));
        QVERIFY(!c->closed);
    }

    void connectionsAreCapped() {
        // Every connection answering: one more is refused.
        std::vector<std::unique_ptr<Client>> busy;
        for (int i = 0; i < net::HttpServer::maxConnections; ++i) {
            busy.push_back(client());
            busy.back()->socket.write(get("/hold"));
        }
        QTRY_COMPARE(holding.size(), net::HttpServer::maxConnections);
        auto refused = client();
        QTRY_VERIFY(refused->closed);
        QVERIFY(refused->received.isEmpty());
        QCOMPARE(server->connectionCount(), net::HttpServer::maxConnections);

        // One answer ends and its connection waits for the next request: that connection makes
        // room for a new one, which is served; the busy ones stay.
        answer(holding.first());
        Client* done = nullptr;
        QTRY_VERIFY((done = [&]() -> Client* {
            for (const auto& c : busy)
                if (c->received.endsWith("ok")) return c.get();
            return nullptr;
        }()));
        auto next = client();
        QTRY_VERIFY(done->closed);
        next->socket.write(get("/a"));
        QTRY_VERIFY(next->received.endsWith("ok"));
        QCOMPARE(server->connectionCount(), net::HttpServer::maxConnections);
        for (const auto& c : busy)
            QVERIFY(c.get() == done || !c->closed);
    }

    void pipelinedBytesWaitWhileAnAnswerIsPending() {
        auto c = client();
        const qint64 flood = 64 * 1024 * 1024;
        c->socket.write(get("/hold") + QByteArray(flood, 'x'));
        QTRY_COMPARE(holding.size(), 1);
        // The server takes no more than a head's worth: the rest stays with the sender (TCP's
        // buffers take a few MiB of it).
        for (int round = 0; round < 2000 && c->socket.bytesToWrite() > 0; ++round)
            spin(1);
        QVERIFY2(c->socket.bytesToWrite() > flood / 2, QByteArray::number(c->socket.bytesToWrite()));
        // The answer ends; the bytes after the request are then read, and refused.
        answer(holding.first());
        QTRY_VERIFY(c->received.contains("\r\n\r\nok"));
        QVERIFY(c->received.startsWith("HTTP/1.1 200 OK\r\n"));
        QTRY_VERIFY(c->closed);
    }

    void aRequestWithABodyClosesTheConnection_data() {
        const QByteArray hidden = get("/hidden");
        const QByteArray length = QByteArray::number(hidden.size());
        QTest::addColumn<QByteArray>("request");
        QTest::newRow("GET with a length") << get("/a", "Content-Length: " + length + "\r\n") + hidden;
        QTest::newRow("POST with a length")
            << "POST /a HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length + "\r\n\r\n" + hidden;
        QTest::newRow("chunked") << get("/a", "Transfer-Encoding: chunked\r\n") +
                                        QByteArray::number(hidden.size(), 16) + "\r\n" + hidden +
                                        "\r\n0\r\n\r\n";
        QTest::newRow("any transfer coding") << get("/a", "Transfer-Encoding: identity\r\n") + hidden;
        QTest::newRow("a zero length, then another")
            << get("/a", "Content-Length: 0\r\nContent-Length: " + length + "\r\n") + hidden;
    }
    void aRequestWithABodyClosesTheConnection() {
        QFETCH(QByteArray, request);
        auto c = client();
        c->socket.write(request);
        QTRY_VERIFY(c->closed);
        QCOMPARE(paths, QList<QByteArray>{"/a"});
        QVERIFY(c->received.contains("\r\nConnection: close\r\n"));
        QCOMPARE(c->received.count("HTTP/1.1 "), 1);
    }

    void strictHeads_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        QTest::newRow("CR in a value") << get("/a", "X-A: one\rX-B: two\r\n") << 400;
        QTest::newRow("LF in a value") << get("/a", "X-A: one\nHost: evil\r\n") << 400;
        QTest::newRow("NUL in a value") << get("/a", QByteArray("X-A: one\0two\r\n", 14)) << 400;
        QTest::newRow("control in the target") << QByteArray("GET /a\x01 HTTP/1.1\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("second Host") << get("/a", "Host: evil\r\n") << 400;
        QTest::newRow("HTTP/1.1 without Host") << QByteArray("GET /a HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("HTTP/1.2") << QByteArray("GET /a HTTP/1.2\r\nHost: x\r\n\r\n") << 505;
        QTest::newRow("HTTP/2.0") << QByteArray("GET /a HTTP/2.0\r\nHost: x\r\n\r\n") << 505;
        QTest::newRow("HTTP/0.9") << QByteArray("GET /a HTTP/0.9\r\nHost: x\r\n\r\n") << 505;
        QTest::newRow("not a version") << QByteArray("GET /a HTTP/one\r\nHost: x\r\n\r\n") << 400;
        QTest::newRow("HTTP/1.0 needs no Host") << QByteArray("GET /a HTTP/1.0\r\n\r\n") << 200;
    }
    void strictHeads() {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        auto c = client();
        c->socket.write(request);
        QTRY_VERIFY(c->closed);
        QVERIFY2(c->received.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
                 c->received.constData());
        QCOMPARE(paths.size(), status == 200 ? 1 : 0);
    }

    void descriptorsRunningLow() {
#ifndef Q_OS_UNIX
        QSKIP("descriptor limits are a Unix matter");
#else
        // A table of a known size: 256 above every descriptor open now, the top 64 reserved.
        DescriptorRoom room(256);
        if (!room.ok()) QSKIP("the hard limit of descriptors is too low");
        QList<int> filler;
        const auto restore = qScopeGuard([&] {
            for (int fd : filler)
                ::close(fd);
        });
        const int ceiling = room.limit() - net::HttpServer::descriptorReserve;
        const int null = ::open("/dev/null", O_RDONLY);
        QVERIFY(null >= 0);
        filler.append(null);

        // Only the reserve is left for the server's side of a connection: it is refused.
        while (filler.last() >= 0 && filler.last() < ceiling - 2)
            filler.append(::dup(null));
        RawClient refused(server->port(), get("/a"));
        QCOMPARE(refused.fd, ceiling - 1);
        QTRY_VERIFY(refused.closed());
        QVERIFY(refused.received.isEmpty());
        QCOMPARE(server->connectionCount(), 0);

        // The table is full: accepting fails, pauses, and resumes once descriptors are free again.
        RawClient waiting(server->port(), get("/a"));
        for (int fd = ::dup(null); fd >= 0; fd = ::dup(null))
            filler.append(fd);
        QTRY_VERIFY(time->requested().contains(net::HttpServer::acceptRetry));
        for (qsizetype i = 1; i < filler.size(); ++i)
            ::close(filler[i]);
        filler.resize(1);
        time->advance(net::HttpServer::acceptRetry);
        QTRY_VERIFY(!waiting.closed() && waiting.received.endsWith("ok"));
#endif
    }
};

QTEST_GUILESS_MAIN(HttpServerTest)
#include "test_http_server.moc"
