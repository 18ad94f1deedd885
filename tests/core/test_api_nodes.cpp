// Node and content endpoints against a scripted loopback server: paging, order, idempotent
// folders, records that may be gone, text and download answers.
#include "run_sync.h"
#include "test_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// A file node with a fixed mime type and size, so rows differ only by id and name.
QJsonObject file(const QString& id, const QString& name) {
    return {{"id", id}, {"name", name}, {"kind", "file"}, {"mime", "image/jpeg"}, {"size", 10}};
}
QJsonObject folder(const QString& id, const QString& name) {
    return {{"id", id}, {"name", name}, {"kind", "folder"}};
}

// One children page; a next_cursor of null, "" or a real cursor decides whether another page is
// requested.
QByteArray page(const QJsonArray& items, const QJsonValue& next) {
    return QJsonDocument(QJsonObject{{"items", items}, {"next_cursor", next}}).toJson(QJsonDocument::Compact);
}

} // namespace

// init calls start() before each slot, so every test gets a fresh scripted server and an Api
// holding the token "tok".
class ApiNodesTest : public ScriptedApiTest {
    Q_OBJECT

private slots:
    void init() { start(); }

    // Three pages, with cursors "c-1" and "c_2" sent back verbatim. The first request has no query
    // at all. The result puts the folder first, then files by lower-cased name: zeta, Alpha, beta.
    void pagesFollowTheCursorAndSortFoldersFirst() {
        server->script("GET", "/api/v1/nodes/f1/children",
                       {ScriptedAnswer::json(200, page({file("1", "beta")}, "c-1")),
                        ScriptedAnswer::json(200, page({file("2", "Alpha")}, "c_2")),
                        ScriptedAnswer::json(200, page({folder("3", "zeta")}, ""))});
        const QList<Node> nodes = runSync(api->children(QStringLiteral("f1")));
        QCOMPARE(names(nodes), (QStringList{"zeta", "Alpha", "beta"}));
        const auto& sent = server->requests();
        QCOMPARE(sent.size(), 3);
        QVERIFY(sent[0].query.isEmpty());
        QCOMPARE(sent[1].query.queryItemValue("cursor"), QStringLiteral("c-1"));
        QCOMPARE(sent[2].query.queryItemValue("cursor"), QStringLiteral("c_2"));
        // Later page requests still carry the bearer token.
        QCOMPARE(sent[2].headers.value("authorization"), QByteArray("Bearer tok"));
    }

    // A next_cursor that is null, empty text or absent ends the listing after one request, so the
    // second scripted page is never asked for.
    void pagingEnds_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::newRow("null") << page({file("1", "a")}, QJsonValue::Null);
        QTest::newRow("empty text") << page({file("1", "a")}, "");
        // This item has no kind or other members and is still counted as a node.
        QTest::newRow("missing") << QByteArray(R"({"items":[{"id":"1","name":"a"}]})");
    }
    void pagingEnds() {
        QFETCH(QByteArray, first);
        server->script(
            "GET", "/api/v1/nodes/f1/children",
            {ScriptedAnswer::json(200, first), ScriptedAnswer::json(200, page({file("2", "b")}, ""))});
        QCOMPARE(runSync(api->children(QStringLiteral("f1"))).size(), 1);
        QCOMPARE(server->requests().size(), 1);
    }

    void listingStopsAfterThePageThatCrossesTheStop() {
        // Pages of 2000: the third brings it to 6000, so the fourth is never asked for.
        int served = 0;
        // `served` is captured by reference, so each page continues the numbering and names a new
        // cursor, and the server never ends the listing itself.
        server->setHandler([&](const RecordedRequest&) {
            QJsonArray items;
            for (int i = 0; i < 2000; ++i)
                items.append(file(QString::number(served + i), QStringLiteral("n%1").arg(served + i)));
            served += 2000;
            return ScriptedAnswer::json(200, page(items, QStringLiteral("after%1").arg(served)));
        });
        const QList<Node> nodes = runSync(api->children(QStringLiteral("big")));
        QCOMPARE(nodes.size(), 6000);
        QCOMPARE(server->requests().size(), 3);
    }

    // A server that never ends the listing is stopped: a cursor seen before, or a page that
    // brings nothing but still asks for more.
    void endlessListing_data() {
        QTest::addColumn<QList<QByteArray>>("pages");
        QTest::addColumn<int>("requests");
        // The listing stops after two requests: the page's cursor c1 has already been followed.
        QTest::newRow("same cursor again") << QList<QByteArray>{page({file("1", "a")}, "c1")} << 2;
        // The third page points back to c1, so the stop comes on the third request, not the first
        // repeat of a page.
        QTest::newRow("cursors in a cycle")
            << QList<QByteArray>{page({file("1", "a")}, "c1"), page({file("2", "b")}, "c2"),
                                 page({file("3", "c")}, "c1")}
            << 3;
        // The empty second page still names a cursor. It is treated as endless even though c2 is
        // new.
        QTest::newRow("empty page with a cursor")
            << QList<QByteArray>{page({file("1", "a")}, "c1"), page({}, "c2")} << 2;
    }
    void endlessListing() {
        QFETCH(QList<QByteArray>, pages);
        QFETCH(int, requests);
        QList<ScriptedAnswer> answers;
        for (const QByteArray& body : pages)
            answers.append(ScriptedAnswer::json(200, body));
        server->script("GET", "/api/v1/nodes/f1/children", answers);
        try {
            runSync(api->children(QStringLiteral("f1")));
            QFAIL("an endless listing was taken");
        } catch (const FormatError& e) {
            QCOMPARE(e.message(),
                     QStringLiteral("The cloud kept sending more pages of this folder without new "
                                    "entries; the listing was stopped."));
        }
        QCOMPARE(server->requests().size(), requests);
    }

    // Folders come before files whatever their names, so apple and Zed lead. Within each group
    // names compare lower-cased by character code.
    void orderComparesLowerCaseByCharacterCode() {
        server->script("GET", "/api/v1/nodes/f/children",
                       ScriptedAnswer::json(200, page({file("1", "b"), file("2", "_x"), folder("3", "Zed"),
                                                       file("4", "A"), folder("5", "apple"), file("6", "Ä")},
                                                      QJsonValue::Null)));
        // '_' (0x5F) sorts before lower-case letters once names are lower-cased; 'ä' after 'z'.
        QCOMPARE(names(runSync(api->children(QStringLiteral("f")))),
                 (QStringList{"apple", "Zed", "_x", "A", "b", QString::fromUtf8("Ä")}));
    }

    // An existing folder matches regardless of case, while the file "Photos" is passed over.
    // Finding it takes one request and creates nothing.
    void ensureFolderMatchesWithoutCaseAndCreatesAsGiven() {
        server->script("GET", "/api/v1/nodes/p/children",
                       ScriptedAnswer::json(200, page({file("9", "Photos"), folder("7", "photos")}, "")));
        QCOMPARE(runSync(api->ensureFolder(QStringLiteral("p"), QStringLiteral("Photos"))).id(),
                 QStringLiteral("7"));
        QCOMPARE(server->requests().size(), 1);

        // The second call finds no Music, so it posts the name as given along with kind folder.
        server->script("POST", "/api/v1/nodes/p/children",
                       ScriptedAnswer::json(201, R"({"node":{"id":"8","name":"Music","kind":"folder"}})"));
        QCOMPARE(runSync(api->ensureFolder(QStringLiteral("p"), QStringLiteral("Music"))).id(),
                 QStringLiteral("8"));
        QCOMPARE(server->requests().last().body, QByteArray(R"({"name":"Music","kind":"folder"})"));
    }

    // A 409 on create sends ensureFolder back to list again, and it takes the "music" folder found
    // there. That makes three requests: list, create, list.
    void ensureFolderWinsTheCreationRace() {
        server->script("GET", "/api/v1/nodes/p/children",
                       {ScriptedAnswer::json(200, page({}, "")),
                        ScriptedAnswer::json(200, page({folder("5", "music")}, ""))});
        server->script("POST", "/api/v1/nodes/p/children",
                       ScriptedAnswer::json(409, R"({"title":"Exists"})", "application/problem+json"));
        QCOMPARE(runSync(api->ensureFolder(QStringLiteral("p"), QStringLiteral("Music"))).id(),
                 QStringLiteral("5"));
        QCOMPARE(server->requests().size(), 3);

        // When the second listing still lacks it, the conflict is the answer.
        server->script("GET", "/api/v1/nodes/p/children", ScriptedAnswer::json(200, page({}, "")));
        try {
            runSync(api->ensureFolder(QStringLiteral("p"), QStringLiteral("Music")));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 409);
        }
    }

    // Only a 404 gives no node; other error statuses such as 500 still throw.
    void nodeOrNull() {
        server->script("GET", "/api/v1/nodes/gone", ScriptedAnswer::json(404, R"({"title":"Not found"})"));
        server->script("GET", "/api/v1/nodes/here", ScriptedAnswer::json(200, R"({"id":"here","name":"a"})"));
        server->script("GET", "/api/v1/nodes/err", ScriptedAnswer::json(500, ""));
        QVERIFY(!runSync(api->nodeOrNull(QStringLiteral("gone"))));
        QCOMPARE(runSync(api->nodeOrNull(QStringLiteral("here")))->name(), QStringLiteral("a"));
        QVERIFY_THROWS_EXCEPTION(ApiError, runSync(api->nodeOrNull(QStringLiteral("err"))));
    }

    // Times are sent in UTC without milliseconds, taken_at before modified_at: 11:30:05.250 at
    // +02:00 becomes 09:30:05Z. When both are left out, those members are absent.
    void copyNodeMemberOrder() {
        server->script("POST", "/api/v1/nodes/n1/copy",
                       ScriptedAnswer::json(201, R"({"id":"n2","name":"x"})"));
        const QDateTime modified(QDate(2024, 5, 1), QTime(11, 30, 5, 250), QTimeZone(7200));
        const QDateTime taken(QDate(2023, 1, 2), QTime(3, 4, 5), QTimeZone(0));
        runSync(
            api->copyNode(QStringLiteral("n1"), QStringLiteral("p"), QStringLiteral("x"), modified, taken));
        QCOMPARE(
            server->requests().last().body,
            QByteArray(
                R"({"parent_id":"p","name":"x","taken_at":"2023-01-02T03:04:05Z","modified_at":"2024-05-01T09:30:05Z"})"));
        runSync(api->copyNode(QStringLiteral("n1"), QStringLiteral("p"), QStringLiteral("x")));
        QCOMPARE(server->requests().last().body, QByteArray(R"({"parent_id":"p","name":"x"})"));
    }

    // The server's order is kept, and the "more" cursor is not followed: one page only.
    void sharedWithMeKeepsTheServersOrder() {
        server->script(
            "GET", "/api/v1/shared-with-me",
            ScriptedAnswer::json(200, page({file("1", "b"), folder("2", "z"), file("3", "a")}, "more")));
        QCOMPARE(names(runSync(api->sharedWithMe())), (QStringList{"b", "z", "a"}));
        QCOMPARE(server->requests().size(), 1);
    }

    // Content and thumbnail addresses are built locally, without a request; only streamUrl asks
    // the server. It joins the returned path onto the cloud's base.
    void urls() {
        const Node node(file("ab12", "x"));
        QCOMPARE(api->contentUrl(node), server->base() + "/api/v1/content/ab12?mode=inline");
        QCOMPARE(api->thumbnailUrl(node, 320), server->base() + "/api/v1/media/ab12/thumbnail?size=320");
        server->script("GET", "/api/v1/media/ab12/playback",
                       ScriptedAnswer::json(200, R"({"stream_url":"/s/ab12/v.m3u8?t=1"})"));
        QCOMPARE(runSync(api->streamUrl(node)), server->base() + "/s/ab12/v.m3u8?t=1");
    }

    // Only a path starting with one slash and free of control characters is accepted. Anything
    // that could name another host, or is relative or empty, is refused.
    void streamAddressStaysOnTheCloud_data() {
        QTest::addColumn<QString>("streamUrl");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("path") << "/api/v1/media/ab12/stream?t=1" << true;
        QTest::newRow("user part naming another host") << "@127.0.0.2:9/steal" << false;
        QTest::newRow("scheme-relative") << "//127.0.0.2:9/steal" << false;
        QTest::newRow("absolute") << "http://127.0.0.2:9/steal" << false;
        QTest::newRow("backslash") << "/\\127.0.0.2/steal" << false;
        QTest::newRow("relative") << "stream" << false;
        QTest::newRow("control character") << "/a\r\nHost: x" << false;
        QTest::newRow("empty") << "" << false;
    }
    void streamAddressStaysOnTheCloud() {
        QFETCH(QString, streamUrl);
        QFETCH(bool, accepted);
        server->script(
            "GET", "/api/v1/media/ab12/playback",
            ScriptedAnswer::json(200, QJsonDocument(QJsonObject{{"stream_url", streamUrl}}).toJson()));
        try {
            const QString address = runSync(api->streamUrl(Node(file("ab12", "v.mp4"))));
            QVERIFY2(accepted, qPrintable(address));
            // An accepted path is appended to the base unchanged, query included.
            QCOMPARE(address, server->base() + streamUrl);
        } catch (const FormatError& e) {
            QVERIFY2(!accepted, qPrintable(e.message()));
            QCOMPARE(
                e.message(),
                QStringLiteral("The cloud sent a stream address that leads elsewhere; it was not opened."));
        }
    }

    // No call hands the token to another origin the cloud redirects to.
    void credentialsStayWithTheCloud_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("node") << "node";
        QTest::newRow("children") << "children";
        QTest::newRow("text") << "text";
        QTest::newRow("download") << "download";
    }
    // Each redirect points at the same path on another server. The call must fail with the 302 and
    // name the target in its message. Only one of the four ifs below matches a row.
    void credentialsStayWithTheCloud() {
        QFETCH(QString, call);
        ScriptedServer elsewhere;
        server->setHandler([&elsewhere](const RecordedRequest& request) {
            return ScriptedAnswer::redirect(302, (elsewhere.base() + request.path).toLatin1());
        });
        const Node node(file("n1", "a.txt"));
        try {
            if (call == QStringLiteral("node")) runSync(api->node(QStringLiteral("n1")));
            if (call == QStringLiteral("children")) runSync(api->children(QStringLiteral("n1")));
            if (call == QStringLiteral("text")) runSync(api->text(node));
            if (call == QStringLiteral("download")) runSync(api->download(node));
            QFAIL("a redirect to another origin was followed");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 302);
            QVERIFY2(e.message().contains(elsewhere.base()), qPrintable(e.message()));
        }
        // The other server never received a request, so no token reached it.
        QVERIFY(elsewhere.requests().isEmpty());
    }

    // A redirect to a path on the same cloud is followed, and the bearer token goes along.
    void downloadFollowsARedirectOnTheCloud() {
        server->script("GET", "/api/v1/content/d1", ScriptedAnswer::redirect(307, "/blobs/d1"));
        server->script("GET", "/blobs/d1", ScriptedAnswer::json(200, "bytes", "application/octet-stream"));
        ReplyPtr reply = runSync(api->download(Node(file("d1", "x.bin"))));
        // The reply may still be streaming when download returns, so the check waits while the
        // event loop runs.
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->readAll(), QByteArray("bytes"));
        QCOMPARE(server->requests().last().headers.value("authorization"), QByteArray("Bearer tok"));
    }

    // Text longer than the limit is cut to 200000 characters, and "\n…" marks the cut; text
    // exactly at the limit is not marked. Each invalid UTF-8 byte becomes one U+FFFD.
    void text_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QByteArray big(300'000, 'a');
        QTest::newRow("300 KB cut") << big << QString(200'000, QLatin1Char('a')) + QString::fromUtf8("\n…");
        QTest::newRow("exactly the limit") << QByteArray(200'000, 'b') << QString(200'000, QLatin1Char('b'));
        QTest::newRow("invalid utf-8")
            << QByteArray("ok \xff\xfe end") << QString::fromUtf8("ok \uFFFD\uFFFD end");
        QTest::newRow("utf-8") << QString::fromUtf8("naïve ✓").toUtf8() << QString::fromUtf8("naïve ✓");
    }
    void text() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        // A misleading charset must not change how the file is read.
        server->script("GET", "/api/v1/content/t1",
                       ScriptedAnswer::json(200, body, "text/plain; charset=ISO-8859-1"));
        // Text is fetched in inline mode.
        QCOMPARE(runSync(api->text(Node(file("t1", "a.txt")))), expected);
        QCOMPARE(server->requests().last().query.queryItemValue("mode"), QStringLiteral("inline"));
    }

    // A file far beyond the text limit is read only as far as the text shows it.
    void longTextIsReadOnlyAsFarAsShown() {
        // The server streams 64 MiB of 'c' after an empty body, so the cut has to happen while
        // reading.
        ScriptedAnswer huge = ScriptedAnswer::json(200, QByteArray(), "text/plain");
        huge.fill = 64 * 1024 * 1024;
        huge.fillByte = 'c';
        server->script("GET", "/api/v1/content/t1", huge);
        resetPeakMemory();
        const qint64 before = peakMemoryKb();
        QCOMPARE(runSync(api->text(Node(file("t1", "a.log")))),
                 QString(Api::textLimit, QLatin1Char('c')) + QString::fromUtf8("\n…"));
        // Less than a quarter of the fill may go out before reading stops, and peak memory may
        // grow by less than 16 MiB, counted in KB.
        QVERIFY2(server->fillSent() < 16 * 1024 * 1024, qPrintable(QString::number(server->fillSent())));
        QVERIFY(peakMemoryKb() - before < 16 * 1024);
    }

    // Compressed text could break off unnoticed, so only plain text is taken.
    void compressedTextIsRefused() {
        // The body starts with gzip's magic bytes and is labelled gzip, which must be refused even
        // though the request asked for identity.
        ScriptedAnswer gzip = ScriptedAnswer::json(200, QByteArray("\x1f\x8b\x08\x00", 4), "text/plain");
        gzip.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        server->script("GET", "/api/v1/content/t1", gzip);
        QVERIFY_THROWS_EXCEPTION(FormatError, runSync(api->text(Node(file("t1", "a.txt")))));
        QCOMPARE(server->requests().last().headers.value("accept-encoding"), QByteArray("identity"));
    }

    // A failed text read gets a fixed message, not the server's detail, while keeping the status.
    void textRefused() {
        server->script("GET", "/api/v1/content/t1",
                       ScriptedAnswer::json(404, R"({"detail":"No such file."})"));
        try {
            runSync(api->text(Node(file("t1", "a.txt"))));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), 404);
            QCOMPARE(e.message(), QStringLiteral("Could not open the file."));
        }
    }

    // The body is three read buffers plus 17 bytes. At no point may more than one buffer be
    // waiting unread, and every byte must arrive in the end.
    void downloadStreamsWithABoundedBuffer() {
        QByteArray body(3 * Api::downloadBuffer + 17, 'z');
        server->script("GET", "/api/v1/content/d1",
                       ScriptedAnswer::json(200, body, "application/octet-stream"));
        ReplyPtr reply = runSync(api->download(Node(file("d1", "big.bin"))));
        QCOMPARE(reply->readBufferSize(), Api::downloadBuffer);
        const RecordedRequest& sent = server->requests().last();
        // Downloads use mode=download, unlike text, which uses inline.
        QCOMPARE(sent.query.queryItemValue("mode"), QStringLiteral("download"));
        QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer tok"));
        qint64 received = 0;
        while (true) {
            received += reply->readAll().size();
            if (reply->isFinished() && reply->bytesAvailable() == 0) break;
            QVERIFY(reply->bytesAvailable() <= Api::downloadBuffer);
            // The last piece may come with the end and no readyRead of its own.
            QTRY_VERIFY(reply->isFinished() || reply->bytesAvailable() > 0);
        }
        // All 3 * downloadBuffer + 17 bytes arrived despite the bounded buffer.
        QCOMPARE(received, body.size());
    }

    // 403 has a message of its own, and every other status, even 206, gets "The download failed
    // (N)." The server's detail is never shown.
    void downloadRefused_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("403") << 403 << "You may not download this file.";
        QTest::newRow("500") << 500 << "The download failed (500).";
        QTest::newRow("206") << 206 << "The download failed (206).";
    }
    void downloadRefused() {
        QFETCH(int, status);
        QFETCH(QString, message);
        server->script("GET", "/api/v1/content/d1",
                       ScriptedAnswer::json(status, R"({"detail":"server words"})"));
        try {
            runSync(api->download(Node(file("d1", "x"))));
            QFAIL("no error");
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), status);
            QCOMPARE(e.message(), message);
            QVERIFY(e.code().isEmpty());
        }
    }

    // The answer is held back for 60 s, while only a wait of exactly downloadHeadLimit moves the
    // fake clock. The call must fail as a timeout without any real waiting.
    void downloadHeadLimit() {
        ScriptedAnswer slow = ScriptedAnswer::json(200, "late");
        slow.delay = std::chrono::milliseconds(60'000);
        server->script("GET", "/api/v1/content/d1", slow);
        // The advance is queued, so it runs from the event loop after the scheduling call has
        // returned rather than inside it.
        connect(&time, &FakeTimeSource::scheduled, this, [this](qint64 delay) {
            if (delay == Api::downloadHeadLimit.count())
                QMetaObject::invokeMethod(
                    this, [this] { time.advance(Api::downloadHeadLimit); }, Qt::QueuedConnection);
        });
        try {
            runSync(api->download(Node(file("d1", "x"))));
            QFAIL("no error");
        } catch (const NetworkError& e) {
            // A timed-out head surfaces as a NetworkError rather than an ApiError.
            QVERIFY(e.timedOut());
        }
    }
};

QTEST_GUILESS_MAIN(ApiNodesTest)
#include "test_api_nodes.moc"
