// Contract tests of the dev server's node, content and media routes over real HTTP.
#include "devserver_client.h"

#include <QBuffer>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <filesystem>

using namespace cobaltine;
using namespace cobaltine::test;

// Every slot shares one dev server, started once in initTestCase with pages of two items, so files
// and folders added by earlier slots stay in ann's root for the later ones.
class TestDevServerNodes : public QObject {
    Q_OBJECT

    devserver::DevServer m_server;
    std::string m_root;

    Client ann() { return signedIn(m_server.url()); }

    // Gathers every child by following next_cursor until it is missing, not a string, or empty.
    // With pages of two and five files, that takes three requests of 2, 2 and 1 items. If any page
    // fails, the result is JSON null rather than a partial list.
    json children(Client& c, const std::string& id) {
        json all = json::array();
        std::string cursor;
        do {
            Reply r =
                c.get("/api/v1/nodes/" + id + "/children" + (cursor.empty() ? "" : "?cursor=" + cursor));
            // A failed page ends the walk at once; the pages already gathered are dropped.
            if (r.status != 200) return nullptr;
            json page = r.object();
            for (auto& item : page["items"])
                all.push_back(item);
            json next = page["next_cursor"];
            // A null cursor and an empty string both end the loop, which matches the two end
            // markers the empty-folder check accepts.
            cursor = next.is_string() ? next.get<std::string>() : "";
        } while (!cursor.empty());
        return all;
    }

private slots:
    void initTestCase() {
        devserver::Options o = testOptions();
        // A page size of two lets a folder of only five files cross several page boundaries.
        o.pageSize = 2;
        m_server.start(o);
        // The root id is fetched once so that tests can compare it with the "root" alias and place
        // files under it directly.
        m_root = m_server.rootId("ann");
    }

    void rootAndRecords() {
        Client c = ann();
        json root = c.get("/api/v1/nodes/root").object();
        QCOMPARE(root["id"].get<std::string>(), m_root);
        QCOMPARE(root["kind"].get<std::string>(), std::string("folder"));
        // "root" stands for the user's root wherever an id goes.
        QCOMPARE(c.get("/api/v1/nodes/root/children").status, 200);
        // The file is placed through the server object rather than over HTTP, so only the read
        // route is under test. "hello" is five bytes, which is the size checked below.
        std::string id = m_server.addFile(m_root, "note.txt", "hello");
        json file = c.get("/api/v1/nodes/" + id).object();
        // The failure message names whichever member is missing from the record.
        for (const char* member :
             {"id", "name", "kind", "size", "mime", "sha256", "capabilities", "modified_at", "taken_at"})
            QVERIFY2(file.contains(member), member);
        QCOMPARE(file["kind"].get<std::string>(), std::string("file"));
        QCOMPARE(file["size"].get<int>(), 5);
        QCOMPARE(file["mime"].get<std::string>(), std::string("text/plain"));
        // Capabilities come back as one comma-separated string, not as an array.
        QCOMPARE(file["capabilities"].get<std::string>(), std::string("preview,download"));
        QCOMPARE(file["sha256"].get<std::string>(),
                 std::string("2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"));
    }

    void childrenComeInPages() {
        Client c = ann();
        std::string folder = m_server.addFolder(m_root, "Paged");
        for (int i = 0; i < 5; ++i)
            m_server.addFile(folder, "f" + std::to_string(i), "x");
        Reply first = c.get("/api/v1/nodes/" + folder + "/children");
        // The first page of the five files holds only the configured two, and it must offer a
        // cursor to continue.
        QCOMPARE(first.object()["items"].size(), size_t(2));
        QVERIFY(first.object()["next_cursor"].is_string());
        json all = children(c, folder);
        QCOMPARE(all.size(), size_t(5));
        std::set<std::string> names;
        for (auto& n : all)
            names.insert(n["name"].get<std::string>());
        // Five distinct names across all pages show that no item was repeated or skipped at a page
        // boundary.
        QCOMPARE(names.size(), size_t(5));
        // A cursor the server did not issue is refused as a bad request, not treated as the start.
        QCOMPARE(c.get("/api/v1/nodes/" + folder + "/children?cursor=bogus").status, 400);
        // An empty folder is one page that ends at once.
        std::string empty = m_server.addFolder(m_root, "Empty");
        json page = c.get("/api/v1/nodes/" + empty + "/children").object();
        QVERIFY(page["items"].empty());
        // Either null or an empty string is accepted as the end marker.
        QVERIFY(page["next_cursor"].is_null() || page["next_cursor"] == "");
    }

    void createFolder() {
        Client c = ann();
        Reply made =
            c.post("/api/v1/nodes/" + m_root + "/children", {{"name", "Photos"}, {"kind", "folder"}});
        QCOMPARE(made.status, 201);
        QCOMPARE(made.object()["name"].get<std::string>(), std::string("Photos"));
        QCOMPARE(made.object()["kind"].get<std::string>(), std::string("folder"));
        // "PHOTOS" clashes with the existing "Photos", so names are compared without regard to
        // case.
        Reply again =
            c.post("/api/v1/nodes/" + m_root + "/children", {{"name", "PHOTOS"}, {"kind", "folder"}});
        QCOMPARE(again.status, 409);
        QCOMPARE(again.problemType(), std::string("urn:problem:name_conflict"));
        QCOMPARE(again.header("Content-Type"), std::string("application/problem+json"));
        // The empty name, the dot names, and names containing either slash are all refused.
        for (const char* bad : {"", ".", "..", "a/b", "a\\b"})
            QCOMPARE(
                c.post("/api/v1/nodes/" + m_root + "/children", {{"name", bad}, {"kind", "folder"}}).status,
                400);
        // A file cannot hold children, and the answer is 400 rather than 404 because the node
        // exists.
        std::string file = m_server.addFile(m_root, "plain.txt", "x");
        QCOMPARE(c.post("/api/v1/nodes/" + file + "/children", {{"name", "x"}, {"kind", "folder"}}).status,
                 400);
    }

    void copyKeepsContentAndSetsTimes() {
        Client c = ann();
        std::string src = m_server.addFile(m_root, "orig.txt", "copy me");
        std::string dest = m_server.addFolder(m_root, "Copies");
        // The copy takes its own times from the request instead of the source's times.
        Reply r = c.post("/api/v1/nodes/" + src + "/copy", {{"parent_id", dest},
                                                            {"name", "copy.txt"},
                                                            {"taken_at", "2024-05-01T09:30:05Z"},
                                                            {"modified_at", "2024-05-02T10:00:00Z"}});
        QCOMPARE(r.status, 201);
        json copy = r.object();
        QVERIFY(copy["id"] != src);
        QCOMPARE(copy["name"].get<std::string>(), std::string("copy.txt"));
        // The same hash shows the copy carries the source's bytes unchanged.
        QVERIFY(copy["sha256"] == c.get("/api/v1/nodes/" + src).object()["sha256"]);
        QCOMPARE(copy["taken_at"].get<std::string>(), std::string("2024-05-01T09:30:05Z"));
        QCOMPARE(copy["modified_at"].get<std::string>(), std::string("2024-05-02T10:00:00Z"));
        QCOMPARE(c.get("/api/v1/content/" + copy["id"].get<std::string>()).body, std::string("copy me"));
        // A second copy under the same name keeps both.
        json second =
            c.post("/api/v1/nodes/" + src + "/copy", {{"parent_id", dest}, {"name", "copy.txt"}}).object();
        // The number is put before the extension, so "copy.txt" becomes "copy (1).txt".
        QCOMPARE(second["name"].get<std::string>(), std::string("copy (1).txt"));
        // An unknown target folder gives 404.
        QCOMPARE(c.post("/api/v1/nodes/" + src + "/copy", {{"parent_id", "nope"}, {"name", "x"}}).status,
                 404);
        // A time that is not in the timestamp form is refused, even with a valid parent.
        QCOMPARE(
            c.post("/api/v1/nodes/" + src + "/copy", {{"parent_id", dest}, {"taken_at", "yesterday"}}).status,
            400);
    }

    void usersSeeOnlyTheirOwnAndSharedNodes() {
        // Bob signs in by hand as a second user on the same server.
        Client bob(m_server.url());
        bob.signIn("bob", "hunter2");
        std::string secret = m_server.addFile(m_root, "diary.txt", "private");
        // Another user's node answers 404, not 403, so its existence is not revealed.
        QCOMPARE(bob.get("/api/v1/nodes/" + secret).status, 404);
        QCOMPARE(bob.get("/api/v1/content/" + secret).status, 404);
        QCOMPARE(
            bob.post("/api/v1/nodes/" + m_root + "/children", {{"name", "x"}, {"kind", "folder"}}).status,
            404);
        // Nothing of ann's is shared with bob.
        QVERIFY(bob.get("/api/v1/shared-with-me").object()["items"].empty());
    }

    void sharedWithMe() {
        // A separate server in demo mode provides the shared data without changing the shared
        // server.
        devserver::DevServer demo;
        devserver::Options o = testOptions();
        o.demo = true;
        demo.start(o);
        Client c(demo.url());
        c.signIn("ann", "secret");
        json items = c.get("/api/v1/shared-with-me").object()["items"];
        // The demo shares exactly one item with ann, and that item is used as a folder below.
        QCOMPARE(items.size(), size_t(1));
        std::string folder = items[0]["id"];
        json inside = children(c, folder);
        QVERIFY(!inside.empty());
        for (auto& n : inside)
            if (n["kind"] == "file")
                QCOMPARE(c.get("/api/v1/content/" + n["id"].get<std::string>()).status, 200);
        // Shared for reading: nothing can be added to it.
        QCOMPARE(c.post("/api/v1/nodes/" + folder + "/children", {{"name", "x"}, {"kind", "folder"}}).status,
                 403);
        // The demo holds every kind of file the viewer opens.
        std::set<std::string> mimes;
        // std::function lets the lambda call itself as it descends into subfolders, collecting the
        // mime type of every file.
        std::function<void(const std::string&)> walk = [&](const std::string& id) {
            for (auto& n : children(c, id)) {
                if (n["kind"] == "folder")
                    walk(n["id"]);
                else
                    mimes.insert(n["mime"]);
            }
        };
        // The walk starts at ann's own root on the demo server, not at the shared folder.
        walk(demo.rootId("ann"));
        for (const char* mime :
             {"image/jpeg", "text/plain", "application/json", "application/pdf", "audio/wav"})
            QVERIFY2(mimes.count(mime), mime);
        // The clip is made with GStreamer's command-line tool, which the bootstrap installs.
        if (!QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0")).isEmpty())
            QVERIFY(mimes.count("video/webm"));
    }

    void contentWithRanges_data() {
        QTest::addColumn<QString>("range");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("contentRange");
        QTest::newRow("none") << "" << 200 << "0123456789"
                              << "";
        QTest::newRow("closed") << "bytes=2-4" << 206 << "234"
                                << "bytes 2-4/10";
        QTest::newRow("open end") << "bytes=7-" << 206 << "789"
                                  << "bytes 7-9/10";
        QTest::newRow("suffix") << "bytes=-2" << 206 << "89"
                                << "bytes 8-9/10";
        QTest::newRow("past the end") << "bytes=5-99" << 206 << "56789"
                                      << "bytes 5-9/10";
        QTest::newRow("outside") << "bytes=10-" << 416 << ""
                                 << "bytes */10";
    }
    void contentWithRanges() {
        QFETCH(QString, range);
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, contentRange);
        // The variable is static, so the file is added only once and every data row reads the same
        // node.
        static std::string id =
            m_server.addFile(m_root, "digits.bin", "0123456789", "application/octet-stream");
        Client c = ann();
        httplib::Headers headers;
        // The "none" row sends no Range header at all and expects the whole body with no
        // Content-Range.
        if (!range.isEmpty()) headers.emplace("Range", range.toStdString());
        Reply r = c.get("/api/v1/content/" + id + "?mode=inline", headers);
        QCOMPARE(r.status, status);
        QCOMPARE(r.header("Content-Range"), contentRange.toStdString());
        // A 416 answer has no body to check.
        if (status == 416) return;
        QCOMPARE(r.body, body.toStdString());
        // Content-Length is the length of the slice, for example 3 for "234", and not the length
        // of the file.
        QCOMPARE(r.header("Content-Length"), std::to_string(body.size()));
        QCOMPARE(r.header("Content-Type"), std::string("application/octet-stream"));
        QVERIFY(!r.header("ETag").empty());
        QVERIFY(!r.header("Last-Modified").empty());
    }

    void staleIfRangeGetsTheWholeFile() {
        std::string id = m_server.addFile(m_root, "ifrange.bin", "abcdef");
        Client c = ann();
        // "\"other\"" is an entity tag that does not match the file's ETag. By the HTTP range
        // rules, the server ignores the range and sends the full body.
        Reply r = c.get("/api/v1/content/" + id, {{"Range", "bytes=1-2"}, {"If-Range", "\"other\""}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, std::string("abcdef"));
    }

    void downloadNeedsTheCapability() {
        std::string id = m_server.addFile(m_root, "locked.txt", "no");
        Client c = ann();
        QCOMPARE(c.get("/api/v1/content/" + id + "?mode=download").status, 200);
        // Setting the capability to "preview" alone removes download; inline viewing stays
        // allowed.
        m_server.setCapabilities(id, "preview");
        QCOMPARE(c.get("/api/v1/nodes/" + id).object()["capabilities"].get<std::string>(),
                 std::string("preview"));
        Reply r = c.get("/api/v1/content/" + id + "?mode=download");
        QCOMPARE(r.status, 403);
        QCOMPARE(r.header("Content-Type"), std::string("application/problem+json"));
        QCOMPARE(c.get("/api/v1/content/" + id + "?mode=inline").status, 200);
        // An unknown mode is refused, and so is asking for the content of a folder.
        QCOMPARE(c.get("/api/v1/content/" + id + "?mode=sideways").status, 400);
        QCOMPARE(c.get("/api/v1/content/" + m_root).status, 400);
    }

    void thumbnails() {
        // A 400×200 image at size=100 gives a 100×50 thumbnail: the longer side is scaled to 100
        // and the aspect ratio is kept.
        QImage picture(400, 200, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        std::string image = m_server.addFile(m_root, "wide.png", png.toStdString());
        std::string text = m_server.addFile(m_root, "words.txt", "words");
        // These bytes are not a real video, yet the thumbnail route still answers 200 for this
        // file.
        std::string video = m_server.addFile(m_root, "clip.webm", "not really a video");
        Client c = ann();
        Reply r = c.get("/api/v1/media/" + image + "/thumbnail?size=100");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.header("Content-Type"), std::string("image/jpeg"));
        QImage thumb = QImage::fromData(QByteArray::fromStdString(r.body));
        QCOMPARE(thumb.size(), QSize(100, 50));
        QCOMPARE(c.get("/api/v1/media/" + video + "/thumbnail?size=100").status, 200);
        // Text files and folders have no thumbnail and answer 404; a size of zero is a bad
        // request.
        QCOMPARE(c.get("/api/v1/media/" + text + "/thumbnail?size=100").status, 404);
        QCOMPARE(c.get("/api/v1/media/" + m_root + "/thumbnail?size=100").status, 404);
        QCOMPARE(c.get("/api/v1/media/" + image + "/thumbnail?size=0").status, 400);
    }

    void playbackStreamHonoursRanges() {
        // The body is sixteen bytes: "RIFF" at 0–3, "...." at 4–7, "WAVE" at 8–11 and "fmt " at
        // 12–15. The range below therefore picks out "WAVE".
        std::string song = m_server.addFile(m_root, "song.wav", "RIFF....WAVEfmt ");
        std::string text = m_server.addFile(m_root, "lyrics.txt", "la la");
        Client c = ann();
        Reply r = c.get("/api/v1/media/" + song + "/playback");
        QCOMPARE(r.status, 200);
        std::string url = r.object()["stream_url"];
        // The stream URL must start with "/", so it is a path on the same server that the client
        // can fetch directly.
        QVERIFY(url.rfind("/", 0) == 0);
        Reply part = c.get(url, {{"Range", "bytes=8-11"}});
        QCOMPARE(part.status, 206);
        QCOMPARE(part.body, std::string("WAVE"));
        QCOMPARE(part.header("Content-Range"), std::string("bytes 8-11/16"));
        QCOMPARE(part.header("Content-Type"), std::string("audio/wav"));
        Client stranger(m_server.url());
        // A client that is not signed in gets 401, so the stream URL alone does not grant access.
        QCOMPARE(stranger.get(url).status, 401);
        // A text file has no playback and answers 404.
        QCOMPARE(c.get("/api/v1/media/" + text + "/playback").status, 404);
    }

    void idsNeverReachTheFileSystem_data() {
        QTest::addColumn<QString>("path");
        // Each path tries to reach a file outside the id space through dot segments,
        // percent-encoded slashes or an id the server never issued. Every route must answer 404.
        QTest::newRow("dots") << "/api/v1/content/..%2F..%2Fetc%2Fpasswd";
        QTest::newRow("dot segment") << "/api/v1/content/../state.json";
        QTest::newRow("unknown") << "/api/v1/content/AAAAAAAAAAAAAAAAAAAAAA";
        QTest::newRow("upload") << "/api/v1/uploads/..%2F..%2Fstate.json";
        QTest::newRow("thumbnail") << "/api/v1/media/%2E%2E/thumbnail?size=64";
        QTest::newRow("node") << "/api/v1/nodes/..%2Fidentity.key";
    }
    void idsNeverReachTheFileSystem() {
        QFETCH(QString, path);
        Client c = ann();
        Reply r = c.get(path.toStdString());
        QCOMPARE(r.status, 404);
        // "root:" begins the system password file, so its absence shows that no file outside the
        // store was sent back.
        QVERIFY(r.body.find("root:") == std::string::npos);
    }

    void unknownRoutesAndMalformedJson() {
        Client c = ann();
        // Unknown routes also answer with a problem document carrying status, title and detail.
        Reply r = c.get("/api/v1/no/such/route");
        QCOMPARE(r.status, 404);
        QCOMPARE(r.header("Content-Type"), std::string("application/problem+json"));
        json p = r.object();
        QCOMPARE(p["status"].get<int>(), 404);
        QVERIFY(p.contains("title") && p.contains("detail"));
        // "{name:" is not valid JSON, and it is reported with its own problem type rather than a
        // generic 400.
        Reply bad = c.postRaw("/api/v1/nodes/" + m_root + "/children", "{name:", "application/json");
        QCOMPARE(bad.status, 400);
        QCOMPARE(bad.problemType(), std::string("urn:problem:malformed_json"));
    }
};

// The test runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDevServerNodes)
#include "test_devserver_nodes.moc"
