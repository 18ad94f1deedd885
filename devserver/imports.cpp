// Import jobs: archives already in the cloud are unpacked into a folder, one job at a time, by a
// worker thread. Counters are updated under the lock as entries go, so readers see progress.
#include "server_impl.h"

#include <archive.h>
#include <archive_entry.h>
#include <fstream>

namespace cobaltine::devserver {

namespace {

// RAII wrapper around a libarchive reader. It accepts every compression filter plus zip, tar and
// GNU tar, and opens the file with a 65536-byte block size. `opened` is assigned in the
// constructor body and tells whether the open succeeded, so callers must check it before reading
// headers. The destructor frees the reader whether or not the open worked.
struct ArchiveReader {
    archive* a = archive_read_new();
    explicit ArchiveReader(const std::string& path) {
        archive_read_support_filter_all(a);
        archive_read_support_format_zip(a);
        archive_read_support_format_tar(a);
        archive_read_support_format_gnutar(a);
        opened = archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK;
    }
    ~ArchiveReader() { archive_read_free(a); }
    bool opened = false;
};

// Splits an entry path into safe folder and file names: no empty, "." or ".." parts, no
// absolute paths, so an archive can only write inside the target folder.
std::vector<std::string> safeParts(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    // The loop runs one step past the end so the last part is flushed even without a trailing
    // separator. For example, "a//./b\..\c" yields a, b, c, provided validName accepts each of
    // them.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            if (!part.empty() && part != "." && part != ".." && validName(part)) parts.push_back(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts;
}

// Labels a set of entry paths. Entries with no safe parts are ignored. "google_takeout" requires
// every remaining entry to start with a "Takeout" folder. "icloud" needs any raw path containing
// "iCloud Photos". "folder_archive" needs all entries under one top folder and at least one level
// deep. The checks are tried in that order.
std::string detect(const std::vector<std::string>& names) {
    if (names.empty()) return "archive";
    bool takeout = true, icloud = false;
    std::string top;
    bool oneTop = true;
    for (auto& n : names) {
        auto parts = safeParts(n);
        if (parts.empty()) continue;
        if (parts[0] != "Takeout") takeout = false;
        if (n.find("iCloud Photos") != std::string::npos) icloud = true;
        if (top.empty()) top = parts[0];
        // This branch always clears oneTop. Any entry outside the first-seen top folder, or lying
        // directly at the top level, drops the result to "archive". For example, "Pics/a.jpg" plus
        // "Pics/b/c.jpg" gives "folder_archive", while "Pics/a.jpg" plus "x.jpg" gives "archive".
        if (parts[0] != top || parts.size() < 2) oneTop = oneTop && parts[0] == top && parts.size() >= 2;
    }
    if (takeout) return "google_takeout";
    if (icloud) return "icloud";
    if (oneTop && !top.empty()) return "folder_archive";
    return "archive";
}

} // namespace

// Worker loop. Under m_mu it picks the first queued job in list order and releases the lock while
// runImport does the work, so routes can proceed meanwhile. With nothing queued it waits on
// importCv, which the POST and resume routes notify. Jobs therefore run one at a time in creation
// order.
void DevServer::Impl::importLoop() {
    std::unique_lock lock(m_mu);
    while (!stopping) {
        auto next = std::find_if(imports.begin(), imports.end(),
                                 [](const ImportJob& j) { return j.state == "queued"; });
        if (next == imports.end()) {
            importCv.wait(lock);
            continue;
        }
        // The job is remembered by id and looked up again later, not kept by iterator, because
        // other threads may add to imports while the lock is released.
        std::string id = next->id;
        lock.unlock();
        runImport(id);
        lock.lock();
    }
}

// Runs or resumes one job from its saved archiveIndex and entryIndex. `job()` and `finish()` must
// be called with m_mu held. `job()` dereferences the search result without checking it, so the job
// must still be in imports.
void DevServer::Impl::runImport(const std::string& jobId) {
    auto job = [&]() -> ImportJob& {
        return *std::find_if(imports.begin(), imports.end(),
                             [&](const ImportJob& j) { return j.id == jobId; });
    };
    auto finish = [&](const std::string& state, const std::string& message) {
        ImportJob& j = job();
        j.state = state;
        j.message = message;
        j.current.clear();
        save();
    };

    // Snapshot taken under the lock so the archives can be read without it. An archive whose node
    // no longer exists gets an empty path and is reported by its id. The empty path makes the
    // first pass fail the job.
    std::vector<std::pair<std::string, std::string>> archives; // path, name
    std::string owner, targetId;
    {
        std::lock_guard lock(m_mu);
        ImportJob& j = job();
        // Only a queued job starts. If it changed state after importLoop picked it, nothing is
        // touched.
        if (j.state != "queued") return;
        j.state = "running";
        owner = j.owner;
        targetId = j.targetId;
        for (auto& id : j.archiveIds) {
            Node* n = findNode(id);
            archives.emplace_back(n ? blobPath(n->sha256) : std::string(), n ? n->name : id);
        }
        save();
    }

    for (size_t ai = 0;; ++ai) {
        int64_t startEntry = 0;
        {
            std::lock_guard lock(m_mu);
            ImportJob& j = job();
            if (j.state == "cancelled") return;
            // Archives finished before a stop or pause are skipped. For example, a job stopped at
            // entry 40 of archive 1 skips archive 0 and restarts archive 1 at entry 40.
            if (ai < size_t(j.archiveIndex)) continue;
            if (ai >= archives.size()) {
                // A finished job points at its last entry rather than past it.
                j.archiveIndex = std::max<int64_t>(0, int64_t(archives.size()) - 1);
                j.entryIndex = j.totalEntries;
                finish("done", "Imported " + std::to_string(j.filesImported) + " files.");
                return;
            }
            // An archive past the saved one starts at its first entry. For the saved archive
            // itself, entryIndex carries the resume offset.
            if (ai > size_t(j.archiveIndex)) {
                j.archiveIndex = int64_t(ai);
                j.entryIndex = 0;
            }
            startEntry = j.entryIndex;
        }
        const auto& [path, name] = archives[ai];

        // First pass: count the entries and recognise the archive's kind.
        std::vector<std::string> names;
        {
            ArchiveReader r(path);
            archive_entry* e;
            while (r.opened && archive_read_next_header(r.a, &e) == ARCHIVE_OK) {
                names.push_back(archive_entry_pathname(e) ? archive_entry_pathname(e) : "");
                archive_read_data_skip(r.a);
            }
            // An archive that opens with no entries and no error is not a failure. It proceeds
            // with totalEntries 0.
            if (path.empty() || !r.opened || (names.empty() && archive_errno(r.a) != 0)) {
                std::lock_guard lock(m_mu);
                finish("failed", name + " is not an archive that can be read.");
                return;
            }
        }
        {
            std::lock_guard lock(m_mu);
            ImportJob& j = job();
            j.totalEntries = int64_t(names.size());
            // The detected kind comes from the first archive only.
            if (ai == 0) j.detected = detect(names);
            save();
        }

        // Reopened because the first pass consumed the forward-only stream.
        ArchiveReader r(path);
        archive_entry* e;
        for (int64_t index = 0; archive_read_next_header(r.a, &e) == ARCHIVE_OK; ++index) {
            int delay = 0;
            {
                std::lock_guard lock(m_mu);
                ImportJob& j = job();
                // Stop, cancel and fault checks run for every entry, including those about to be
                // skipped for resuming. So a Pause fault still set at resume pauses the job again
                // at once.
                if (stopping) {
                    // entryIndex still names the first entry not yet handled, since it only
                    // advances after an entry is processed.
                    j.state = "queued"; // taken up again at the next start
                    save();
                    return;
                }
                if (j.state == "cancelled") {
                    // The cancelled state was set by the DELETE route. Counters and indices are
                    // left as they were.
                    j.current.clear();
                    save();
                    return;
                }
                // entryIndex is not advanced, so resuming re-reads this entry.
                if (importFault == ImportFault::Pause) {
                    finish("paused", "The import is paused; resume it to go on.");
                    return;
                }
                if (importFault == ImportFault::Fail) {
                    finish("failed", "The import failed while reading " + name + ".");
                    return;
                }
                delay = importEntryDelayMs;
            }
            if (index < startEntry) {
                archive_read_data_skip(r.a);
                continue;
            }
            // A stop during the delay requeues the job without advancing entryIndex.
            if (delay > 0 && !sleepUnlessStopping(std::chrono::milliseconds(delay))) {
                std::lock_guard lock(m_mu);
                job().state = "queued";
                save();
                return;
            }
            std::string entryPath = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
            auto parts = safeParts(entryPath);
            bool isDir = archive_entry_filetype(e) == AE_IFDIR;
            bool isFile = archive_entry_filetype(e) == AE_IFREG;
            std::string tmp, sha;
            int64_t size = 0;
            bool readOk = true;
            // The file is hashed while it is copied to a temporary file, so the blob can be stored
            // under its sha256 without a second read.
            if (isFile && !parts.empty()) {
                tmp = tempPath();
                Sha256 h;
                std::ofstream out(tmp, std::ios::binary);
                char buf[65536];
                la_ssize_t n;
                while ((n = archive_read_data(r.a, buf, sizeof buf)) > 0) {
                    h.update(buf, size_t(n));
                    out.write(buf, n);
                    size += n;
                }
                // The read succeeds only if archive_read_data ended with 0, meaning end of entry
                // rather than an error, and the output stream flushed.
                readOk = n == 0 && out.flush();
                sha = h.hexDigest();
            } else {
                // Data is skipped for directories, links and other entry types, and for entries
                // whose path has no safe parts.
                archive_read_data_skip(r.a);
            }

            std::lock_guard lock(m_mu);
            ImportJob& j = job();
            // Progress is recorded before the outcome is known, so an entry that failed is not
            // retried on resume.
            j.entryIndex = index + 1;
            j.current = entryPath;
            std::error_code ec;
            // A failed entry is counted and its partial temporary file removed. No node is
            // created.
            if (!readOk) {
                j.failed++;
                fs::remove(tmp, ec);
            } else if ((isDir || isFile) && !parts.empty()) {
                // Folders along the way, kept as in the archive.
                std::string parent = targetId;
                // "a/b/c.jpg" as a file walks folders a and b and then stores c.jpg. As a
                // directory entry, every part is a folder.
                size_t folders = isDir ? parts.size() : parts.size() - 1;
                for (size_t p = 0; p < folders && !parent.empty(); ++p) {
                    // Reusing existing folders merges entries into one tree and avoids duplicate
                    // folders after a resume. A same-named non-folder gets a new folder under a
                    // unique name.
                    Node* existing = findChild(parent, parts[p]);
                    if (existing && existing->folder) {
                        parent = existing->id;
                        continue;
                    }
                    Node f;
                    f.id = randomId();
                    f.parentId = parent;
                    f.owner = owner;
                    f.name = uniqueName(parent, parts[p]);
                    f.folder = true;
                    f.modifiedAt = nowText();
                    parent = addNode(f).id;
                }
                if (isFile) {
                    bool duplicate = false;
                    // Any file of the owner with the same hash counts, wherever it is, including
                    // files imported earlier by this job.
                    for (auto& [id, n] : nodes)
                        if (!n.folder && n.owner == owner && n.sha256 == sha) {
                            duplicate = true;
                            break;
                        }
                    if (duplicate) {
                        j.duplicates++;
                        fs::remove(tmp, ec);
                    } else {
                        storeBlob(tmp, sha);
                        Node f;
                        f.id = randomId();
                        f.parentId = parent;
                        f.owner = owner;
                        // uniqueName avoids clashes with a same-named entry already in the folder.
                        f.name = uniqueName(parent, parts.back());
                        f.size = size;
                        f.sha256 = sha;
                        f.mime = mimeFor(f.name);
                        f.modifiedAt = nowText();
                        addNode(f);
                        j.filesImported++;
                        j.bytesImported += size;
                    }
                }
            }
            // Saving the whole state after every entry would make big imports quadratic.
            if (index % 25 == 0) save();
        }
        // Reached when the headers run out. A header error mid-archive also ends the loop here,
        // and the archive counts as finished.
        std::lock_guard lock(m_mu);
        ImportJob& j = job();
        j.archiveIndex = int64_t(ai) + 1;
        j.entryIndex = 0;
        save();
    }
}

void DevServer::Impl::routesImports(httplib::Server& s) {
    // Another user's job gives the same 404 as a missing one. Must be called with m_mu held.
    auto find = [this](const std::string& user, const std::string& id) -> ImportJob& {
        for (auto& j : imports)
            if (j.id == id && j.owner == user) return j;
        throw Problem{404, "not_found", "No such import."};
    };

    s.Post("/api/v1/imports", guarded([this](const httplib::Request& req, httplib::Response& res) {
               // authUser takes m_mu itself, so it runs before the route takes the lock.
               std::string user = authUser(req);
               json body = parseBody(req);
               ImportJob job;
               job.id = randomId();
               job.owner = user;
               auto ids = body.find("archive_ids");
               if (ids == body.end() || !ids->is_array() || ids->empty())
                   throw Problem{400, "bad_request", "\"archive_ids\" must list the archives to import."};
               job.archiveIds = ids->get<std::vector<std::string>>();
               job.targetId = body.value("target_id", "");
               job.source = body.value("source", "auto");
               job.dedupe = body.value("dedupe", "anywhere");
               std::lock_guard lock(m_mu);
               for (auto& id : job.archiveIds) {
                   Node* n = findNode(id);
                   // Each archive must exist, be a file and be readable by the caller. A missing
                   // target_id defaults to "" and fails the lookup below with 404.
                   if (!n || n->folder || !canRead(user, id))
                       throw Problem{404, "not_found", "An archive to import does not exist."};
               }
               Node* target = findNode(job.targetId);
               if (!target || !target->folder || !canRead(user, job.targetId))
                   throw Problem{404, "not_found", "The target folder does not exist."};
               if (!canWrite(user, job.targetId))
                   throw Problem{403, "read_only", "You cannot change this folder."};
               imports.push_back(job);
               save();
               // Wakes importLoop so it can pick up the new job.
               importCv.notify_all();
               sendJson(res, importJson(job), 201);
           }));

    s.Get("/api/v1/imports", guarded([this](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              json items = json::array();
              // Lists only the caller's jobs, in creation order.
              for (auto& j : imports)
                  if (j.owner == user) items.push_back(importJson(j));
              sendJson(res, {{"items", items}});
          }));

    s.Post(R"(/api/v1/imports/([A-Za-z0-9_-]{1,64})/resume)",
           guarded([this, find](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               std::lock_guard lock(m_mu);
               ImportJob& j = find(user, req.matches[1]);
               // A paused or failed job is requeued and continues from its saved indices. A queued
               // or running job is left as is and returned. A done or cancelled job gets 409.
               if (j.state == "paused" || j.state == "failed") {
                   j.state = "queued";
                   j.message.clear();
                   save();
                   importCv.notify_all();
               } else if (j.state != "queued" && j.state != "running") {
                   throw Problem{409, "not_resumable", "A " + j.state + " import cannot be resumed."};
               }
               sendJson(res, importJson(j));
           }));

    s.Delete(R"(/api/v1/imports/([A-Za-z0-9_-]{1,64}))",
             guarded([this, find](const httplib::Request& req, httplib::Response& res) {
                 std::string user = authUser(req);
                 std::lock_guard lock(m_mu);
                 ImportJob& j = find(user, req.matches[1]);
                 // A running job's worker sees this before its next entry and stops there.
                 if (j.state == "running" || j.state == "queued" || j.state == "paused" ||
                     j.state == "failed") {
                     j.state = "cancelled";
                     j.message = "Stopped.";
                     save();
                 }
                 sendJson(res, importJson(j));
             }));
}

} // namespace cobaltine::devserver
