// Contract tests of the dev server's uploads, hash and space queries, and of its persistence.
#include "devserver_client.h"

#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <openssl/evp.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {
// Computes SHA-256 with OpenSSL's one-shot EVP call and returns the 32 bytes as 64 lowercase hex
// characters. Expected hashes are taken from here and never from the server.
std::string hashOf(const std::string& bytes) {
    // The server is the oracle here only for what it stores; hashes come from the test's side.
    unsigned char out[32];
    unsigned int len = 0;
    // The digest length is written to len but not used, since SHA-256 always yields 32 bytes.
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned char ch : out) {
        // Each byte becomes two characters: the high nibble first, then the low nibble.
        hex += "0123456789abcdef"[ch >> 4];
        hex += "0123456789abcdef"[ch & 15];
    }
    return hex;
}

// Bytes that differ at every 4 KiB boundary, so that a piece lost, doubled or out of order shows.
std::string patterned(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131) ^ (i >> 12));
    return bytes;
}

// Builds the raw bytes of one HTTP/1.1 PUT with a bearer token and an exact Content-Length.
// Several of these can be written back to back on one socket, since HTTP/1.1 keeps the connection
// open by default.
QByteArray chunkRequest(const std::string& token, const std::string& path, const std::string& body) {
    return QByteArray::fromStdString(
        "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

// Counts only the regular files directly under the blobs folder, without descending into
// subfolders. std::filesystem throws if the folder does not exist.
size_t blobCount(const std::string& dataDir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dataDir + "/blobs"))
        n += e.is_regular_file();
    return n;
}
} // namespace

// The slots share one server with the default test options, so uploads made by earlier slots stay
// in ann's root.
class TestDevServerUploads : public QObject {
    Q_OBJECT

    devserver::DevServer m_server;
    std::string m_root;

    Client ann() { return signedIn(m_server.url()); }
    quint16 port() const { return quint16(std::stoi(m_server.url().substr(m_server.url().rfind(':') + 1))); }

    // Opens an upload session in ann's root with 4-byte chunks. The keys in extra replace these
    // defaults through update. Any answer other than 201 gives JSON null, so a bad opening shows
    // up as a missing id.
    json open(Client& c, const std::string& name, const std::string& bytes, json extra = json::object()) {
        json body = {{"parent_id", m_root}, {"name", name}, {"size", bytes.size()}, {"chunk_size", 4}};
        body.update(extra);
        Reply r = c.post("/api/v1/uploads", body);
        return r.status == 201 ? r.object() : json();
    }

private slots:
    void initTestCase() {
        m_server.start(testOptions());
        m_root = m_server.rootId("ann");
    }

    void chunkedUploadInAnyOrder() {
        Client c = ann();
        const std::string bytes = "0123456789";
        // Ten bytes in 4-byte chunks gives three chunks of 4, 4 and 2 bytes.
        json s = open(c, "ten.bin", bytes, {{"sha256", hashOf(bytes)}, {"taken_at", "2024-05-01T09:30:05Z"}});
        QCOMPARE(s["state"].get<std::string>(), std::string("open"));
        QCOMPARE(s["chunk_size"].get<int>(), 4);
        QCOMPARE(s["chunk_count"].get<int>(), 3);
        QVERIFY(s["received_chunks"].empty());
        std::string id = s["id"];
        std::string base = "/api/v1/uploads/" + id;
        // The server's count of stored chunks is taken first, so only this test's chunks are
        // counted.
        const int storedBefore = m_server.chunksStored();
        // The short last chunk is sent first, which shows that chunks need not arrive in order.
        QCOMPARE(c.put(base + "/chunks/2", "89").status, 200);
        QCOMPARE(c.put(base + "/chunks/0", "0123").status, 200);
        // A chunk sent again is stored again, and still counts once toward the file.
        QCOMPARE(c.put(base + "/chunks/0", "0123").status, 200);
        // All three PUTs were stored, including the repeat of chunk 0.
        QCOMPARE(m_server.chunksStored() - storedBefore, 3);
        json status = c.get(base).object();
        // Chunk 0 is listed once despite being sent twice, and the bytes received are 4 + 2 = 6.
        QVERIFY(status["received_chunks"] == json({0, 2}));
        QCOMPARE(status["received_bytes"].get<int>(), 6);

        // Completing while chunk 1 is still missing is refused.
        Reply early = c.post(base + "/complete", nullptr);
        QCOMPARE(early.status, 400);

        QCOMPARE(c.put(base + "/chunks/1", "4567").status, 200);
        Reply done = c.post(base + "/complete", nullptr);
        QCOMPARE(done.status, 200);
        json node = done.object();
        QCOMPARE(node["name"].get<std::string>(), std::string("ten.bin"));
        QCOMPARE(node["size"].get<int>(), 10);
        QCOMPARE(node["sha256"].get<std::string>(), hashOf(bytes));
        QCOMPARE(node["taken_at"].get<std::string>(), std::string("2024-05-01T09:30:05Z"));
        QCOMPARE(c.get("/api/v1/content/" + node["id"].get<std::string>()).body, bytes);
        // Completing again answers the same file rather than a second one.
        QVERIFY(c.post(base + "/complete", nullptr).object()["id"] == node["id"]);
    }

    // Each row opens a new ten-byte upload in 4-byte chunks. Chunk 0 must be exactly 4 bytes and
    // chunk 2 exactly the remaining 2 bytes. Index 3 is past the three chunks.
    void chunkChecks_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status");
        QTest::newRow("short") << 0 << QByteArray("012") << 400;
        QTest::newRow("long") << 0 << QByteArray("01234") << 400;
        QTest::newRow("last, exact") << 2 << QByteArray("89") << 200;
        QTest::newRow("last, full size") << 2 << QByteArray("89ab") << 400;
        QTest::newRow("index past the end") << 3 << QByteArray("0123") << 400;
    }
    void chunkChecks() {
        QFETCH(int, index);
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        Client c = ann();
        // A fresh session for each row keeps chunks from earlier rows out of received_chunks.
        std::string id = open(c, "checked.bin", "0123456789")["id"];
        const int storedBefore = m_server.chunksStored();
        Reply r = c.put("/api/v1/uploads/" + id + "/chunks/" + std::to_string(index), bytes.toStdString());
        QCOMPARE(r.status, status);
        // A refused chunk must not be stored at all, not even briefly.
        QCOMPARE(m_server.chunksStored() - storedBefore, status == 200 ? 1 : 0);
        if (status == 400) {
            QCOMPARE(r.header("Content-Type"), std::string("application/problem+json"));
            QVERIFY(!r.object()["detail"].get<std::string>().empty());
            QVERIFY(c.get("/api/v1/uploads/" + id).object()["received_chunks"].empty());
        }
        // The connection stays usable after a refused chunk.
        QCOMPARE(c.get("/api/v1/uploads/" + id).status, 200);
    }

    // Chunks of megabytes are read in large blocks off a plain socket and through the HTTP library
    // over TLS; either way every byte arrives, in order.
    void largeChunksArriveWhole_data() {
        QTest::addColumn<bool>("tls");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }
    void largeChunksArriveWhole() {
        QFETCH(bool, tls);
        // The temporary folder holds the certificate files and is removed when it goes out of
        // scope.
        QTemporaryDir dir;
        devserver::DevServer secure;
        // The plain run reuses the shared server; the TLS run starts its own.
        devserver::DevServer* server = &m_server;
        if (tls) {
            auto [cert, key] = writeSelfSignedCertificate(dir.path().toStdString());
            QVERIFY(!cert.empty());
            devserver::Options o = testOptions();
            // Port 0 lets the system pick a free port.
            o.listen = {"https://127.0.0.1:0"};
            o.tlsCert = cert;
            o.tlsKey = key;
            secure.start(o);
            server = &secure;
        }
        Client c(server->url());
        // The certificate is self-signed, so the client must not check it against a trusted
        // authority.
        if (tls) c.acceptAnyCertificate();
        // A sign-in that returns an empty token means the sign-in failed.
        QVERIFY(!c.signIn("ann", "secret").empty());
        // 3 MiB + 7 = 3145735 bytes. The +7 keeps each chunk boundary away from any power-of-two
        // offset.
        const int64_t chunk = (3 << 20) + 7;
        // 2·3145735 + 12345 = 6303815 bytes, which gives two full chunks and a last chunk of 12345
        // bytes.
        const std::string bytes = patterned(size_t(2 * chunk + 12345));
        Reply done = uploadFile(c, server->rootId("ann"), "large.bin", bytes, json::object(), chunk);
        QCOMPARE(done.status, 200);
        // Comparing every byte of the download with the patterned source catches any lost, doubled
        // or reordered block.
        QVERIFY(c.get("/api/v1/content/" + done.object()["id"].get<std::string>()).body == bytes);
    }

    // Requests sent back to back on one connection: each chunk's body must be read to its end and
    // no further, or the next request would be lost or garbled.
    void chunksBackToBackOnOneConnection() {
        Client c = ann();
        // 2 MiB chunks over a 4 MiB file give exactly two full chunks.
        const int64_t chunk = 2 << 20;
        const std::string bytes = patterned(size_t(2 * chunk));
        // The chunk_size given here replaces the default of 4 bytes that open() would use.
        const std::string id = open(c, "back to back.bin", bytes, {{"chunk_size", chunk}})["id"];
        const std::string base = "/api/v1/uploads/" + id;
        // Two chunk PUTs and a status GET go out in a single write. The server has to find where
        // each request ends from its Content-Length alone.
        QByteArray requests = chunkRequest(c.token, base + "/chunks/0", bytes.substr(0, size_t(chunk))) +
                              chunkRequest(c.token, base + "/chunks/1", bytes.substr(size_t(chunk))) +
                              QByteArray::fromStdString("GET " + base +
                                                        " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                                        "Authorization: Bearer " +
                                                        c.token + "\r\n\r\n");
        // A raw socket is used instead of the Client so that all three requests arrive together on
        // one connection.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        socket.write(requests);
        QByteArray answers;
        // Reads accumulate for up to ten seconds, until three 200 status lines are seen: two for
        // the chunks and one for the GET.
        QTRY_VERIFY_WITH_TIMEOUT((answers += socket.readAll()).count("HTTP/1.1 200 OK\r\n") == 3, 10000);
        QVERIFY(c.get(base).object()["received_chunks"] == json({0, 1}));
        QCOMPARE(c.post(base + "/complete", nullptr).status, 200);
        // The file's id comes from the server's own lookup, because completing the upload over
        // HTTP only returned a status here.
        QVERIFY(c.get("/api/v1/content/" + m_server.findPath("ann", "back to back.bin")->id).body == bytes);
    }

    // A client that goes away halfway through a chunk: nothing is stored and the server lets go of
    // the request.
    void clientGoneHalfwayThroughAChunk() {
        Client c = ann();
        const int64_t chunk = 4 << 20;
        const std::string id = open(c, "gone.bin", patterned(size_t(chunk)), {{"chunk_size", chunk}})["id"];
        const int storedBefore = m_server.chunksStored();
        QByteArray request =
            chunkRequest(c.token, "/api/v1/uploads/" + id + "/chunks/0", patterned(size_t(chunk)));
        // Dropping half a chunk, 2 MiB, from the end sends the headers and only half the body.
        request.chop(chunk / 2);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port());
        socket.write(request);
        // The test waits until the server is working on the request, so the abort lands in the
        // middle of the body and not before it.
        QTRY_COMPARE(m_server.requestsInProgress(), 1);
        socket.abort();
        // Once the socket is aborted, the server must drop the request instead of waiting for the
        // rest.
        QTRY_COMPARE(m_server.requestsInProgress(), 0);
        // A partly received chunk is never stored or counted.
        QCOMPARE(m_server.chunksStored(), storedBefore);
        QVERIFY(c.get("/api/v1/uploads/" + id).object()["received_chunks"].empty());
    }

    void emptyFileHasNoChunks() {
        Client c = ann();
        // A size of zero gives zero chunks, so the upload can be completed at once without any
        // PUT.
        json s = open(c, "empty.txt", "");
        QCOMPARE(s["chunk_count"].get<int>(), 0);
        Reply done = c.post("/api/v1/uploads/" + s["id"].get<std::string>() + "/complete", nullptr);
        QCOMPARE(done.status, 200);
        QCOMPARE(done.object()["size"].get<int>(), 0);
    }

    void hashMismatch() {
        Client c = ann();
        // The declared hash is of different bytes, so completing fails with the hash_mismatch
        // problem and no node is created.
        Reply r = uploadFile(c, m_root, "bad.bin", "abcdef", {{"sha256", hashOf("abcdeg")}});
        QCOMPARE(r.status, 400);
        QCOMPARE(r.problemType(), std::string("urn:problem:hash_mismatch"));
        QVERIFY(!m_server.findPath("ann", "bad.bin"));
    }

    void nameConflictKeepsBothOrReplaces() {
        Client c = ann();
        json first = uploadFile(c, m_root, "Same.txt", "one").object();
        // "same.txt" clashes with "Same.txt" without regard to case. The new file keeps the
        // requested spelling and gets a numbered name.
        json second = uploadFile(c, m_root, "same.txt", "two").object();
        QCOMPARE(second["name"].get<std::string>(), std::string("same (1).txt"));
        QVERIFY(second["id"] != first["id"]);

        // With replace set, the clash resolves to the first file: its id is kept and its content
        // becomes the five bytes "three".
        json replaced = uploadFile(c, m_root, "same.txt", "three", {{"replace", true}}).object();
        QVERIFY(replaced["id"] == first["id"]);
        QCOMPARE(replaced["size"].get<int>(), 5);
        QCOMPARE(c.get("/api/v1/content/" + first["id"].get<std::string>()).body, std::string("three"));
    }

    void contentIsStoredOnce() {
        Client c = ann();
        const std::string bytes = "stored once, whatever the number of copies";
        QCOMPARE(uploadFile(c, m_root, "a.txt", bytes).status, 200);
        size_t blobs = blobCount(m_server.dataDir());
        QCOMPARE(uploadFile(c, m_root, "b.txt", bytes).status, 200);
        // The second upload of identical bytes adds no new blob file.
        QCOMPARE(blobCount(m_server.dataDir()), blobs);
        // The stored blob can be found by its hash.
        QVERIFY(!m_server.contentPath(hashOf(bytes)).empty());
    }

    void badSessionsAndOpenings_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        // Rows without a parent_id are given ann's root in badSessionsAndOpenings, so only the
        // listed field is at fault.
        QTest::newRow("no size") << R"({"name": "x"})" << 400;
        QTest::newRow("negative size") << R"({"name": "x", "size": -1})" << 400;
        QTest::newRow("bad name") << R"({"name": "../x", "size": 1})" << 400;
        QTest::newRow("bad hash") << R"({"name": "x", "size": 1, "sha256": "zz"})" << 400;
        QTest::newRow("bad time") << R"({"name": "x", "size": 1, "modified_at": "today"})" << 400;
        QTest::newRow("unknown folder") << R"({"name": "x", "size": 1, "parent_id": "nope"})" << 404;
    }
    void badSessionsAndOpenings() {
        QFETCH(QString, body);
        QFETCH(int, status);
        Client c = ann();
        json b = json::parse(body.toStdString());
        if (!b.contains("parent_id")) b["parent_id"] = m_root;
        QCOMPARE(c.post("/api/v1/uploads", b).status, status);
    }

    void unknownExpiredAndForgottenSessions() {
        Client c = ann();
        // An id that names no session gives 404 both for status and for chunks.
        QCOMPARE(c.get("/api/v1/uploads/AAAAAAAAAAAAAAAAAAAAAA").status, 404);
        QCOMPARE(c.put("/api/v1/uploads/AAAAAAAAAAAAAAAAAAAAAA/chunks/0", "x").status, 404);

        std::string id = open(c, "x.bin", "01234567")["id"];
        QCOMPARE(c.put("/api/v1/uploads/" + id + "/chunks/0", "0123").status, 200);
        // Dropping the stored chunks on the server empties the session's list, and its byte count
        // returns to zero.
        QVERIFY(m_server.forgetChunks(id));
        json s = c.get("/api/v1/uploads/" + id).object();
        QVERIFY(s["received_chunks"].empty());
        QCOMPARE(s["received_bytes"].get<int>(), 0);

        // Once expired, the session answers 404 for status, for chunks and for completion.
        QVERIFY(m_server.expireUpload(id));
        QCOMPARE(c.get("/api/v1/uploads/" + id).status, 404);
        QCOMPARE(c.put("/api/v1/uploads/" + id + "/chunks/0", "0123").status, 404);
        QCOMPARE(c.post("/api/v1/uploads/" + id + "/complete", nullptr).status, 404);

        // Another user's session is as unknown as a missing one.
        std::string mine = open(c, "y.bin", "0123")["id"];
        Client bob(m_server.url());
        bob.signIn("bob", "hunter2");
        // Bob cannot see ann's session, and it answers 404 just as a missing one would.
        QCOMPARE(bob.get("/api/v1/uploads/" + mine).status, 404);
    }

    void hashQueries() {
        Client c = ann();
        json node = uploadFile(c, m_root, "known.txt", "known content").object();
        std::string known = hashOf("known content"), unknown = hashOf("never uploaded");
        // Only the hash of uploaded content is reported as present, and nodes maps that hash to
        // the id of the node holding it.
        Reply r = c.post("/api/v1/me/hashes", {{"sha256", {known, unknown}}});
        QCOMPARE(r.status, 200);
        QVERIFY(r.object()["present"] == json({known}));
        QVERIFY(r.object()["nodes"][known] == node["id"]);
        // Another user's content is not "present" for this one.
        Client bob(m_server.url());
        bob.signIn("bob", "hunter2");
        QVERIFY(bob.post("/api/v1/me/hashes", {{"sha256", {known}}}).object()["present"].empty());

        json many = json::array();
        // 500 hashes are accepted; the 501st added below makes the request too large.
        for (int i = 0; i < 500; ++i)
            many.push_back(hashOf(std::to_string(i)));
        QCOMPARE(c.post("/api/v1/me/hashes", {{"sha256", many}}).status, 200);
        many.push_back(unknown);
        QCOMPARE(c.post("/api/v1/me/hashes", {{"sha256", many}}).status, 400);
        // sha256 must be an array; a single string is refused.
        QCOMPARE(c.post("/api/v1/me/hashes", {{"sha256", "abc"}}).status, 400);
    }

    void quotaAndStorage() {
        devserver::DevServer small;
        devserver::Options o = testOptions();
        // Each user has a quota of 20 bytes, and the server as a whole has 30 bytes of storage.
        o.quota = 20;
        o.storage = 30;
        small.start(o);
        std::string root = small.rootId("ann");
        Client c(small.url());
        c.signIn("ann", "secret");

        // Before any upload, 15 bytes fit, with the whole quota of 20 and the whole storage of 30
        // free.
        json space = c.post("/api/v1/me/space-check", {{"bytes", 15}}).object();
        QCOMPARE(space["fits"].get<bool>(), true);
        QCOMPARE(space["quota_free"].get<int>(), 20);
        QCOMPARE(space["storage_free"].get<int>(), 30);
        // 21 bytes exceed the 20-byte quota.
        QCOMPARE(c.post("/api/v1/me/space-check", {{"bytes", 21}}).object()["fits"].get<bool>(), false);
        QCOMPARE(c.post("/api/v1/me/space-check", {{"bytes", "many"}}).status, 400);

        QCOMPARE(uploadFile(c, root, "fifteen.bin", std::string(15, 'a')).status, 200);
        // 20 − 15 = 5 bytes of quota remain; asking about 0 bytes serves only to read that figure.
        QCOMPARE(c.post("/api/v1/me/space-check", {{"bytes", 0}}).object()["quota_free"].get<int>(), 5);
        // Six bytes exceed the five left, so the opening itself is refused with 402 before any
        // chunk is sent.
        Reply over = c.post("/api/v1/uploads",
                            {{"parent_id", root}, {"name", "six.bin"}, {"size", 6}, {"chunk_size", 4}});
        QCOMPARE(over.status, 402);
        QCOMPARE(over.problemType(), std::string("urn:problem:quota_exceeded"));

        // Bob has his own quota, but the disk is shared.
        Client bob(small.url());
        bob.signIn("bob", "hunter2");
        // Sixteen bytes are within bob's own quota of 20. The shared storage has only 30 − 15 = 15
        // bytes left, so the answer is 507.
        Reply full = bob.post(
            "/api/v1/uploads",
            {{"parent_id", small.rootId("bob")}, {"name", "big.bin"}, {"size", 16}, {"chunk_size", 4}});
        QCOMPARE(full.status, 507);
        QCOMPARE(full.problemType(), std::string("urn:problem:storage_full"));

        devserver::DevServer unlimited;
        unlimited.start(testOptions());
        Client u(unlimited.url());
        u.signIn("ann", "secret");
        json free = u.post("/api/v1/me/space-check", {{"bytes", 1}}).object();
        // Without a configured quota, quota_free is −1, while storage_free reports a real positive
        // figure.
        QCOMPARE(free["quota_free"].get<int>(), -1);
        QVERIFY(free["storage_free"].get<int64_t>() > 0);
    }

    void serverChunkSizeWins() {
        devserver::DevServer fixed;
        devserver::Options o = testOptions();
        // The server's 3-byte chunks replace the client's request for 8388608; seven bytes then
        // need ⌈7/3⌉ = 3 chunks.
        o.chunkSize = 3;
        fixed.start(o);
        Client c(fixed.url());
        c.signIn("ann", "secret");
        json s =
            c.post("/api/v1/uploads",
                   {{"parent_id", fixed.rootId("ann")}, {"name", "x"}, {"size", 7}, {"chunk_size", 8388608}})
                .object();
        QCOMPARE(s["chunk_size"].get<int>(), 3);
        QCOMPARE(s["chunk_count"].get<int>(), 3);
    }

    void restartKeepsEverything() {
        QTemporaryDir dir;
        devserver::Options o = testOptions();
        // Both servers use the same data folder, so the second reads what the first wrote.
        o.dataDir = dir.path().toStdString();
        std::string key, token, fileId, sessionId;
        {
            // The first server goes out of scope before the second starts on the same folder.
            devserver::DevServer first;
            first.start(o);
            key = first.cloudKey();
            Client c(first.url());
            token = c.signIn("ann", "secret");
            fileId = uploadFile(c, first.rootId("ann"), "kept.txt", "kept").object()["id"];
            json s = c.post("/api/v1/uploads", {{"parent_id", first.rootId("ann")},
                                                {"name", "half.bin"},
                                                {"size", 8},
                                                {"chunk_size", 4}})
                         .object();
            sessionId = s["id"];
            // Only chunk 1 of the two is sent, which leaves a half-finished session for the
            // restarted server.
            QCOMPARE(c.put("/api/v1/uploads/" + sessionId + "/chunks/1", "4567").status, 200);
        }
        devserver::DevServer second;
        second.start(o);
        QCOMPARE(second.cloudKey(), key);
        Client c(second.url());
        // The old token is reused without a new sign-in, so sessions must also survive the
        // restart.
        c.token = token;
        QCOMPARE(c.get("/api/v1/content/" + fileId).body, std::string("kept"));
        // The restarted server still knows that chunk 1 arrived.
        QVERIFY(c.get("/api/v1/uploads/" + sessionId).object()["received_chunks"] == json({1}));
        QCOMPARE(c.put("/api/v1/uploads/" + sessionId + "/chunks/0", "0123").status, 200);
        Reply done = c.post("/api/v1/uploads/" + sessionId + "/complete", nullptr);
        QCOMPARE(done.status, 200);
        // The chunks from before and after the restart join in order to give "01234567".
        QCOMPARE(c.get("/api/v1/content/" + done.object()["id"].get<std::string>()).body,
                 std::string("01234567"));
    }
};

// The test runs under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestDevServerUploads)
#include "test_devserver_uploads.moc"
