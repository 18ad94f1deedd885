// Node, content and media routes, and the hash and space queries.
#include "server_impl.h"

#include <fstream>

namespace cobaltine::devserver {

namespace {

constexpr const char* kId = "([A-Za-z0-9_-]{1,64})";

// Turns a readable path template into the regex pattern httplib matches, swapping each "{id}" for
// the capturing id group. For example, "/api/v1/nodes/{id}/children" becomes
// "/api/v1/nodes/([A-Za-z0-9_-]{1,64})/children", so the id arrives in req.matches[1]. Every other
// character is copied unchanged, so a template must not hold regex metacharacters that are meant
// literally.
std::string route(const std::string& pattern) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // compare with a count of 4 clamps at the end of the string, so a short tail such as "{i"
        // just fails to match instead of throwing.
        if (pattern.compare(i, 4, "{id}") == 0) {
            out += kId;
            // Steps over the remaining three characters of "{id}"; the loop's ++i passes the
            // fourth.
            i += 3;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// Encodes every byte outside letters, digits and "-._~" as %XX with uppercase hex digits, for the
// filename* parameter of Content-Disposition. It works on raw bytes, so a UTF-8 name is encoded
// byte by byte. For example, "a b.txt" becomes "a%20b.txt".
std::string percentEncode(const std::string& text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes above 127 non-negative, which std::isalnum requires and which
    // makes c >> 4 select the right hex digit.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

// Parses a single "bytes=" range against the size; nullopt when there is none or it is not
// one we serve partially (several ranges are answered with the whole body).
struct ByteRange {
    // first and last are inclusive byte offsets into the file.
    int64_t first, last;
    // When false, the caller answers 416 instead of serving bytes.
    bool satisfiable;
};

// Only the "bytes=" unit is handled. Any other unit, a malformed number or an end before the start
// yields nullopt, and the caller then sends the whole file with 200.
std::optional<ByteRange> parseRange(const std::string& header, int64_t size) {
    if (header.rfind("bytes=", 0) != 0) return std::nullopt;
    std::string spec = header.substr(6);
    if (spec.find(',') != std::string::npos) return std::nullopt;
    size_t dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    // Accepts only plain digit strings of at most 18 characters, so stoll cannot overflow int64 or
    // throw. Signs, spaces and empty text are rejected.
    auto num = [](const std::string& t) -> std::optional<int64_t> {
        if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos || t.size() > 18)
            return std::nullopt;
        return std::stoll(t);
    };
    // The suffix form "bytes=-N" asks for the last N bytes. N=500 on a 1000-byte file gives
    // 500..999. N=5000 clamps the start to 0 and serves the whole file as a 206.
    if (a.empty()) {
        auto n = num(b);
        if (!n) return std::nullopt;
        // A zero-length suffix or an empty file cannot yield any byte, so the range is reported
        // unsatisfiable.
        if (*n == 0 || size == 0) return ByteRange{0, 0, false};
        return ByteRange{std::max<int64_t>(0, size - *n), size - 1, true};
    }
    auto first = num(a);
    if (!first) return std::nullopt;
    // An open end such as "bytes=100-" runs to the last byte.
    int64_t last = size - 1;
    if (!b.empty()) {
        auto l = num(b);
        if (!l || *l < *first) return std::nullopt;
        // An end past the file is clamped: "bytes=0-9999" on 1000 bytes serves 0..999.
        last = std::min(*l, size - 1);
    }
    // A start at or past the end is unsatisfiable. On an empty file every start lands here,
    // because size is 0.
    if (*first >= size) return ByteRange{*first, last, false};
    return ByteRange{*first, last, true};
}

} // namespace

// Registers the node, content, media, hash and space routes. Each handler authenticates with
// authUser first. It then holds m_mu while it reads or changes nodes, childIndex and shares. The
// routes that stream file bytes copy the node under the lock and do their disk work after
// releasing it. Errors are reported by throwing Problem with a status, a code and a message.
void DevServer::Impl::routesNodes(httplib::Server& s) {
    // Looks a node up for a reader; unknown, foreign and malformed ids all answer 404 alike.
    // "root" names the user's own root anywhere an id goes.
    auto readable = [this](const std::string& user, const std::string& given) -> Node& {
        // The alias is resolved before the lookup, so the existence and read checks below both run
        // on the real root id.
        const std::string& id = given == "root" ? users.at(user).rootId : given;
        Node* n = findNode(id);
        // Missing and unreadable nodes share one 404, so a caller cannot learn whether an id
        // exists for someone else.
        if (!n || !canRead(user, id)) throw Problem{404, "not_found", "No such file or folder."};
        // The reference points into the node store. Handlers that release m_mu before using the
        // node take a copy instead, as the content, thumbnail and stream routes do.
        return *n;
    };

    // No canRead check is made here; the caller's own root is read directly, and the root node is
    // dereferenced unchecked, so each user's rootId must name an existing node.
    s.Get("/api/v1/nodes/root", guarded([this](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              sendJson(res, nodeJson(*findNode(users.at(user).rootId)));
          }));

    s.Get(route("/api/v1/nodes/{id}"),
          guarded([this, readable](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              sendJson(res, nodeJson(readable(user, req.matches[1])));
          }));

    s.Get(route("/api/v1/nodes/{id}/children"),
          guarded([this, readable](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              Node& folder = readable(user, req.matches[1]);
              if (!folder.folder) throw Problem{400, "not_a_folder", "This is a file, not a folder."};
              // Pagination is by offset. The cursor is base64url of "after:N", and a page starts
              // at index N of the folder's child list. With pageSize 50 and 120 children, the
              // first page holds 0..49 and returns cursor "after:50". The third page holds
              // 100..119 and returns a null next_cursor.
              size_t offset = 0;
              if (req.has_param("cursor")) {
                  std::string decoded = base64UrlDecode(req.get_param_value("cursor"));
                  if (decoded.rfind("after:", 0) != 0)
                      throw Problem{400, "bad_cursor", "The cursor is not valid."};
                  try {
                      // stoul throws on text that is not a number, and that throw is turned into
                      // the same bad_cursor answer.
                      offset = std::stoul(decoded.substr(6));
                  } catch (...) {
                      throw Problem{400, "bad_cursor", "The cursor is not valid."};
                  }
              }
              const auto& ids = childIndex[folder.id];
              json items = json::array();
              // An offset past the end makes end smaller than offset. The loop then does not run,
              // and the answer is an empty page with a null cursor.
              size_t end = std::min(ids.size(), offset + size_t(options.pageSize));
              for (size_t i = offset; i < end; ++i)
                  items.push_back(nodeJson(*findNode(ids[i])));
              // A null next_cursor marks the last page.
              json next = end < ids.size() ? json(base64Url("after:" + std::to_string(end))) : json(nullptr);
              sendJson(res, {{"items", items}, {"next_cursor", next}});
          }));

    s.Post(route("/api/v1/nodes/{id}/children"),
           guarded([this, readable](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               // The body is parsed and validated before the lock is taken, so malformed input
               // never waits on m_mu.
               json body = parseBody(req);
               std::string name = body.value("name", "");
               // kind defaults to "folder"; any other value is refused, since files come in only
               // through uploads.
               if (body.value("kind", "folder") != "folder")
                   throw Problem{400, "bad_kind", "Only folders can be created here; upload files."};
               if (!validName(name)) throw Problem{400, "bad_name", "The name is empty or not allowed."};
               std::lock_guard lock(m_mu);
               Node& parent = readable(user, req.matches[1]);
               if (!parent.folder) throw Problem{400, "not_a_folder", "This is a file, not a folder."};
               // Write access is checked after readability, so an unreadable folder still answers
               // 404 and not 403.
               if (!canWrite(user, parent.id))
                   throw Problem{403, "read_only", "You cannot change this folder."};
               // A taken name is refused outright here. Copies and uploads instead pass the name
               // through uniqueName.
               if (findChild(parent.id, name))
                   throw Problem{409, "name_conflict", "An item named \"" + name + "\" already exists here."};
               Node n;
               n.id = randomId();
               n.parentId = parent.id;
               n.owner = user;
               n.name = name;
               n.folder = true;
               n.modifiedAt = nowText();
               // The node is added and save() is called while m_mu is still held, and the stored
               // node is what the answer shows.
               Node& created = addNode(n);
               save();
               sendJson(res, nodeJson(created), 201);
           }));

    s.Post(route("/api/v1/nodes/{id}/copy"),
           guarded([this, readable](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               json body = parseBody(req);
               std::string parentId = body.value("parent_id", "");
               // Both times are optional. Empty strings keep the copied takenAt and set modifiedAt
               // to the current time.
               std::string takenAt = body.value("taken_at", ""), modifiedAt = body.value("modified_at", "");
               if ((!takenAt.empty() && !validTime(takenAt)) ||
                   (!modifiedAt.empty() && !validTime(modifiedAt)))
                   throw Problem{400, "bad_time", "Times must be RFC 3339."};
               std::lock_guard lock(m_mu);
               // Taken by value, so the later steps see the source as it was before copy() starts
               // adding nodes.
               Node source = readable(user, req.matches[1]);
               Node* parent = findNode(parentId);
               // A missing target, an unreadable one and a non-folder all give one 404, in line
               // with readable.
               if (!parent || !canRead(user, parentId) || !parent->folder)
                   throw Problem{404, "not_found", "The target folder does not exist."};
               if (!canWrite(user, parentId))
                   throw Problem{403, "read_only", "You cannot change this folder."};
               // name defaults to the source's name, and copy() still passes it through uniqueName
               // in the target folder.
               std::string name = body.value("name", source.name);
               if (!validName(name)) throw Problem{400, "bad_name", "The name is empty or not allowed."};
               // A copy counts against the quota like an upload, though the content is stored once.
               std::function<int64_t(const Node&)> total = [&](const Node& n) -> int64_t {
                   // Sums file sizes over the whole subtree, with folders counting zero. A folder
                   // holding files of 3 and 5 bytes, plus a subfolder with 2 bytes, totals 10.
                   int64_t sum = n.folder ? 0 : n.size;
                   for (auto& c : childIndex[n.id])
                       sum += total(*findNode(c));
                   return sum;
               };
               // A negative free value is treated as no limit by the free >= 0 test.
               int64_t free = quotaFree(user);
               if (free >= 0 && total(source) > free)
                   throw Problem{402, "quota_exceeded", "Your storage quota is full."};
               // Recursively clones from under into. Each clone gets a fresh id, the caller as
               // owner and seq 0, and the function returns the new top id. Only the metadata,
               // including sha256, is duplicated, so all copies point at the same stored content.
               std::function<std::string(const Node&, const std::string&, const std::string&)> copy =
                   [&](const Node& from, const std::string& into, const std::string& as) {
                       Node n = from;
                       n.id = randomId();
                       n.parentId = into;
                       n.owner = user;
                       n.name = uniqueName(into, as);
                       n.seq = 0;
                       std::string id = addNode(n).id;
                       // The recursion works on a snapshot of the child ids, so the nodes added
                       // meanwhile do not disturb the loop.
                       std::vector<std::string> kids = childIndex[from.id];
                       for (auto& c : kids) {
                           Node child = *findNode(c);
                           copy(child, id, child.name);
                       }
                       return id;
                   };
               // Walks up from the target through each parent until findNode finds none. If the
               // source folder appears on that path, the target is the folder itself or lies
               // inside it.
               if (source.folder) {
                   // Copying a folder into itself would never end.
                   for (Node* p = parent; p; p = findNode(p->parentId))
                       if (p->id == source.id)
                           throw Problem{400, "bad_target", "A folder cannot go into itself."};
               }
               // copy() runs only after every check has passed, so a refused request adds no
               // nodes.
               std::string id = copy(source, parentId, name);
               // The requested times apply only to the top copy; descendants keep the source's
               // values.
               Node& created = *findNode(id);
               if (!takenAt.empty()) created.takenAt = takenAt;
               created.modifiedAt = modifiedAt.empty() ? nowText() : modifiedAt;
               save();
               sendJson(res, nodeJson(created), 201);
           }));

    // Each entry of shares pairs a node id with a user. Entries naming the caller are listed, and
    // ids whose node no longer exists are skipped.
    s.Get("/api/v1/shared-with-me", guarded([this](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              json items = json::array();
              for (auto& [id, with] : shares)
                  if (with == user)
                      if (Node* n = findNode(id)) items.push_back(nodeJson(*n));
              sendJson(res, {{"items", items}});
          }));

    // Serves a file's bytes from disk with ranges; the lock is not held while streaming.
    auto serveContent = [this](const httplib::Request& req, httplib::Response& res, const Node& n,
                               const std::string& disposition) {
        // An empty blob path is treated like an absent file: both answer content_missing.
        std::string path = blobPath(n.sha256);
        std::error_code ec;
        if (path.empty() || !fs::exists(path, ec))
            throw Problem{404, "content_missing", "The content of this file is missing."};
        int64_t size = int64_t(fs::file_size(path, ec));
        // The content hash is the ETag, so nodes with identical bytes carry the same tag.
        std::string etag = "\"" + n.sha256 + "\"";
        res.set_header("ETag", etag);
        res.set_header("Accept-Ranges", "bytes");
        // An empty result from httpDate leaves Last-Modified off.
        std::string lm = httpDate(n.modifiedAt);
        if (!lm.empty()) res.set_header("Last-Modified", lm);
        if (!disposition.empty())
            res.set_header("Content-Disposition",
                           disposition + "; filename*=UTF-8''" + percentEncode(n.name));
        std::optional<ByteRange> range;
        // A Range is honoured only when If-Range is absent or equals the current ETag or
        // Last-Modified. Otherwise the whole file goes out with 200, so a client resuming a
        // changed file receives fresh bytes.
        if (req.has_header("Range")) {
            std::string ifRange = req.get_header_value("If-Range");
            if (ifRange.empty() || ifRange == etag || ifRange == lm)
                range = parseRange(req.get_header_value("Range"), size);
        }
        // httplib would apply ranges to our answer again; ours are already applied.
        const_cast<httplib::Request&>(req).ranges.clear();
        // Without a range, the whole file is sent from offset 0.
        int64_t first = 0, length = size;
        res.status = 200;
        if (range) {
            if (!range->satisfiable) {
                res.headers.erase("ETag");
                sendProblem(res, 416, "range_not_satisfiable", "The range lies outside the file.");
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
            first = range->first;
            // Bounds are inclusive: "bytes=100-199" on 1000 bytes gives length 100 and
            // "Content-Range: bytes 100-199/1000".
            length = range->last - range->first + 1;
            res.status = 206;
            res.set_header("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" + std::to_string(size));
        }
        std::string mime = n.mime.empty() ? "application/octet-stream" : n.mime;
        if (mime.rfind("text/", 0) == 0 || mime == "application/json") mime += "; charset=utf-8";
        // The stream is held by a shared_ptr so that the provider, which httplib calls after this
        // handler returns, keeps the file open.
        auto file = std::make_shared<std::ifstream>(path, std::ios::binary);
        // httplib requests pieces by offset from the start of the body, and first shifts each one
        // to its place in the file.
        res.set_content_provider(size_t(length), mime,
                                 [file, first](size_t offset, size_t len, httplib::DataSink& sink) {
                                     char buf[65536];
                                     // Each call sends at most 64 KiB; httplib keeps calling with
                                     // later offsets until length bytes have gone out.
                                     size_t want = std::min(len, sizeof buf);
                                     // Seeking on every call makes each read independent of where
                                     // the previous one stopped.
                                     file->seekg(std::streamoff(first + int64_t(offset)));
                                     file->read(buf, std::streamsize(want));
                                     std::streamsize got = file->gcount();
                                     // If nothing could be read, false ends the transfer early.
                                     if (got <= 0) return false;
                                     return sink.write(buf, size_t(got));
                                 });
    };

    s.Get(route("/api/v1/content/{id}"),
          guarded([this, readable, serveContent](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::string mode = req.has_param("mode") ? req.get_param_value("mode") : "inline";
              if (mode != "inline" && mode != "download")
                  throw Problem{400, "bad_mode", "The mode must be inline or download."};
              // The node is copied under the lock and checked after release, so the disk read
              // below runs without m_mu.
              Node n;
              {
                  std::lock_guard lock(m_mu);
                  n = readable(user, req.matches[1]);
              }
              if (n.folder) throw Problem{400, "not_a_file", "A folder has no content."};
              std::string needed = mode == "download" ? "download" : "preview";
              // capabilities is a comma-separated list. Wrapping it in commas makes ",download,"
              // match only a whole entry, so an entry like "download_x" does not count.
              std::string caps = "," + n.capabilities + ",";
              if (caps.find("," + needed + ",") == std::string::npos)
                  throw Problem{403, "forbidden",
                                mode == "download" ? "You may not download this file."
                                                   : "You may not view this file."};
              // download mode sends "attachment"; inline mode sends "inline".
              serveContent(req, res, n, mode == "download" ? "attachment" : "inline");
          }));

    s.Get(route("/api/v1/media/{id}/thumbnail"),
          guarded([this, readable](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              // The size defaults to 256. Text that stoi cannot parse becomes -1, which then fails
              // the range check.
              int size = 256;
              if (req.has_param("size")) {
                  try {
                      size = std::stoi(req.get_param_value("size"));
                  } catch (...) {
                      size = -1;
                  }
              }
              if (size < 16 || size > 2048)
                  throw Problem{400, "bad_size", "The size must be 16 to 2048 pixels."};
              Node n;
              {
                  std::lock_guard lock(m_mu);
                  n = readable(user, req.matches[1]);
              }
              // Only image and video types have thumbnails.
              bool visual = n.mime.rfind("image/", 0) == 0 || n.mime.rfind("video/", 0) == 0;
              if (n.folder || !visual) throw Problem{404, "no_thumbnail", "This file has no picture."};
              // The cache key is the content hash plus the size. Identical content shares
              // thumbnails across nodes and users, and each size is cached separately.
              fs::path cached = data / "thumbs" / (n.sha256 + "-" + std::to_string(size) + ".jpg");
              std::string bytes;
              std::error_code ec;
              if (fs::exists(cached, ec)) {
                  std::ifstream in(cached, std::ios::binary);
                  bytes.assign(std::istreambuf_iterator<char>(in), {});
              } else {
                  // An empty result means the picture could not be rendered.
                  bytes = makeThumbnail(blobPath(n.sha256), n.mime, size);
                  if (bytes.empty()) throw Problem{404, "no_thumbnail", "This picture cannot be read."};
                  // The thumbnail is written to a temporary path and then renamed, so the cache
                  // name appears only after the write. A failed rename is not reported; the answer
                  // uses the bytes already in memory.
                  std::string tmp = tempPath();
                  std::ofstream(tmp, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
                  fs::rename(tmp, cached, ec);
              }
              // The size is part of the ETag, because each size is a different image.
              res.set_header("ETag", "\"" + n.sha256 + "-" + std::to_string(size) + "\"");
              res.set_content(bytes, "image/jpeg");
          }));

    s.Get(route("/api/v1/media/{id}/playback"),
          guarded([this, readable](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              std::lock_guard lock(m_mu);
              Node& n = readable(user, req.matches[1]);
              // Only video and audio can be played, and only with the preview capability. The
              // stream route repeats both checks.
              bool playable = n.mime.rfind("video/", 0) == 0 || n.mime.rfind("audio/", 0) == 0;
              if (n.folder || !playable) throw Problem{404, "not_playable", "This file cannot be played."};
              if (("," + n.capabilities + ",").find(",preview,") == std::string::npos)
                  throw Problem{403, "forbidden", "You may not play this file."};
              // The answer only points to the stream route on this server; the bytes come from
              // there.
              sendJson(res, {{"stream_url", "/api/v1/media/" + n.id + "/stream"}, {"mime", n.mime}});
          }));

    s.Get(route("/api/v1/media/{id}/stream"),
          guarded([this, readable, serveContent](const httplib::Request& req, httplib::Response& res) {
              std::string user = authUser(req);
              Node n;
              {
                  std::lock_guard lock(m_mu);
                  // Copied under the lock, then the bytes are served by serveContent with ranges
                  // and without a Content-Disposition header.
                  n = readable(user, req.matches[1]);
              }
              bool playable = n.mime.rfind("video/", 0) == 0 || n.mime.rfind("audio/", 0) == 0;
              if (n.folder || !playable) throw Problem{404, "not_playable", "This file cannot be played."};
              if (("," + n.capabilities + ",").find(",preview,") == std::string::npos)
                  throw Problem{403, "forbidden", "You may not play this file."};
              serveContent(req, res, n, "");
          }));

    s.Post("/api/v1/me/hashes", guarded([this](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               json body = parseBody(req);
               auto list = body.find("sha256");
               if (list == body.end() || !list->is_array())
                   throw Problem{400, "bad_request", "\"sha256\" must be a list of hashes."};
               // At most 500 hashes per request.
               if (list->size() > 500)
                   throw Problem{400, "too_many_hashes", "Ask for at most 500 hashes at once."};
               std::map<std::string, std::string> wanted;
               for (auto& h : *list) {
                   if (!h.is_string()) throw Problem{400, "bad_request", "Hashes must be texts."};
                   // Keys are lowercased to compare with stored hashes, and the value keeps the
                   // caller's spelling so answers echo it. Hashes differing only in case collapse
                   // into one key, with the last spelling kept.
                   wanted[lower(h.get<std::string>())] = h.get<std::string>();
               }
               std::lock_guard lock(m_mu);
               json present = json::array(), nodesBy = json::object();
               std::map<std::string, const Node*> first;
               // Scans every node. Folders, other users' files and unrequested hashes are skipped.
               for (auto& [id, n] : nodes)
                   if (!n.folder && n.owner == user && wanted.count(n.sha256)) {
                       auto& slot = first[n.sha256];
                       // Keeps the node with the smallest seq for each hash. Of two files with seq
                       // 7 and 3, the one with 3 is reported.
                       if (!slot || n.seq < slot->seq) slot = &n;
                   }
               // first is a std::map, so present comes out sorted by lowercase hash, and hashes
               // the caller does not own are simply absent.
               for (auto& [sha, n] : first) {
                   present.push_back(wanted[sha]);
                   nodesBy[wanted[sha]] = n->id;
               }
               sendJson(res, {{"present", present}, {"nodes", nodesBy}});
           }));

    s.Post("/api/v1/me/space-check", guarded([this](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               json body = parseBody(req);
               auto bytes = body.find("bytes");
               // Negative and non-numeric values are refused. A fractional number passes this test
               // and is then read as a whole number.
               if (bytes == body.end() || !bytes->is_number() || bytes->get<double>() < 0)
                   throw Problem{400, "bad_request", "\"bytes\" must be a number of bytes."};
               int64_t want = bytes->get<int64_t>();
               std::lock_guard lock(m_mu);
               int64_t quota = quotaFree(user), storage = storageFree();
               // A negative quota means no user limit, but storage always applies: want 100, quota
               // -1 and storage 50 give fits false.
               bool fits = (quota < 0 || want <= quota) && want <= storage;
               sendJson(res, {{"fits", fits}, {"quota_free", quota}, {"storage_free", storage}});
           }));
}

} // namespace cobaltine::devserver
