// Resumable chunked uploads: sessions, chunks streamed to disk, completion into the content store.
#include "server_impl.h"

#include <ctime>
#include <fstream>

namespace cobaltine::devserver {

namespace {
// The default chunk is 8 MiB, the ceiling 64 MiB, and a session lasts 24 hours counted in seconds.
constexpr int64_t kDefaultChunk = 8 << 20;
constexpr int64_t kMaxChunk = 64 << 20;
constexpr int64_t kSessionLifetime = 24 * 3600;

// Wall-clock seconds, compared with a session's createdAt.
int64_t nowSeconds() {
    return int64_t(std::time(nullptr));
}
} // namespace

// An upload runs as POST to create a session, PUT of each chunk by index, then POST complete to
// assemble, hash and turn the file into a node; GET reports progress. Sessions live in sessions
// under m_mu. Chunk files sit in data/uploads/<id>/<index> until completion or a hash failure
// removes the directory.
void DevServer::Impl::routesUploads(httplib::Server& s) {
    // The session of this user, unexpired; 404 for anything else.
    auto session = [this](const std::string& user, const std::string& id) -> Session& {
        // Unknown ids and other users' ids answer with the same 404.
        auto it = sessions.find(id);
        if (it == sessions.end() || it->second.owner != user)
            throw Problem{404, "not_found", "No such upload."};
        Session& ses = it->second;
        // Expiry is applied on access: an open session older than 24 hours becomes expired here.
        // Completed and failed sessions never expire this way.
        if (ses.state == "open" && nowSeconds() - ses.createdAt > kSessionLifetime) ses.state = "expired";
        if (ses.state == "expired") throw Problem{404, "upload_expired", "This upload has expired."};
        // Callers must hold m_mu, because the reference points into sessions.
        return ses;
    };

    s.Post("/api/v1/uploads", guarded([this](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               json body = parseBody(req);
               Session ses;
               ses.id = randomId();
               ses.owner = user;
               ses.parentId = body.value("parent_id", "");
               ses.name = body.value("name", "");
               auto size = body.find("size");
               // size must be a non-negative integer; fractional numbers are refused.
               if (size == body.end() || !size->is_number_integer() || size->get<int64_t>() < 0)
                   throw Problem{400, "bad_size", "\"size\" must be a whole number of bytes."};
               ses.size = *size;
               if (!validName(ses.name)) throw Problem{400, "bad_name", "The name is empty or not allowed."};
               int64_t asked = body.value("chunk_size", kDefaultChunk);
               // A server-wide chunkSize overrides the client's. Otherwise the requested size is
               // clamped to 1..64 MiB, so 100 MiB becomes 64 MiB and 0 becomes 1.
               ses.chunkSize =
                   options.chunkSize > 0 ? options.chunkSize : std::clamp<int64_t>(asked, 1, kMaxChunk);
               // Ceiling division: 20 MiB in 8 MiB chunks gives 3 chunks (8, 8 and 4 MiB). Size 0
               // gives 0 chunks, so complete can follow at once.
               ses.chunkCount = (ses.size + ses.chunkSize - 1) / ses.chunkSize;
               // The hash is optional; when given, it is compared with the assembled file at
               // completion.
               ses.sha256 = lower(body.value("sha256", ""));
               if (!ses.sha256.empty() && !isHex64(ses.sha256))
                   throw Problem{400, "bad_hash", "\"sha256\" must be 64 hexadecimal digits."};
               ses.replace = body.value("replace", false);
               ses.takenAt = body.value("taken_at", "");
               ses.modifiedAt = body.value("modified_at", "");
               if ((!ses.takenAt.empty() && !validTime(ses.takenAt)) ||
                   (!ses.modifiedAt.empty() && !validTime(ses.modifiedAt)))
                   throw Problem{400, "bad_time", "Times must be RFC 3339."};
               ses.createdAt = nowSeconds();
               std::lock_guard lock(m_mu);
               Node* parent = findNode(ses.parentId);
               if (!parent || !canRead(user, ses.parentId) || !parent->folder)
                   throw Problem{404, "not_found", "The target folder does not exist."};
               if (!canWrite(user, ses.parentId))
                   throw Problem{403, "read_only", "You cannot change this folder."};
               // Quota is checked against the declared size, with a negative value meaning no
               // limit.
               int64_t quota = quotaFree(user);
               if (quota >= 0 && ses.size > quota)
                   throw Problem{402, "quota_exceeded", "Your storage quota is full."};
               // If the content is already stored, no new disk space is needed, so only the quota
               // check applies.
               bool stored = !ses.sha256.empty() && fs::exists(blobPath(ses.sha256));
               if (!stored && ses.size > storageFree())
                   throw Problem{507, "storage_full", "The server's storage is full."};
               sessions[ses.id] = ses;
               save();
               sendJson(res, sessionJson(ses), 201);
           }));

    s.Get(R"(/api/v1/uploads/([A-Za-z0-9_-]{1,64}))",
          guarded([this, session](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              sendJson(res, sessionJson(session(user, req.matches[1])));
          }));

    // Chunk bodies are read off the socket in large blocks, except over TLS.
    const bool plain = dynamic_cast<httplib::SSLServer*>(&s) == nullptr;
    // Registered with a ContentReader and without guarded. It catches Problem itself and must
    // consume the body on every error path. The index is limited to 9 digits, so stoll can neither
    // overflow nor see a sign.
    s.Put(R"(/api/v1/uploads/([A-Za-z0-9_-]{1,64})/chunks/(\d{1,9}))",
          [this, session, plain](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
              std::string tmp;
              int64_t received = 0;
              bool bodyRead = false, whole = false;
              try {
                  std::string user = authUser(req);
                  std::string id = req.matches[1];
                  int64_t index = std::stoll(req.matches[2]);
                  int64_t expected = 0;
                  {
                      std::lock_guard lock(m_mu);
                      Session& ses = session(user, id);
                      if (ses.state != "open")
                          throw Problem{409, "upload_closed", "This upload is " + ses.state + "."};
                      if (index >= ses.chunkCount)
                          throw Problem{400, "bad_chunk_index",
                                        "Chunk " + std::to_string(index) + " is out of range."};
                      // The last chunk may be short: with size 20 MiB and chunk 8 MiB, index 2
                      // expects min(8, 20 - 16) = 4 MiB.
                      expected = std::min(ses.chunkSize, ses.size - index * ses.chunkSize);
                  }
                  // Streamed to a temporary file; a body longer than the chunk is drained, not kept.
                  tmp = tempPath();
                  {
                      // The chunk goes to a temporary file, so a short or failed body never
                      // replaces an already stored chunk.
                      std::ofstream out(tmp, std::ios::binary);
                      // Set before reading starts, so the catch block does not try to read the
                      // body a second time.
                      bodyRead = true;
                      whole = readBody(req, reader, plain, [&](const char* data, size_t n) {
                          // Bytes past expected are counted but not written. An oversized body is
                          // drained in full and then refused by the length check.
                          if (received + int64_t(n) <= expected) out.write(data, std::streamsize(n));
                          received += int64_t(n);
                      });
                      if (!out.flush()) throw Problem{500, "write_failed", "The chunk could not be stored."};
                  }
                  // whole is false when the body ended early. Both that case and a length mismatch
                  // answer 400 with the expected and received counts.
                  if (!whole || received != expected)
                      throw Problem{400, "bad_chunk_length",
                                    "Chunk " + std::to_string(index) + " must be " +
                                        std::to_string(expected) + " bytes, not " + std::to_string(received) +
                                        "."};
                  // The lock is taken again and the session looked up again, since it may have
                  // expired or closed while the body streamed.
                  std::lock_guard lock(m_mu);
                  Session& ses = session(user, id);
                  if (ses.state != "open")
                      throw Problem{409, "upload_closed", "This upload is " + ses.state + "."};
                  fs::create_directories(data / "uploads" / id);
                  // std::filesystem::rename replaces an earlier file of the same index, so
                  // resending a chunk is allowed. Clearing tmp keeps the catch block from deleting
                  // the moved file.
                  fs::rename(tmp, data / "uploads" / id / std::to_string(index));
                  tmp.clear();
                  // received is a set, so a resent chunk is counted once.
                  ses.received.insert(index);
                  ++chunksStored;
                  save();
                  sendJson(res, sessionJson(ses));
              } catch (const Problem& p) {
                  std::error_code ec;
                  // The temporary file is removed only if it has not yet been renamed into place.
                  if (!tmp.empty()) fs::remove(tmp, ec);
                  // The answer must follow the whole body, or the connection would fall out of step.
                  if (!bodyRead) readBody(req, reader, plain, [](const char*, size_t) {});
                  sendProblem(res, p.status, p.code, p.detail);
              }
          });

    s.Post(R"(/api/v1/uploads/([A-Za-z0-9_-]{1,64})/complete)",
           guarded([this, session](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               std::string id = req.matches[1];
               Session ses;
               {
                   std::lock_guard lock(m_mu);
                   ses = session(user, id);
                   // Completing twice returns the same node again, as long as that node still
                   // exists.
                   if (ses.state == "completed") {
                       if (Node* n = findNode(ses.nodeId)) {
                           sendJson(res, nodeJson(*n));
                           return;
                       }
                   }
                   if (ses.state != "open")
                       throw Problem{409, "upload_closed", "This upload is " + ses.state + "."};
                   // The comparison is by count, since received holds only indices below
                   // chunkCount.
                   if (int64_t(ses.received.size()) != ses.chunkCount)
                       throw Problem{400, "missing_chunks",
                                     std::to_string(ses.chunkCount - int64_t(ses.received.size())) +
                                         " chunks are still missing."};
               }
               // Assembled and hashed from disk chunk by chunk, outside the lock.
               std::string tmp = tempPath();
               Sha256 hash;
               {
                   std::ofstream out(tmp, std::ios::binary);
                   std::vector<char> buf(1 << 20);
                   // Chunks are read in index order into one file while feeding the hash, 1 MiB at
                   // a time, with no lock held.
                   for (int64_t i = 0; i < ses.chunkCount; ++i) {
                       std::ifstream in(data / "uploads" / id / std::to_string(i), std::ios::binary);
                       if (!in)
                           throw Problem{409, "missing_chunks", "A received chunk is gone; send it again."};
                       // The gcount test also takes the final partial block, where read fails but
                       // some bytes were still read.
                       while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
                           hash.update(buf.data(), size_t(in.gcount()));
                           out.write(buf.data(), in.gcount());
                       }
                   }
                   if (!out.flush()) throw Problem{500, "write_failed", "The file could not be stored."};
               }
               std::string sha = hash.hexDigest();
               std::error_code ec;
               // The session is checked again under the lock, so a concurrent expiry or completion
               // is refused here.
               std::lock_guard lock(m_mu);
               Session& live = session(user, id);
               if (live.state != "open") {
                   fs::remove(tmp, ec);
                   throw Problem{409, "upload_closed", "This upload is " + live.state + "."};
               }
               // A hash mismatch fails the session for good and drops its chunks; the client must
               // start a new upload.
               if (!ses.sha256.empty() && sha != ses.sha256) {
                   fs::remove(tmp, ec);
                   live.state = "failed";
                   fs::remove_all(data / "uploads" / id, ec);
                   save();
                   throw Problem{
                       400, "hash_mismatch",
                       "The uploaded file does not match its SHA-256; it was not saved. Upload it again."};
               }
               Node* parent = findNode(ses.parentId);
               if (!parent) {
                   fs::remove(tmp, ec);
                   throw Problem{404, "not_found", "The target folder no longer exists."};
               }
               Node* existing = findChild(ses.parentId, ses.name);
               // Replace overwrites only an existing file of the same name. Otherwise, or when a
               // folder holds that name, a new node is created under a name from uniqueName.
               bool replacing = ses.replace && existing && !existing->folder;
               int64_t quota = quotaFree(user);
               // Quota counts only the growth: replacing a 10 MB file with a 12 MB one needs 2 MB
               // free.
               int64_t growth = ses.size - (replacing ? existing->size : 0);
               if (quota >= 0 && growth > quota) {
                   fs::remove(tmp, ec);
                   throw Problem{402, "quota_exceeded", "Your storage quota is full."};
               }
               // The assembled temporary file is handed to the content store under its computed
               // hash.
               storeBlob(tmp, sha);
               Node* result;
               if (replacing) {
                   result = existing;
               } else {
                   Node n;
                   n.id = randomId();
                   n.parentId = ses.parentId;
                   n.owner = user;
                   n.name = uniqueName(ses.parentId, ses.name);
                   result = &addNode(n);
               }
               // When replacing, the existing node keeps its id and place but takes the new size,
               // hash, type and times.
               result->size = ses.size;
               result->sha256 = sha;
               result->mime = mimeFor(ses.name);
               result->modifiedAt = ses.modifiedAt.empty() ? nowText() : ses.modifiedAt;
               result->takenAt = ses.takenAt;
               // completed and nodeId together let a repeated complete answer with this node.
               live.state = "completed";
               live.nodeId = result->id;
               fs::remove_all(data / "uploads" / id, ec);
               save();
               sendJson(res, nodeJson(*result));
           }));
}

} // namespace cobaltine::devserver
