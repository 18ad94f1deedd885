// Contract tests of the dev server's import jobs: real zip and tar.gz archives made here with
// libarchive, unpacked by the server into a target folder.
#include "devserver_client.h"

#include <QTest>
#include <archive.h>
#include <archive_entry.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>; // path (ending in "/" for a folder), bytes

// Builds the archive in an in-memory buffer of 1 << 20 = 1048576 bytes, which every archive the
// tests make has to fit into. With zip false, a restricted pax tar goes through a gzip filter,
// giving a tar.gz.
std::string makeArchive(const Entries& entries, bool zip) {
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // libarchive writes straight into buffer and keeps used at the number of bytes written so far.
    archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
    for (auto& [path, bytes] : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, path.c_str());
        // A trailing slash marks a folder, so every path must be non-empty.
        bool folder = path.back() == '/';
        archive_entry_set_filetype(e, folder ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(e, folder ? 0755 : 0644);
        // Folders carry no data, so their size is 0 and no data write follows.
        archive_entry_set_size(e, folder ? 0 : la_int64_t(bytes.size()));
        archive_write_header(a, e);
        if (!folder) archive_write_data(a, bytes.data(), bytes.size());
        archive_entry_free(e);
    }
    // used is read only after close, because closing writes the last bytes (the gzip trailer or
    // the zip central directory).
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buffer.data(), used);
}

} // namespace

// Shares one server and the root folder id of user ann across all slots; cleanup resets the import
// fault switch and the per-entry delay, so a paused, failing or slowed worker does not reach the
// next slot.
class TestDevServerImports : public QObject {
    Q_OBJECT

    devserver::DevServer m_server;
    std::string m_root;

    Client ann() { return signedIn(m_server.url()); }

    // Searches the full job list on each call; when no listed job has the id it returns null,
    // whose state equals no string, so the QTRY loops keep polling.
    json job(Client& c, const std::string& id) {
        json list = c.get("/api/v1/imports").object()["items"];
        for (auto& j : list)
            if (j["id"] == id) return j;
        return nullptr;
    }

    // Asks for automatic source detection and for de-duplication across the whole account; returns
    // the new job id on 201 and an empty string otherwise.
    std::string start(Client& c, const std::vector<std::string>& archives, const std::string& target) {
        Reply r = c.post(
            "/api/v1/imports",
            {{"archive_ids", archives}, {"target_id", target}, {"source", "auto"}, {"dedupe", "anywhere"}});
        return r.status == 201 ? r.object()["id"].get<std::string>() : std::string();
    }

private slots:
    void initTestCase() {
        m_server.start(testOptions());
        m_root = m_server.rootId("ann");
    }
    void cleanup() {
        m_server.setImportFault(devserver::ImportFault::None);
        m_server.setImportEntryDelayMs(0);
    }

    void unpacksZipAndTarKeepingFolders_data() {
        // The test runs once per row, first with zip true, then with zip false.
        QTest::addColumn<bool>("zip");
        QTest::newRow("zip") << true;
        QTest::newRow("tar.gz") << false;
    }
    void unpacksZipAndTarKeepingFolders() {
        QFETCH(bool, zip);
        Client c = ann();
        std::string target = m_server.addFolder(m_root, zip ? "FromZip" : "FromTar");
        // These bytes are stored in the root before the import, so the entry Trip/dup.txt with the
        // same bytes counts as a duplicate even though it would go into another folder.
        std::string already = "already in the cloud " + std::string(zip ? "z" : "t");
        m_server.addFile(m_root, zip ? "have-z.txt" : "have-t.txt", already);
        std::string tag = zip ? "z" : "t"; // each row its own content, or the second finds duplicates
        // Six entries in all: two folders and four files. dup.txt is skipped, so three files are
        // imported with 5 + 5 + 11 = 21 bytes ("alph" or "brav" plus the tag, then the ten
        // characters of "kept insid" plus the tag).
        std::string archive = makeArchive({{"Trip/", ""},
                                           {"Trip/a.txt", "alph" + tag},
                                           {"Trip/sub/b.txt", "brav" + tag},
                                           {"Trip/empty/", ""},
                                           {"Trip/dup.txt", already},
                                           {"../../escape.txt", "kept insid" + tag}},
                                          zip);
        // The archive is itself a file in ann's cloud, and the import reads it by id.
        std::string archiveId = m_server.addFile(m_root, zip ? "export.zip" : "export.tar.gz", archive);

        std::string id = start(c, {archiveId}, target);
        QVERIFY(!id.empty());
        // The import runs in the background, so the test polls the job list for up to 20 s.
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "done", 20000);
        json j = job(c, id);
        QCOMPARE(j["files_imported"].get<int>(), 3);
        QCOMPARE(j["duplicates"].get<int>(), 1);
        QCOMPARE(j["failed"].get<int>(), 0);
        QCOMPARE(j["bytes_imported"].get<int>(), 5 + 5 + 11);
        QCOMPARE(j["total_entries"].get<int>(), 6);
        QVERIFY(j["archive_ids"] == json({archiveId}));
        // The progress fields are still present once the job is done.
        for (const char* member : {"detected", "archive_index", "entry_index"})
            QVERIFY2(j.contains(member), member);

        std::string base = zip ? "FromZip/" : "FromTar/";
        auto b = m_server.findPath("ann", base + "Trip/sub/b.txt");
        QVERIFY(b);
        QCOMPARE(c.get("/api/v1/content/" + b->id).body, "brav" + tag);
        // A folder with no files in the archive is still created.
        QVERIFY(m_server.findPath("ann", base + "Trip/empty"));
        QVERIFY(!m_server.findPath("ann", base + "Trip/dup.txt"));
        auto escaped = m_server.findPath("ann", base + "escape.txt");
        QVERIFY(escaped);
        // The ".." parts are dropped, so the escaping entry lands directly in the target folder.
        QCOMPARE(escaped->parentId, target);
    }

    // A takeout in two parts is one job: the parts are read in the order given, into the same
    // folders, and content already in the cloud, from before or from an earlier part, is skipped.
    void readsEveryPartInOrder() {
        // Part 1 imports a.jpg and same.jpg. In part 2, same.jpg has new bytes and is imported
        // under another name, b.jpg repeats a.jpg and Old/c.jpg repeats old.jpg, so both are
        // duplicates, and d.jpg is new: 4 imported, 2 duplicates.
        Client c = ann();
        std::string target = m_server.addFolder(m_root, "Two parts");
        m_server.addFile(m_root, "old.jpg", "already here before");
        std::string part1 = m_server.addFile(
            m_root, "takeout-001.zip",
            makeArchive({{"Takeout/Photos/a.jpg", "photo a"}, {"Takeout/Photos/same.jpg", "first same"}},
                        true));
        std::string part2 = m_server.addFile(m_root, "takeout-002.zip",
                                             makeArchive({{"Takeout/Photos/same.jpg", "second same"},
                                                          {"Takeout/Photos/b.jpg", "photo a"},
                                                          {"Takeout/Old/c.jpg", "already here before"},
                                                          {"Takeout/Photos/d.jpg", "photo d"}},
                                                         true));

        std::string id = start(c, {part1, part2}, target);
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "done", 20000);
        json j = job(c, id);
        QCOMPARE(j["detected"].get<std::string>(), std::string("google_takeout"));
        QCOMPARE(j["files_imported"].get<int>(), 4);
        QCOMPARE(j["duplicates"].get<int>(), 2);
        // archive_index counts from 0, so 1 is the second part, and total_entries counts that
        // part's four entries, not the six of both parts.
        QCOMPARE(j["archive_index"].get<int>(), 1);
        QCOMPARE(j["total_entries"].get<int>(), 4);
        QVERIFY(j["archive_ids"] == json({part1, part2}));

        // The first part's file keeps the name; the second part's gets another beside it.
        auto same = m_server.findPath("ann", "Two parts/Takeout/Photos/same.jpg");
        QVERIFY(same);
        QCOMPARE(c.get("/api/v1/content/" + same->id).body, std::string("first same"));
        // Photos holds a.jpg, same.jpg, the renamed second same.jpg and d.jpg.
        QCOMPARE(m_server.children(same->parentId).size(), size_t(4));
        QVERIFY(m_server.findPath("ann", "Two parts/Takeout/Photos/d.jpg"));
        QVERIFY(!m_server.findPath("ann", "Two parts/Takeout/Photos/b.jpg"));
        // c.jpg was skipped as a duplicate of old.jpg.
        QVERIFY(!m_server.findPath("ann", "Two parts/Takeout/Old/c.jpg"));
    }

    // One entry under Takeout/, with source auto, is enough for the job to report google_takeout.
    void detectsTheArchiveKind() {
        Client c = ann();
        std::string takeout = m_server.addFile(m_root, "takeout.zip",
                                               makeArchive({{"Takeout/Drive/x.txt", "takeout x"}}, true));
        std::string id = start(c, {takeout}, m_server.addFolder(m_root, "Takeout import"));
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "done", 20000);
        QCOMPARE(job(c, id)["detected"].get<std::string>(), std::string("google_takeout"));
    }

    void progressIsVisibleWhileRunning() {
        Client c = ann();
        Entries entries;
        for (int i = 0; i < 20; ++i)
            entries.push_back({"many/" + std::to_string(i) + ".txt", "n" + std::to_string(i)});
        std::string archiveId = m_server.addFile(m_root, "many.zip", makeArchive(entries, true));
        // At 50 ms per entry the 20 entries take about 1 s, long enough for the poll to catch the
        // job running part-way.
        m_server.setImportEntryDelayMs(50);
        std::string id = start(c, {archiveId}, m_server.addFolder(m_root, "Many"));
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "running" && job(c, id)["entry_index"] > 0, 20000);
        m_server.setImportEntryDelayMs(0);
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "done", 20000);
        QCOMPARE(job(c, id)["files_imported"].get<int>(), 20);
    }

    void pausedThenResumed() {
        Client c = ann();
        std::string archiveId =
            m_server.addFile(m_root, "pause.zip", makeArchive({{"p/1.txt", "p1"}, {"p/2.txt", "p2"}}, true));
        // Under the Pause fault the job stops in the paused state and carries a message.
        m_server.setImportFault(devserver::ImportFault::Pause);
        std::string id = start(c, {archiveId}, m_server.addFolder(m_root, "Paused"));
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "paused", 20000);
        QVERIFY(!job(c, id)["message"].get<std::string>().empty());
        m_server.setImportFault(devserver::ImportFault::None);
        Reply r = c.post("/api/v1/imports/" + id + "/resume", nullptr);
        QCOMPARE(r.status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "done", 20000);
        QCOMPARE(job(c, id)["files_imported"].get<int>(), 2);
        // A job that is done can no longer be resumed: 409.
        QCOMPARE(c.post("/api/v1/imports/" + id + "/resume", nullptr).status, 409);
    }

    void failedAndCancelled() {
        Client c = ann();
        std::string archiveId = m_server.addFile(m_root, "fail.zip", makeArchive({{"f/1.txt", "f1"}}, true));
        m_server.setImportFault(devserver::ImportFault::Fail);
        std::string failed = start(c, {archiveId}, m_server.addFolder(m_root, "Failed"));
        // Under the Fail fault the job ends as failed and carries a message.
        QTRY_VERIFY_WITH_TIMEOUT(job(c, failed)["state"] == "failed", 20000);
        QVERIFY(!job(c, failed)["message"].get<std::string>().empty());

        // Deleting a failed job still answers 200 and marks it cancelled; after that, resume is
        // refused with 409.
        Reply stopped = c.del("/api/v1/imports/" + failed);
        QCOMPARE(stopped.status, 200);
        QCOMPARE(stopped.object()["state"].get<std::string>(), std::string("cancelled"));
        QCOMPARE(c.post("/api/v1/imports/" + failed + "/resume", nullptr).status, 409);

        // A running job stops before its next entry and stays stopped.
        Entries entries;
        for (int i = 0; i < 50; ++i)
            entries.push_back({"c/" + std::to_string(i), "cancel " + std::to_string(i)});
        std::string big = m_server.addFile(m_root, "cancel.zip", makeArchive(entries, true));
        m_server.setImportFault(devserver::ImportFault::None);
        // 50 entries at 20 ms each take about 1 s, which leaves time to cancel the job while it
        // runs.
        m_server.setImportEntryDelayMs(20);
        std::string running = start(c, {big}, m_server.addFolder(m_root, "Cancelled"));
        QTRY_VERIFY_WITH_TIMEOUT(job(c, running)["state"] == "running", 20000);
        QCOMPARE(c.del("/api/v1/imports/" + running).object()["state"].get<std::string>(),
                 std::string("cancelled"));
        // The delay is lifted so that the next job does not crawl.
        m_server.setImportEntryDelayMs(0);
        // A later job runs only once the worker has let go of the cancelled one.
        std::string after = start(c, {archiveId}, m_server.addFolder(m_root, "After"));
        QTRY_VERIFY_WITH_TIMEOUT(job(c, after)["state"] == "done", 20000);
        QCOMPARE(job(c, running)["state"].get<std::string>(), std::string("cancelled"));
        // Fewer than 50 files shows that the cancel stopped the job part-way.
        QVERIFY(job(c, running)["files_imported"].get<int>() < 50);
    }

    void notAnArchiveFails() {
        Client c = ann();
        // The file is named .zip but holds plain text: the job starts and then fails with a
        // message instead of being refused at the start.
        std::string text = m_server.addFile(m_root, "notes.zip", "this is no archive at all");
        std::string id = start(c, {text}, m_server.addFolder(m_root, "Broken"));
        QTRY_VERIFY_WITH_TIMEOUT(job(c, id)["state"] == "failed", 20000);
        QVERIFY(!job(c, id)["message"].get<std::string>().empty());
    }

    void refusedStarts() {
        Client c = ann();
        std::string archiveId = m_server.addFile(m_root, "ok.zip", makeArchive({{"x.txt", "x"}}, true));
        // Unknown archive or target ids answer 404, a body without archive_ids 400, and resume or
        // delete of a job id that matches nothing 404.
        QCOMPARE(c.post("/api/v1/imports", {{"archive_ids", {"nope"}}, {"target_id", m_root}}).status, 404);
        QCOMPARE(c.post("/api/v1/imports", {{"archive_ids", {archiveId}}, {"target_id", "nope"}}).status,
                 404);
        QCOMPARE(c.post("/api/v1/imports", {{"target_id", m_root}}).status, 400);
        QCOMPARE(c.post("/api/v1/imports/AAAAAAAAAAAAAAAAAAAAAA/resume", nullptr).status, 404);
        QCOMPARE(c.del("/api/v1/imports/AAAAAAAAAAAAAAAAAAAAAA").status, 404);
        // Another user neither sees nor stops this user's jobs.
        std::string id = start(c, {archiveId}, m_server.addFolder(m_root, "Mine"));
        Client bob(m_server.url());
        bob.signIn("bob", "hunter2");
        QVERIFY(bob.get("/api/v1/imports").object()["items"].empty());
        QCOMPARE(bob.del("/api/v1/imports/" + id).status, 404);
        // ann's archive is not visible to bob, so even an import into his own root is refused with
        // 404.
        QCOMPARE(
            bob.post("/api/v1/imports", {{"archive_ids", {archiveId}}, {"target_id", m_server.rootId("bob")}})
                .status,
            404);
    }
};

QTEST_GUILESS_MAIN(TestDevServerImports)
#include "test_devserver_imports.moc"
