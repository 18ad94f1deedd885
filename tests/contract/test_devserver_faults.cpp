// Contract tests of the dev server's fault switches, its concurrency and its life as a child
// process (command line, start line, several addresses, restarts, signals).
#include "devserver_client.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <filesystem>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {
// This process's socket with these two ports, or -1.
int socketWithPorts(quint16 local, quint16 peer) {
    // Every entry under /proc/self/fd is named by a descriptor number of this process; descriptors
    // that are not sockets, among them the one the iterator itself holds open, fail getsockname
    // and are skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in mine{}, theirs{};
        socklen_t ml = sizeof mine, tl = sizeof theirs;
        // Only sockaddr_in ports are compared, so IPv6 and Unix-domain sockets are passed over by
        // the family check.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0 || mine.sin_family != AF_INET)
            continue;
        // Listening and unconnected sockets have no peer, so getpeername fails for them.
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0) continue;
        // Ports come back in network byte order and are compared after ntohs. Because the
        // DevServer runs inside this process, both ends of a loopback connection sit in this
        // table; asking for local = server port and peer = client port picks the server's accepted
        // socket, not the client's.
        if (ntohs(mine.sin_port) == local && ntohs(theirs.sin_port) == peer) return fd;
    }
    return -1;
}
} // namespace

// All slots share one in-process server, started once with the fault route on; a rule added by one
// slot would otherwise stay armed for the slots after it.
class TestDevServerFaults : public QObject {
    Q_OBJECT

    devserver::DevServer m_server;

    Client ann() { return signedIn(m_server.url()); }

private slots:
    void initTestCase() {
        devserver::Options o = testOptions();
        // Turns on the /_dev/faults control route that faultRouteOnLoopback drives; a server
        // started without it answers that route with 404.
        o.faultRoute = true;
        m_server.start(o);
    }
    // QtTest calls cleanup after every test function, so a rule whose count is not used up, or one
    // added with no count, does not reach the next test.
    void cleanup() { m_server.clearFaults(); }

    void statusForAGivenNumberOfAnswers() {
        Client c = ann();
        // The rule answers GET on this path with 503 for the next two requests: the first two gets
        // below see 503, and the third reaches the real handler and sees 200.
        m_server.addFault({"GET", "/api/v1/nodes/root", 503, 2});
        Reply first = c.get("/api/v1/nodes/root");
        QCOMPARE(first.status, 503);
        // Even an injected status goes out as a problem+json answer.
        QCOMPARE(first.header("Content-Type"), std::string("application/problem+json"));
        QCOMPARE(c.get("/api/v1/nodes/root").status, 503);
        QCOMPARE(c.get("/api/v1/nodes/root").status, 200);
        // The method must match too.
        m_server.addFault({"POST", "/api/v1/nodes/root", 500, 1});
        QCOMPARE(c.get("/api/v1/nodes/root").status, 200);
    }

    void closeWithoutAnswer() {
        Client c = ann();
        // Method "*" matches any method and the path is a regular expression; with the last field
        // true the connection is dropped without a reply, which the client reports as status 0.
        // After its one use, the second get is served normally.
        m_server.addFault({"*", "/api/v1/nodes/.*", 0, 1, 0, true});
        QCOMPARE(c.get("/api/v1/nodes/root").status, 0);
        QCOMPARE(c.get("/api/v1/nodes/root").status, 200);
    }

    void throttledBodyArrivesWhole() {
        Client c = ann();
        std::string bytes(3000, 'z');
        std::string id = m_server.addFile(m_server.rootId("ann"), "slow.bin", bytes);
        devserver::FaultRule rule;
        rule.path = "/api/v1/content/.*";
        // At 10000 bytes per second the 3000-byte body takes about 0.3 s; the checks show that
        // slowed writes lose no bytes and keep the declared length.
        rule.throttleBps = 10000;
        m_server.addFault(rule);
        Reply r = c.get("/api/v1/content/" + id);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, bytes);
        QCOMPARE(r.header("Content-Length"), std::string("3000"));
    }

    void cutBodyStopsAfterItsBytesAndCloses() {
        Client c = ann();
        std::string bytes(100000, 'c');
        std::string id = m_server.addFile(m_server.rootId("ann"), "cut.bin", bytes);
        devserver::FaultRule rule;
        rule.path = "/api/v1/content/.*";
        // The head still declares all 100000 bytes, but only the first 70000 body bytes are
        // written before the server closes.
        rule.cutAfter = 70000;
        m_server.addFault(rule);
        // Taking the count first lets the check below show that the cut answer was counted exactly
        // once.
        const int before = m_server.countRequests("GET", "/api/v1/content/.*");
        // Read raw: a client library would only say that the body fell short.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(std::stoi(m_server.url().substr(17))));
        QVERIFY(socket.waitForConnected(10000));
        socket.write(QByteArray::fromStdString("GET /api/v1/content/" + id + " HTTP/1.1\r\nHost: x\r\n"
                                               "Authorization: Bearer " + c.token + "\r\n\r\n"));
        QByteArray answer;
        // Reads until the server closes or 10 s pass with no data; the readAll after the loop
        // drains whatever arrived together with the close.
        while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
            answer += socket.readAll();
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        QVERIFY(headEnd > 0);
        QVERIFY(answer.left(headEnd).contains("Content-Length: 100000"));
        // The body is everything after the blank line: total size minus the head and the 4 bytes
        // of "\r\n\r\n", which must come to 70000 against the declared 100000.
        QCOMPARE(answer.size() - headEnd - 4, 70000);
        QCOMPARE(m_server.countRequests("GET", "/api/v1/content/.*") - before, 1);
        // Once: the next answer is whole.
        QCOMPARE(c.get("/api/v1/content/" + id).body, bytes);
    }

    void requestsAreServedConcurrently() {
        // A request held back by a long delay does not hold up the next one.
        devserver::DevServer server;
        // A separate server keeps the 60 s delay and the stop() below away from the shared server.
        server.start(testOptions());
        devserver::FaultRule rule;
        rule.path = "/api/v1/system/identity";
        rule.delayMs = 60000;
        server.addFault(rule);
        // The held request runs on its own thread so that this thread can go on to send requests
        // while it waits out the delay.
        auto held = std::async(std::launch::async, [url = server.url()] {
            Client c(url);
            return c.get("/api/v1/system/identity?nonce=slow").status;
        });
        Client c(server.url());
        QVERIFY(!c.signIn("ann", "secret").empty());
        QCOMPARE(c.get("/api/v1/nodes/root").status, 200);
        // A zero-second wait_for only peeks: timeout means the held request is still waiting
        // although sign-in and the root listing have finished.
        QCOMPARE(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        // Once the held request has arrived, it is the only one in progress.
        QTRY_COMPARE(server.requestsInProgress(), 1);
        server.stop(); // ends the delay
        // Waiting on the future after stop() makes sure the thread's client is done before this
        // scope ends.
        held.wait();
    }

    void faultRouteOnLoopback() {
        // The control client is never signed in: the fault route answers without a token.
        Client control(m_server.url());
        QCOMPARE(control
                     .post("/_dev/faults",
                           {{"method", "GET"}, {"path", "/api/v1/shared-with-me"}, {"status", 502}})
                     .status,
                 204);
        // Only one rule is listed because cleanup cleared those of earlier slots.
        QCOMPARE(control.get("/_dev/faults").object()["rules"].size(), size_t(1));
        Client c = ann();
        // A rule posted without a count answers once: the first call gets 502 and the next one
        // 200.
        QCOMPARE(c.get("/api/v1/shared-with-me").status, 502);
        QCOMPARE(c.get("/api/v1/shared-with-me").status, 200);

        json s =
            c.post("/api/v1/uploads",
                   {{"parent_id", m_server.rootId("ann")}, {"name", "e"}, {"size", 4}, {"chunk_size", 4}})
                .object();
        // expire_upload drops the upload session with the given id, so reading it afterwards
        // answers 404.
        QCOMPARE(control.post("/_dev/faults", {{"action", "expire_upload"}, {"id", s["id"]}}).status, 204);
        QCOMPARE(c.get("/api/v1/uploads/" + s["id"].get<std::string>()).status, 404);
        // An id that names no session, here one shaped like a relative path, gets 404; below, an
        // unknown action and a path that is not a valid regular expression get 400.
        QCOMPARE(control.post("/_dev/faults", {{"action", "expire_upload"}, {"id", "../x"}}).status, 404);
        QCOMPARE(control.post("/_dev/faults", {{"action", "nonsense"}}).status, 400);
        QCOMPARE(control.post("/_dev/faults", {{"path", "("}}).status, 400);
        // DELETE removes every rule at once.
        QCOMPARE(control.del("/_dev/faults").status, 204);

        devserver::DevServer plain;
        plain.start(testOptions());
        // Started without faultRoute, this server treats /_dev/faults as an unknown route.
        QCOMPARE(Client(plain.url()).post("/_dev/faults", {{"status", 500}}).status, 404);
    }

    void servesHttpsBesidesHttp() {
        QTemporaryDir dir;
        auto [cert, key] = writeSelfSignedCertificate(dir.path().toStdString());
        QVERIFY(!cert.empty());
        devserver::DevServer server;
        devserver::Options o = testOptions();
        // Port 0 lets the system pick free ports; urls() keeps the listen order, TLS first and
        // plain second.
        o.listen = {"https://127.0.0.1:0", "127.0.0.1:0"};
        o.tlsCert = cert;
        o.tlsKey = key;
        server.start(o);
        QVERIFY(server.urls()[0].rfind("https://127.0.0.1:", 0) == 0);
        QVERIFY(server.urls()[1].rfind("http://127.0.0.1:", 0) == 0);
        Client secure(server.urls()[0]);
        // The certificate was just made and is self-signed, so the client must be told to accept
        // it.
        secure.acceptAnyCertificate();
        QCOMPARE(secure.get("/api/v1/system/identity?nonce=tls").object()["cloud_id"].get<std::string>(),
                 server.cloudKey());
        QVERIFY(!secure.signIn("ann", "secret").empty());
        // Plain HTTP to the TLS address gets no answer.
        std::string port = server.urls()[0].substr(server.urls()[0].rfind(':') + 1);
        // A plain HTTP request sent to the TLS port gets no HTTP answer, so the client reports
        // status 0.
        QCOMPARE(Client("http://127.0.0.1:" + port).get("/api/v1/system/identity?nonce=x").status, 0);
    }

    // An answer goes out as a head and a body in two writes; with Nagle on, the body would wait
    // for the client's delayed ACK, some 40 ms on every request.
    void connectionsHaveNagleOff() {
        const quint16 port = quint16(std::stoi(m_server.url().substr(m_server.url().rfind(':') + 1)));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.write("GET /api/v1/system/identity?nonce=n HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Answer bytes arriving mean the server has accepted the connection and holds its socket,
        // so it can now be found in the descriptor table.
        QTRY_VERIFY(socket.bytesAvailable() > 0);
        // On the server's socket the local port is the server port and the peer is the client's
        // port; on the client socket they are the other way round.
        const int fd = socketWithPorts(port, socket.localPort());
        QVERIFY(fd >= 0);
        int on = 0;
        socklen_t length = sizeof on;
        QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
        // on starts at 0, so the check passes only if getsockopt wrote 1.
        QCOMPARE(on, 1);
    }

    // The inner block ends the first process before the second starts on the same data folder, so
    // the last check shows that the cloud key lives in the data folder and survives a restart.
    void childProcessOnTwoAddresses() {
        QTemporaryDir dir;
        std::string key;
        {
            DevServerProcess p;
            // Two --listen options give two urls in the start line; --directory-addrs takes a
            // comma-separated list that comes back as the addrs array of the directory entry.
            QVERIFY(p.start({"--listen", "127.0.0.1:0", "--listen", "127.0.0.2:0", "--user", "ann:secret",
                             "--data", dir.path(), "--directory-addrs",
                             "https://cloud.example.test,http://10.0.0.5:8080"}));
            json urls = p.startLine["urls"];
            QCOMPARE(urls.size(), size_t(2));
            QVERIFY(urls[0].get<std::string>().rfind("http://127.0.0.1:", 0) == 0);
            QVERIFY(urls[1].get<std::string>().rfind("http://127.0.0.2:", 0) == 0);
            key = p.startLine["cloud_key"];
            for (auto& url : urls) {
                json id = Client(url.get<std::string>()).get("/api/v1/system/identity?nonce=n").object();
                QCOMPARE(id["cloud_id"].get<std::string>(), key);
                QCOMPARE(id["public_key"].get<std::string>(), p.startLine["public_key"].get<std::string>());
            }
            json dir = Client(urls[0].get<std::string>()).get("/api/directory/" + key).object();
            QVERIFY(dir["addrs"] == json({"https://cloud.example.test", "http://10.0.0.5:8080"}));
            // terminate() sends SIGTERM, and the server has to exit by itself with code 0 rather
            // than be killed.
            p.process.terminate();
            QVERIFY(p.process.waitForFinished(10000));
            QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(p.process.exitCode(), 0);
        }
        DevServerProcess again;
        // This run gives no --listen and shares only the data folder with the first.
        QVERIFY(again.start({"--user", "ann:secret", "--data", dir.path()}));
        QCOMPARE(again.startLine["cloud_key"].get<std::string>(), key);
    }

    void childProcessDemo() {
        DevServerProcess p;
        // --demo fills the account with sample folders and one shared item, and --faults turns on
        // the /_dev/faults route in the child.
        QVERIFY(p.start({"--demo", "--user", "ann:secret", "--faults"}));
        Client c(p.startLine["urls"][0].get<std::string>());
        QVERIFY(!c.signIn("ann", "secret").empty());
        std::string root = c.get("/api/v1/nodes/root").object()["id"];
        json page = c.get("/api/v1/nodes/" + root + "/children").object();
        std::set<std::string> names;
        for (auto& n : page["items"])
            names.insert(n["name"].get<std::string>());
        QVERIFY(names.count("Photos") && names.count("Documents") && names.count("Media"));
        QCOMPARE(c.get("/api/v1/shared-with-me").object()["items"].size(), size_t(1));
        QCOMPARE(c.get("/_dev/faults").status, 200);
    }

    void childProcessRefusesBadOptions() {
        DevServerProcess p;
        // An address without a port is refused: start reports failure and the process exits with
        // code 2.
        QVERIFY(!p.start({"--listen", "127.0.0.1"}));
        // start may return before the process has exited, so wait for it before reading the exit
        // code.
        if (p.process.state() != QProcess::NotRunning) QVERIFY(p.process.waitForFinished(10000));
        QCOMPARE(p.process.exitCode(), 2);
    }
};

// The QTRY macros spin the QCoreApplication event loop that this macro sets up between their
// checks.
QTEST_GUILESS_MAIN(TestDevServerFaults)
#include "test_devserver_faults.moc"
