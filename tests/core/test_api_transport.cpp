// The REST transport against a scripted loopback server: headers, bodies, error answers,
// time limits and the address re-pick after a network failure.
#include "api/api.h"
#include "net/network.h"
#include "connect.h"
#include "fake_time.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "test_api.h"
#include "test_cloud.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace cobaltine;
using namespace cobaltine::test;

// Each test slot runs against its own connector, scripted loopback server and cloud profile, which
// init builds anew. Tests then script answers on the server, drive an Api through runSync and
// check what the server recorded.
class ApiTransportTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    // The connector runs on the fake time source. Tests set nextAddress to choose what a re-pick
    // yields and read picks to count how many re-picks happened.
    std::unique_ptr<ScriptedConnector> connector;
    std::unique_ptr<ScriptedServer> server;
    // The profile is a shared pointer handed to every Api built here, so after a request the test
    // can read profile->current to see which address a re-pick stored.
    ProfilePtr profile;

    // Each call builds a fresh Api on the shared profile and connector. With no token the client
    // is anonymous and sends no authorization header, as headersAndBody checks.
    std::unique_ptr<Api> api(std::optional<QString> token = std::nullopt) {
        return std::make_unique<Api>(profile, connector.get(), token, QStringLiteral("desktop"));
    }

private slots:
    // Qt Test calls init before every test function, so scripted answers, recorded requests and
    // the picks count never carry over from one test to the next.
    void init() {
        connector = std::make_unique<ScriptedConnector>(time);
        server = std::make_unique<ScriptedServer>();
        profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QStringLiteral("AAAA-BBBB-CCCC");
        // Only the scripted server's address is listed, so requests reach it unless a test
        // replaces the list.
        profile->addresses = {server->base()};
    }

    void baseIsCurrentElseFirstAddress() {
        profile->addresses = {QStringLiteral("http://a:1"), QStringLiteral("http://b:2")};
        QCOMPARE(api()->base(), QStringLiteral("http://a:1"));
        profile->current = QStringLiteral("http://b:2");
        QCOMPARE(api()->url(QStringLiteral("/api/v1/x?y=1")), QStringLiteral("http://b:2/api/v1/x?y=1"));
    }

    void headersAndBody() {
        server->script("POST", "/api/v1/things", ScriptedAnswer::json(200, R"({"ok":true})"));
        server->script("GET", "/api/v1/things", ScriptedAnswer::json(200, "[1]"));

        // With no token, authHeaders is empty and the recorded GET carries no authorization header
        // at all, not even an empty one.
        auto anonymous = api();
        QVERIFY(anonymous->authHeaders().isEmpty());
        runSync(anonymous->_json(QStringLiteral("GET"), QStringLiteral("/api/v1/things")));
        QVERIFY(!server->requests().last().headers.contains("authorization"));

        auto signedIn = api(QStringLiteral("tok"));
        // The members go in as zeta, then alpha. The expected body keeps that order instead of
        // sorting the keys, is compact, and holds é as UTF-8.
        const QJsonValue answer = runSync(signedIn->_json(
            QStringLiteral("POST"), QStringLiteral("/api/v1/things"),
            JsonMembers{{QStringLiteral("zeta"), 1}, {QStringLiteral("alpha"), QStringLiteral("é")}}));
        QCOMPARE(answer.toObject().value(QStringLiteral("ok")).toBool(), true);
        const RecordedRequest& sent = server->requests().last();
        QCOMPARE(sent.headers.value("authorization"), QByteArray("Bearer tok"));
        QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(sent.body, QString::fromUtf8(R"({"zeta":1,"alpha":"é"})").toUtf8());
    }

    // Each row gives the answer's status, content type and body, then the expected error message
    // and code. An empty message means the call must succeed.
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // empty: no error
        QTest::addColumn<QString>("code");
        // A 204 with no body is a success whose value is undefined.
        QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray() << ""
                                   << "";
        // When both are present, detail wins over title. The code is the part of type after its
        // last colon, so "urn:x:quota_exceeded" gives "quota_exceeded".
        QTest::newRow("402 problem")
            << 402 << QByteArray("application/problem+json")
            << QByteArray(R"({"type":"urn:x:quota_exceeded","title":"Quota","detail":"Your quota is full."})")
            << "Your quota is full."
            << "quota_exceeded";
        // With no detail, title becomes the message, and "urn:problem:conflict" gives the code
        // "conflict".
        QTest::newRow("title only") << 409 << QByteArray("application/problem+json")
                                    << QByteArray(R"({"type":"urn:problem:conflict","title":"Name taken"})")
                                    << "Name taken"
                                    << "conflict";
        // When the body gives no usable text, the message falls back to "Request failed (status)"
        // and the code stays empty.
        QTest::newRow("500 empty") << 500 << QByteArray() << QByteArray() << "Request failed (500)"
                                   << "";
        QTest::newRow("list body") << 400 << QByteArray("application/json") << QByteArray("[1,2]")
                                   << "Request failed (400)"
                                   << "";
        // A detail that is a number is ignored, as if it were missing.
        QTest::newRow("detail not text") << 403 << QByteArray("application/json")
                                         << QByteArray(R"({"detail":5})") << "Request failed (403)"
                                         << "";
        // A detail of white space only and an empty title both count as absent, so the fallback
        // message is used.
        QTest::newRow("blank detail and title")
            << 404 << QByteArray("application/json") << QByteArray(R"({"detail":" ","title":""})")
            << "Request failed (404)"
            << "";
        // A problem+json answer with no charset is read as UTF-8, so the accented letters survive.
        QTest::newRow("utf-8 problem without charset")
            << 422 << QByteArray("application/problem+json")
            << QString::fromUtf8(R"({"detail":"Dossier déjà là"})").toUtf8()
            << QString::fromUtf8("Dossier déjà là") << "";
        // A declared charset is honoured. Read as ISO-8859-1, the single byte after "caf" becomes
        // é, as this row expects.
        QTest::newRow("latin-1 charset")
            << 422 << QByteArray("application/json; charset=ISO-8859-1")
            << QByteArray("{\"detail\":\"caf\xe9\"}") << QString::fromUtf8("café") << "";
    }
    // The call must either succeed while message is empty or throw an ApiError that matches
    // status, message and code. Any other exception fails the row with its own text.
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        server->script("GET", "/api/v1/x", ScriptedAnswer::json(status, body, type));
        try {
            const QJsonValue value =
                runSync(api()->_json(QStringLiteral("GET"), QStringLiteral("/api/v1/x")));
            QVERIFY2(message.isEmpty(), "an error answer was taken as success");
            QVERIFY(value.isUndefined());
        } catch (const ApiError& e) {
            QCOMPARE(e.status(), status);
            QCOMPARE(e.message(), message);
            QCOMPARE(e.code(), code);
            // what() carries the same text as message(), encoded as UTF-8.
            QCOMPARE(QString::fromUtf8(e.what()), message);
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // Answers of every shape read as they always have, the common UTF-8 objects and arrays
    // straight from their bytes and the rest through their charset.
    void bodies_data() {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        // Each expected value is wrapped in a list, so that a bare number or string can be taken
        // out with array().first().
        QTest::addColumn<QByteArray>("value"); // JSON inside a list; empty: not readable
        const QByteArray json("application/json");
        QTest::newRow("object") << json << QByteArray(R"({"a":"café","b":[1,{"c":null}]})")
                                << QByteArray(R"([{"a":"café","b":[1,{"c":null}]}])");
        // White space around the value, including CR, LF and tab, is accepted.
        QTest::newRow("array amid white space")
            << json << QByteArray(" \r\n[1, \"€\"]\t ") << QByteArray("[[1,\"€\"]]");
        QTest::newRow("bare number") << json << QByteArray(" 5 ") << QByteArray("[5]");
        // problem+json counts as a JSON type here, just as application/json does.
        QTest::newRow("bare text") << QByteArray("application/problem+json") << QByteArray("\"x\"")
                                   << QByteArray("[\"x\"]");
        // With a JSON type, an invalid UTF-8 byte is replaced rather than making the whole answer
        // unreadable.
        QTest::newRow("invalid UTF-8 is replaced")
            << json << QByteArray("{\"a\":\"caf\xe9\"}") << QByteArray("[{\"a\":\"caf\xef\xbf\xbd\"}]");
        // With a type that is not JSON, the same byte is read as Latin-1 and becomes é.
        QTest::newRow("latin-1 when the type is not JSON")
            << QByteArray("text/plain") << QByteArray("{\"a\":\"caf\xe9\"}")
            << QByteArray("[{\"a\":\"café\"}]");
        // The parser would take the byte after the backslash as it is; read as text, it is not
        // a character.
        QTest::newRow("invalid UTF-8 escaped") << json << QByteArray("{\"a\":\"\\\xff\"}") << QByteArray();
        // A second value after the first makes the whole body unreadable, even though the first
        // one is complete.
        QTest::newRow("two values") << json << QByteArray("{}{}") << QByteArray();
        QTest::newRow("two values in a list's place") << json << QByteArray("{},{}") << QByteArray();
        QTest::newRow("cut off") << json << QByteArray("{\"a\":[1,") << QByteArray();
        // White space alone is not a value, so this is a FormatError, unlike the empty 204 answer
        // in answers.
        QTest::newRow("white space only") << json << QByteArray("  ") << QByteArray();
    }
    // A readable row needs a non-empty expected value, and an unreadable row must throw
    // FormatError with a fixed message that names the status.
    void bodies() {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, value);
        server->script("GET", "/api/v1/x", ScriptedAnswer::json(200, body, type));
        try {
            const QJsonValue read = runSync(api()->_json(QStringLiteral("GET"), QStringLiteral("/api/v1/x")));
            QVERIFY2(!value.isEmpty(), "an unreadable answer was read");
            QCOMPARE(read, QJsonDocument::fromJson(value).array().first());
        } catch (const FormatError& e) {
            QVERIFY2(value.isEmpty(), qPrintable(e.message()));
            QCOMPARE(e.message(),
                     QStringLiteral("The cloud sent an answer that could not be read (status 200)."));
        }
    }

    // At 200 and at 500 alike, an HTML body is a FormatError. The error status does not turn an
    // unreadable body into an ApiError.
    void nonJsonBodyIsAFormatErrorAtAnyStatus() {
        for (int status : {200, 500}) {
            server->script("GET", "/api/v1/x",
                           ScriptedAnswer::json(status, "<html>oops</html>", "text/html"));
            QVERIFY_THROWS_EXCEPTION(
                FormatError, runSync(api()->_json(QStringLiteral("GET"), QStringLiteral("/api/v1/x"))));
        }
    }

    // Credentials and bodies go to the cloud's own origin only; a redirect within it is followed.
    void redirects_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("sameOrigin");
        // Redirects to another origin must fail with an ApiError that carries the redirect status.
        // Same-origin redirects must be followed.
        QTest::newRow("302 elsewhere") << "GET" << 302 << false;
        QTest::newRow("307 elsewhere keeps the body") << "POST" << 307 << false;
        QTest::newRow("302 on the cloud") << "GET" << 302 << true;
        QTest::newRow("307 on the cloud") << "POST" << 307 << true;
    }
    void redirects() {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(bool, sameOrigin);
        // The second server answers any request it gets, so a leaked redirect would be recorded;
        // the check near the end requires it to have none.
        ScriptedServer elsewhere;
        elsewhere.setHandler([](const RecordedRequest&) { return ScriptedAnswer::json(200, R"({"n":2})"); });
        const QString target =
            (sameOrigin ? server->base() : elsewhere.base()) + QStringLiteral("/api/v1/moved");
        server->script(method.toLatin1(), "/api/v1/x", ScriptedAnswer::redirect(status, target.toLatin1()));
        server->script(method.toLatin1(), "/api/v1/moved", ScriptedAnswer::json(200, R"({"n":1})"));
        // Only POST carries a body. The password member shows that a 307 within the cloud resends
        // the body unchanged.
        std::optional<JsonMembers> body;
        if (method == QStringLiteral("POST"))
            body = JsonMembers{{QStringLiteral("password"), QStringLiteral("pw")}};

        auto client = api(QStringLiteral("tok"));
        try {
            const QJsonValue value = runSync(client->_json(method, QStringLiteral("/api/v1/x"), body));
            // Reaching this point for a cross-origin row means the redirect was followed, which
            // fails the row.
            QVERIFY2(sameOrigin, "followed a redirect to another origin");
            QCOMPARE(value.toObject().value(QStringLiteral("n")).toInt(), 1);
            const RecordedRequest& moved = server->requests().last();
            QCOMPARE(moved.path, QStringLiteral("/api/v1/moved"));
            QCOMPARE(moved.headers.value("authorization"), QByteArray("Bearer tok"));
            if (body) QCOMPARE(moved.body, body->toJson());
        } catch (const ApiError& e) {
            QVERIFY2(!sameOrigin, qPrintable(e.message()));
            QCOMPARE(e.status(), status);
            // The refusal message names the other server's base URL.
            QCOMPARE(e.message(),
                     QStringLiteral("The cloud tried to send this request on to %1. The app did not "
                                    "follow, so your sign-in and your data stay with your cloud.")
                         .arg(elsewhere.base()));
        }
        // This holds for every row: no request, body or credential ever reaches the other server.
        QVERIFY(elsewhere.requests().isEmpty());
        // A redirect is not a network failure, so no address is re-picked.
        QCOMPARE(connector->picks, 0);
    }

    // Answers that would exhaust memory or time end with a clear error, and memory stays bounded.
    void hostileAnswers_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        const QString tooLarge =
            QStringLiteral("The answer from 127.0.0.1 is larger than 16 MB; the app stopped reading it.");
        // GETs go through the bulk client, the rest through Qt's: both must hold.
        for (const char* method : {"GET", "POST"}) {
            // The helper adds a row named "METHOD name" and fills the method column. The caller
            // then appends kind and message.
            const auto row = [&](const char* name) -> QTestData& {
                return QTest::addRow("%s %s", method, name) << method;
            };
            row("length past the cap") << "announced" << tooLarge;
            row("endless body without a length") << "endless" << tooLarge;
            // The server sends gzip even though the request asked for identity, which the check
            // after the call confirms.
            row("compressed although asked plain")
                << "gzip"
                << "The answer from 127.0.0.1 came in an encoding the app does not read (gzip).";
            row("stops midway") << "stalls"
                                << "The cloud did not answer in time.";
        }
    }
    void hostileAnswers() {
        QFETCH(QString, method);
        QFETCH(QString, kind);
        QFETCH(QString, message);
        // The scripted body is only the start of a JSON array. For each kind, fill and fillByte
        // set what the server sends after it.
        ScriptedAnswer answer = ScriptedAnswer::json(200, "[\"");
        answer.fillByte = 'a';
        // Announcing four times the cap lets the check below prove the client stopped reading
        // before the server had sent it all.
        if (kind == QStringLiteral("announced")) answer.fill = 4 * answerCap;
        if (kind == QStringLiteral("endless")) answer.fill = -1;
        if (kind == QStringLiteral("gzip"))
            answer.headers.append({QByteArray("Content-Encoding"), QByteArray("gzip")});
        // The raw answer announces 100 bytes but sends one, so only the request time limit can end
        // it.
        if (kind == QStringLiteral("stalls")) {
            answer.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[";
            connect(server.get(), &ScriptedServer::requestReceived, this, [this] {
                // The queued call advances time from the event loop after the server's signal
                // returns, so the client's timer fires while the answer hangs.
                QMetaObject::invokeMethod(
                    this, [this] { time.advance(Api::requestLimit); }, Qt::QueuedConnection);
            });
        }
        server->script(method.toLatin1(), "/api/v1/x", answer);
        // A network failure re-picks; the cloud is still there.
        connector->nextAddress = server->base();

        // The peak is reset so that only memory used by this request counts.
        resetPeakMemory();
        const qint64 before = peakMemoryKb();
        try {
            runSync(api()->_json(method, QStringLiteral("/api/v1/x")));
            QFAIL("a hostile answer was taken");
        } catch (const Error& e) {
            QCOMPARE(e.message(), message);
        }
        // Every request asks for the identity encoding, so a gzip answer breaks what the client
        // asked for.
        QCOMPARE(server->requests().last().headers.value("accept-encoding"), QByteArray("identity"));
        // Fewer fill bytes than the announced amount were sent, so the client stopped reading
        // early.
        QVERIFY2(server->fillSent() < 4 * answerCap, qPrintable(QString::number(server->fillSent())));
        const qint64 grownKb = peakMemoryKb() - before;
        // The peak may grow by less than 64 MiB, counted as 64 × 1024 KiB, which bounds the buffer
        // near the 16 MB cap.
        QVERIFY2(grownKb < 64 * 1024, qPrintable(QStringLiteral("peak memory grew by %1 KiB").arg(grownKb)));
    }

    // The first address refuses. One re-pick yields the scripted server, the retry succeeds,
    // current is updated, and the server sees exactly one request.
    void refusedConnectionRepicksAndRetriesOnce() {
        profile->addresses = {refusingAddress(), server->base()};
        connector->nextAddress = server->base();
        server->script("GET", "/api/v1/x", ScriptedAnswer::json(200, R"({"n":1})"));
        const QJsonValue value = runSync(api()->_json(QStringLiteral("GET"), QStringLiteral("/api/v1/x")));
        QCOMPARE(value.toObject().value(QStringLiteral("n")).toInt(), 1);
        QCOMPARE(connector->picks, 1);
        QCOMPARE(profile->current, server->base());
        QCOMPARE(server->requests().size(), 1);
    }

    // No nextAddress is set, so the re-pick itself fails and its ConnectError reaches the caller
    // instead of the NetworkError.
    void failedRepickPassesItsErrorOn() {
        profile->addresses = {refusingAddress()};
        QVERIFY_THROWS_EXCEPTION(ConnectError,
                                 runSync(api()->_send(QStringLiteral("GET"), QStringLiteral("/api/v1/x"))));
        QCOMPARE(connector->picks, 1);
    }

    // The re-pick yields another refusing address. That second failure reaches the caller as a
    // NetworkError, and there is no further pick.
    void secondNetworkFailureReachesTheCaller() {
        profile->addresses = {refusingAddress()};
        connector->nextAddress = refusingAddress();
        QVERIFY_THROWS_EXCEPTION(NetworkError,
                                 runSync(api()->_send(QStringLiteral("GET"), QStringLiteral("/api/v1/x"))));
        QCOMPARE(connector->picks, 1);
    }

    // The slow server would hold the answer for ten minutes. Advancing time by requestLimit when
    // it gets the request makes it time out, and the retry after one re-pick gets n = 2 from the
    // scripted server.
    void slowAnswerTimesOutAndIsRetriedAfterARepick() {
        ScriptedServer slow;
        ScriptedAnswer never = ScriptedAnswer::json(200, "{}");
        never.delay = std::chrono::minutes(10);
        slow.script("GET", "/api/v1/x", never);
        profile->addresses = {slow.base()};
        connector->nextAddress = server->base();
        server->script("GET", "/api/v1/x", ScriptedAnswer::json(200, R"({"n":2})"));
        // Move time on once the slow server has the request.
        connect(&slow, &ScriptedServer::requestReceived, this, [this] { time.advance(Api::requestLimit); });
        const QJsonValue value = runSync(api()->_json(QStringLiteral("GET"), QStringLiteral("/api/v1/x")));
        QCOMPARE(value.toObject().value(QStringLiteral("n")).toInt(), 2);
        QCOMPARE(connector->picks, 1);
        // The fake time source records every wait it was asked for, and one of them is 20 000 ms.
        QVERIFY(time.requested().contains(milliseconds(20'000)));
    }

    // At the program's end, requests still open fail at once, GETs and the rest alike, and try no
    // other address: the work waiting on them ends instead of holding the network to the exit.
    void closingTheNetworkEndsOpenRequests_data() {
        QTest::addColumn<QString>("method");
        QTest::newRow("GET") << "GET";
        QTest::newRow("POST") << "POST";
    }
    void closingTheNetworkEndsOpenRequests() {
        QFETCH(QString, method);
        ScriptedAnswer never = ScriptedAnswer::json(200, "{}");
        never.delay = std::chrono::minutes(10);
        server->script(method.toLatin1(), "/api/v1/x", never);
        connector->nextAddress = server->base();
        auto client = api();
        // The request is started but not awaited. QTRY_COMPARE runs the event loop until the
        // server has received it.
        auto request = client->_json(method, QStringLiteral("/api/v1/x"));
        QTRY_COMPARE(server->requests().size(), 1);
        connector->network()->close();
        QVERIFY_THROWS_EXCEPTION(NetworkError, runSync(std::move(request)));
        // Closing the network ends the request with no re-pick and no second request.
        QCOMPARE(connector->picks, 0);
        QCOMPARE(server->requests().size(), 1);
    }

    void rfc3339() {
        // The offset is 7200 s, so 11:30:05.250 local time becomes 09:30:05Z. The milliseconds are
        // dropped.
        const QDateTime local(QDate(2024, 5, 1), QTime(11, 30, 5, 250), QTimeZone(7200));
        QCOMPARE(Api::_rfc3339(local), QStringLiteral("2024-05-01T09:30:05Z"));
    }

    void nodeReading() {
        // fromAnswer unwraps the "node" member. The size of 12.9 is truncated to 12.
        const Node wrapped = Node::fromAnswer(QJsonObject{
            {QStringLiteral("node"), QJsonObject{{QStringLiteral("id"), QStringLiteral("n1")},
                                                 {QStringLiteral("kind"), QStringLiteral("folder")},
                                                 {QStringLiteral("size"), 12.9}}}});
        QCOMPARE(wrapped.id(), QStringLiteral("n1"));
        QVERIFY(wrapped.isFolder());
        QCOMPARE(wrapped.size(), 12);
        // Converting these to an integer would be undefined; no file has such a size.
        QCOMPARE(Node(QJsonObject{{QStringLiteral("size"), 1e308}}).size(), 0);
        QCOMPARE(Node(QJsonObject{{QStringLiteral("size"), -1e308}}).size(), 0);
        // A node with no mime gives a null QString.
        QCOMPARE(wrapped.mime(), QString());
        // An array answer, or a "node" member that is not an object, is a FormatError.
        QVERIFY_THROWS_EXCEPTION(FormatError, Node::fromAnswer(QJsonArray{}));
        QVERIFY_THROWS_EXCEPTION(FormatError, Node::fromAnswer(QJsonObject{{QStringLiteral("node"), 3}}));

        const auto withMime = [](const char* mime) {
            return Node(QJsonObject{{QStringLiteral("mime"), QString::fromLatin1(mime)}});
        };
        // application/json counts as text, as well as text/ types.
        QVERIFY(withMime("application/json").isText());
        QVERIFY(withMime("text/plain").isText());
        QVERIFY(!withMime("application/pdf").isText());
        QVERIFY(withMime("video/mp4").isVideo() && withMime("audio/mpeg").isAudio() &&
                withMime("image/png").isImage());
    }

    void capabilities_data() {
        QTest::addColumn<QJsonValue>("capabilities");
        QTest::addColumn<bool>("canDownload");
        // Capabilities are comma-separated and matched exactly: a space after the comma is not
        // trimmed, a longer word does not match, and a missing key gives false.
        QTest::newRow("listed") << QJsonValue(QStringLiteral("preview,download")) << true;
        QTest::newRow("blank after comma") << QJsonValue(QStringLiteral("preview, download")) << false;
        QTest::newRow("prefix only") << QJsonValue(QStringLiteral("downloads")) << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false;
    }
    void capabilities() {
        QFETCH(QJsonValue, capabilities);
        QFETCH(bool, canDownload);
        QJsonObject map;
        // An undefined value is not inserted, so the map lacks the key entirely rather than
        // holding null.
        if (!capabilities.isUndefined()) map.insert(QStringLiteral("capabilities"), capabilities);
        QCOMPARE(Node(map).can(QStringLiteral("download")), canDownload);
    }
};

// The test runs without a GUI application, and the moc include is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(ApiTransportTest)
#include "test_api_transport.moc"
