// The loopback stream proxy and its HTTP server: forwarding with authorization and ranges, the
// header allow-lists, routes, hostile or broken requests, a flood of connections, a cloud that
// never answers, and a player that leaves mid-stream.
#include "descriptor_room.h"
#include "fake_time.h"
#include "net/http_server.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "stream_proxy.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

struct Fetched {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
};

Fetched fetch(const QString& url, const QByteArray& method = "GET",
              QList<std::pair<QByteArray, QByteArray>> headers = {}) {
    QNetworkAccessManager client;
    QNetworkRequest request{QUrl(url)};
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = client.sendCustomRequest(request, method);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) done.wait(20000);
    Fetched out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = reply->error();
    for (const auto& [name, value] : reply->rawHeaderPairs())
        out.headers.insert(name.toLower(), value);
    out.body = reply->readAll();
    delete reply;
    return out;
}

// Sends raw bytes and gives what came back until the server closed the connection (the proxy
// runs on this thread, so the wait keeps the event loop turning).
QByteArray raw(quint16 port, const QByteArray& bytes, bool closeAfterWrite = false) {
    QTcpSocket socket;
    QByteArray answer;
    QObject::connect(&socket, &QTcpSocket::connected, [&] {
        socket.write(bytes);
        if (closeAfterWrite) socket.disconnectFromHost();
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { answer += socket.readAll(); });
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.state() != QAbstractSocket::UnconnectedState) closed.wait(10000);
    return answer;
}

} // namespace

class StreamProxyTest : public QObject {
    Q_OBJECT

    StreamProxy* proxy = nullptr;
    std::unique_ptr<ScriptedServer> upstream;

private slots:
    void init() {
        proxy = runSync(StreamProxy::instance());
        upstream = std::make_unique<ScriptedServer>();
    }

    // Checks one forwarded ranged request in both directions: what the proxy sends upstream and
    // what it returns to the player.
    void forwardsRangeAndAuthorizationAndFiltersHeaders() {
        // The 100-byte body matches the requested range, since 199 - 100 + 1 = 100 bytes.
        ScriptedAnswer partial = ScriptedAnswer::json(206, QByteArray(100, 'x'), "video/mp4");
        // Content-Range, Accept-Ranges and ETag are expected to reach the player, while Set-Cookie
        // and X-Internal are expected to be dropped on the way back.
        partial.headers += {{"Content-Range", "bytes 100-199/1000"},
                            {"Accept-Ranges", "bytes"},
                            {"ETag", "\"v1\""},
                            {"Set-Cookie", "session=secret"},
                            {"X-Internal", "1"}};
        upstream->script("GET", "/stream/7", partial);
        // The Authorization header given at registration is expected on the upstream request, and
        // the source's own query item sig=abc must reach the cloud unchanged.
        const QString local = proxy->registerSource(QUrl(upstream->base() + "/stream/7?sig=abc"),
                                                    {{"Authorization", "Bearer tok"}});
        // The player adds its own query item and a Cookie, neither of which may reach the cloud,
        // plus Range and If-Range, which must.
        const Fetched got = fetch(local + "?player=1", "GET",
                                  {{"Range", "bytes=100-199"}, {"Cookie", "mine=1"}, {"If-Range", "\"v1\""}});

        // The last recorded request is the one the proxy made for this fetch, because init gives
        // each test a fresh upstream.
        const RecordedRequest& sent = upstream->requests().last();
        QCOMPARE(sent.headers.value("range"), QByteArray("bytes=100-199"));
        QCOMPARE(sent.headers.value("if-range"), QByteArray("\"v1\""));
        QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer tok"));
        QVERIFY(!sent.headers.contains("cookie"));
        QCOMPARE(sent.query.queryItemValue("sig"), QStringLiteral("abc"));
        QVERIFY(!sent.query.hasQueryItem("player"));

        QCOMPARE(got.status, 206);
        QCOMPARE(got.headers.value("content-range"), QByteArray("bytes 100-199/1000"));
        // The length is that of the partial body, not the 1000 bytes of the whole resource.
        QCOMPARE(got.headers.value("content-length"), QByteArray("100"));
        QCOMPARE(got.headers.value("content-type"), QByteArray("video/mp4"));
        QCOMPARE(got.headers.value("etag"), QByteArray("\"v1\""));
        QVERIFY(!got.headers.contains("set-cookie") && !got.headers.contains("x-internal"));
        QCOMPARE(got.body, QByteArray(100, 'x'));
        // The proxy is shared by every test, so each test removes the routes it added.
        proxy->unregister(local);
    }

    // Checks that upstream statuses reach the player as they are, and how local addresses are
    // shaped and refused.
    void statusesPassThroughAndRoutesAreChecked() {
        upstream->script("GET", "/s", ScriptedAnswer::json(416, {}, {}));
        upstream->script("HEAD", "/s", ScriptedAnswer::json(416, {}, {}));
        // Registering the same upstream twice still gives two distinct routes on one port.
        const QString first = proxy->registerSource(QUrl(upstream->base() + "/s"), {});
        const QString second = proxy->registerSource(QUrl(upstream->base() + "/s"), {});
        const QUrl a(first), b(second);
        QCOMPARE(a.port(), b.port());
        // A local path is /<prefix>/<id>. For "/P/I", section 1 is P (16 characters) and section 2
        // onward is I (8 characters).
        QCOMPARE(a.path().section('/', 1, 1), proxy->prefix());
        QCOMPARE(b.path().section('/', 1, 1), proxy->prefix());
        QVERIFY(a.path() != b.path());
        QCOMPARE(proxy->prefix().size(), 16);
        QCOMPARE(a.path().section('/', 2).size(), 8);

        QCOMPARE(fetch(first).status, 416);
        // POST is answered with 405 even though the route exists.
        QCOMPARE(fetch(first, "POST").status, 405);
        QCOMPARE(fetch(first, "HEAD").status, 416);
        // After the first address is released, its route answers 404, and so does the bare prefix
        // with no id.
        runSync(release(first));
        QCOMPARE(fetch(first).status, 404);
        QCOMPARE(
            fetch(QStringLiteral("http://127.0.0.1:%1/%2").arg(proxy->port()).arg(proxy->prefix())).status,
            404);
        // The same route named by another host (as a web page rebinding a name would) is not served.
        const QByteArray path = b.path().toLatin1();
        // Connection: close makes the server close after answering, which is what lets raw return.
        QVERIFY(raw(proxy->port(), "GET " + path + " HTTP/1.1\r\nHost: evil.example:" +
                                       QByteArray::number(proxy->port()) + "\r\nConnection: close\r\n\r\n")
                    .startsWith("HTTP/1.1 404"));
        // The same bytes with a loopback Host are served, so the Host header alone decided the 404
        // above.
        QVERIFY(raw(proxy->port(), "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       QByteArray::number(proxy->port()) + "\r\nConnection: close\r\n\r\n")
                    .startsWith("HTTP/1.1 416"));
        // This release names the second route's prefix and id under a non-loopback host.
        runSync(release(QStringLiteral("http://example.com/") + proxy->prefix() + "/" +
                        b.path().section('/', 2)));
        QCOMPARE(fetch(second).status, 416); // only loopback addresses are released
        proxy->unregister(second);
    }

    // The upstream closes without answering, so the player gets no HTTP status at all (status 0)
    // and a network error instead of an error page.
    void upstreamFailureClosesTheAnswer() {
        upstream->script("GET", "/gone", ScriptedAnswer::closing());
        const QString local = proxy->registerSource(QUrl(upstream->base() + "/gone"), {});
        const Fetched got = fetch(local);
        QVERIFY(got.error != QNetworkReply::NoError);
        QCOMPARE(got.status, 0);
        proxy->unregister(local);
    }

    // The cut column marks the one request the client closes itself after writing, where no answer
    // is checked.
    void malformedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<bool>("cut");
        QTest::newRow("no request line") << QByteArray("\r\n\r\n") << false;
        QTest::newRow("no path") << QByteArray("GET HTTP/1.1\r\n\r\n") << false;
        QTest::newRow("garbage line") << QByteArray("HELLO THERE\r\nHost: x\r\n\r\n") << false;
        QTest::newRow("bad header") << QByteArray("GET / HTTP/1.1\r\nno colon here\r\n\r\n") << false;
        // A complete head with a single 20000-byte header line must still be refused with 400.
        QTest::newRow("huge header") << "GET / HTTP/1.1\r\nX-Big: " + QByteArray(20000, 'a') + "\r\n\r\n"
                                     << false;
        // This head never ends: 40000 bytes with no blank line, so the 400 has to come before the
        // head is complete.
        QTest::newRow("endless head") << "GET / HTTP/1.1\r\nX-Big: " + QByteArray(40000, 'a') << false;
        // The junk is a fixed pattern so a failure can be reproduced. Because 131 is odd, i*131+7
        // mod 256 cycles through all 256 byte values, each 16 times over 4096 bytes.
        QByteArray junk(4096, Qt::Uninitialized);
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 131 + 7) % 256);
        QTest::newRow("binary junk") << junk + "\r\n\r\n" << false;
        QTest::newRow("cut in the middle") << QByteArray("GET /abc HTTP/1.1\r\nHost: 127.0") << true;
    }
    void malformedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(bool, cut);
        const QByteArray answer = raw(proxy->port(), request, cut);
        // On failure, the first 80 bytes of the answer are shown.
        if (!cut) QVERIFY2(answer.startsWith("HTTP/1.1 400"), answer.left(80).constData());
        // The proxy goes on serving the next client.
        upstream->script("GET", "/ok", ScriptedAnswer::json(200, "fine", "text/plain"));
        const QString local = proxy->registerSource(QUrl(upstream->base() + "/ok"), {});
        const Fetched next = fetch(local);
        QCOMPARE(next.status, 200);
        QCOMPARE(next.body, QByteArray("fine"));
        proxy->unregister(local);
    }

    // Two requests go in one write. The first leaves the connection open and the second asks for
    // it to close, so raw returns only after both are answered.
    void keepsConnectionsAliveForPipelinedRequests() {
        upstream->script("GET", "/a", ScriptedAnswer::json(200, "first", "text/plain"));
        const QString local = proxy->registerSource(QUrl(upstream->base() + "/a"), {});
        const QByteArray path = QUrl(local).path().toLatin1();
        const QByteArray one =
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(proxy->port()) + "\r\n\r\n";
        const QByteArray last = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(proxy->port()) +
                                "\r\nConnection: close\r\n\r\n";
        const QByteArray answer = raw(proxy->port(), one + last);
        // Two status lines and two bodies on one connection show that the second request was read
        // after the first was answered.
        QVERIFY2(answer.count("HTTP/1.1 200") == 2, answer.constData());
        QCOMPARE(answer.count("first"), 2);
        proxy->unregister(local);
    }

    void survivesAFloodOfIdleAndSlowConnections() {
#ifndef CONNECTION_FLOOD
        QSKIP("the flood helper is built on Unix only");
#else
        // Room for 512 descriptors more than the process holds now: without a cap, the flood
        // alone would take them all.
        DescriptorRoom room(512);
        if (!room.ok()) QSKIP("the hard limit of descriptors is too low");

        // The fake clock lets the request timeout pass without real waiting.
        FakeTimeSource time;
        StreamProxy local(time);
        upstream->script("GET", "/movie", ScriptedAnswer::json(200, "frames", "video/mp4"));
        const QString address = local.registerSource(QUrl(upstream->base() + "/movie"), {});

        QProcess flood;
        flood.start(QStringLiteral(CONNECTION_FLOOD), {QString::number(local.port()), "2000", "50"});
        // On any exit, including a failed check, the helper's input is closed and the test waits
        // until the helper is no longer running.
        const auto stop = qScopeGuard([&] {
            flood.closeWriteChannel();
            QTRY_COMPARE(flood.state(), QProcess::NotRunning);
        });
        // The test waits up to 30 s for the helper's first line, or for it to exit, so a crashed
        // helper fails the comparison instead of hanging the test.
        QTRY_VERIFY_WITH_TIMEOUT(flood.canReadLine() || flood.state() == QProcess::NotRunning, 30000);
        QCOMPARE(flood.readLine().trimmed(), QByteArray("ready 2050"));
        // However many connections the helper opened, the proxy holds at most its cap.
        QVERIFY(local.connectionCount() <= net::HttpServer::maxConnections);

        // The player's request is answered, and the program can still open its files.
        const Fetched got = fetch(address);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, QByteArray("frames"));
        // Opening a temporary file shows that the process still has descriptors to spare.
        QTemporaryFile file;
        QVERIFY(file.open());
        QVERIFY(local.connectionCount() <= net::HttpServer::maxConnections);

        // No connection that never completed a request outlives the time limit.
        time.advance(net::HttpServer::requestTimeout);
        QTRY_COMPARE(local.connectionCount(), 0);
#endif
    }

    void aCloudThatNeverAnswersIsCut() {
        FakeTimeSource time;
        StreamProxy local(time);
        // The answer is held for an hour, far beyond headLimit, so only the proxy's own limit can
        // end the wait.
        upstream->script("GET", "/stuck", ScriptedAnswer{200, {}, "late", std::chrono::hours(1)});
        const QString address = local.registerSource(QUrl(upstream->base() + "/stuck"), {});
        QTcpSocket player;
        QByteArray received;
        connect(&player, &QTcpSocket::readyRead, this, [&] { received += player.readAll(); });
        player.connectToHost(QHostAddress::LocalHost, local.port());
        player.write("GET " + QUrl(address).path().toLatin1() +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local.port()) + "\r\n\r\n");
        // The test waits until the request is in flight upstream so that the limit is timed from
        // then.
        QTRY_COMPARE(upstream->requests().size(), 1);
        // One millisecond short of headLimit nothing may reach the player. The final millisecond
        // must bring the 504.
        time.advance(StreamProxy::headLimit - milliseconds(1));
        QCoreApplication::processEvents();
        QVERIFY(received.isEmpty());
        time.advance(milliseconds(1));
        QTRY_VERIFY(received.startsWith("HTTP/1.1 504 Gateway Timeout\r\n"));
        QCOMPARE(player.state(), QAbstractSocket::ConnectedState); // ready for the player's next try
    }

    void aPlayerLeavingMidStreamIsQuiet() {
        // Any warning at all fails this test, so the player leaving must not be logged as a
        // warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
        QTcpServer cloud;
        QVERIFY(cloud.listen(QHostAddress::LocalHost));
        // A QPointer is used because it becomes null if the cloud-side socket is deleted.
        QPointer<QTcpSocket> sending;
        // The cloud announces 100000000 bytes but sends only 262144 (256 KiB), so the stream is
        // still in progress when the player leaves.
        connect(&cloud, &QTcpServer::newConnection, this, [&] {
            sending = cloud.nextPendingConnection();
            connect(sending, &QTcpSocket::readyRead, this, [&] {
                sending->readAll();
                sending->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" +
                               QByteArray(256 * 1024, 'v'));
            });
        });
        const QString address = proxy->registerSource(
            QUrl(QStringLiteral("http://127.0.0.1:%1/movie").arg(cloud.serverPort())), {});
        QTcpSocket player;
        player.connectToHost(QHostAddress::LocalHost, proxy->port());
        player.write("GET " + QUrl(address).path().toLatin1() +
                     " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(proxy->port()) + "\r\n\r\n");
        // More than 64 KiB has arrived, so data is flowing through the proxy when the player
        // aborts.
        QTRY_VERIFY(player.bytesAvailable() > 64 * 1024);
        QVERIFY(sending);
        // The proxy must then drop its upstream connection, which the cloud side sees as
        // disconnected within 10 s.
        QSignalSpy cut(sending.data(), &QTcpSocket::disconnected);
        player.abort();
        QVERIFY(cut.wait(10000));
        proxy->unregister(address);
    }
};

QTEST_GUILESS_MAIN(StreamProxyTest)
#include "test_stream_proxy.moc"
