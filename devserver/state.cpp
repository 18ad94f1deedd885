/*
 * Keeps the server's state in memory and on disk, and holds the lookups and checks that routes run
 * on it. load() reads state.json into the maps, sending every node through addNode so the child
 * index and the seq counter are rebuilt. save() only flags a write; the saver thread in saveLoop()
 * snapshots the state with stateJson() under m_mu and writes it with writeState() after releasing
 * the lock. The file is always written to a temporary name and then renamed over state.json. The
 * free functions at the end check names, ids and times, format dates, guess MIME types and compare
 * version strings.
 */
#include "server_impl.h"

#include <ctime>
#include <fstream>
#include <regex>
#include <sys/stat.h>

namespace cobaltine::devserver {

namespace {

// Stores every field, seq included, under the keys nodeFromStore reads back; a key renamed here
// must be renamed there too.
json nodeToStore(const Node& n) {
    return {{"id", n.id},
            {"parent_id", n.parentId},
            {"owner", n.owner},
            {"name", n.name},
            {"folder", n.folder},
            {"size", n.size},
            {"mime", n.mime},
            {"sha256", n.sha256},
            {"capabilities", n.capabilities},
            {"modified_at", n.modifiedAt},
            {"taken_at", n.takenAt},
            {"seq", n.seq}};
}

// j.at throws when a key is missing or has the wrong type, so one bad node makes the whole load
// throw.
Node nodeFromStore(const json& j) {
    Node n;
    n.id = j.at("id");
    n.parentId = j.at("parent_id");
    n.owner = j.at("owner");
    n.name = j.at("name");
    n.folder = j.at("folder");
    n.size = j.at("size");
    n.mime = j.at("mime");
    n.sha256 = j.at("sha256");
    n.capabilities = j.at("capabilities");
    n.modifiedAt = j.at("modified_at");
    n.takenAt = j.at("taken_at");
    n.seq = j.at("seq");
    return n;
}

// received is stored as an array of chunk indices, so a partly uploaded session resumes after a
// restart with the same chunks counted.
json sessionToStore(const Session& s) {
    return {{"id", s.id},
            {"owner", s.owner},
            {"parent_id", s.parentId},
            {"name", s.name},
            {"size", s.size},
            {"chunk_size", s.chunkSize},
            {"chunk_count", s.chunkCount},
            {"sha256", s.sha256},
            {"replace", s.replace},
            {"taken_at", s.takenAt},
            {"modified_at", s.modifiedAt},
            {"state", s.state},
            {"received", s.received},
            {"created_at", s.createdAt},
            {"node_id", s.nodeId}};
}

Session sessionFromStore(const json& j) {
    Session s;
    s.id = j.at("id");
    s.owner = j.at("owner");
    s.parentId = j.at("parent_id");
    s.name = j.at("name");
    s.size = j.at("size");
    s.chunkSize = j.at("chunk_size");
    s.chunkCount = j.at("chunk_count");
    s.sha256 = j.at("sha256");
    s.replace = j.at("replace");
    s.takenAt = j.at("taken_at");
    s.modifiedAt = j.at("modified_at");
    s.state = j.at("state");
    s.received = j.at("received").get<std::set<int64_t>>();
    s.createdAt = j.at("created_at");
    s.nodeId = j.at("node_id");
    return s;
}

// The state file holds importJson output plus owner and target_id, and importJson leaves out an
// empty current or message, so those two are read with defaults. source and dedupe fall back to
// defaults too; every other key is required.
ImportJob importFromStore(const json& j) {
    ImportJob job;
    job.id = j.at("id");
    job.owner = j.at("owner");
    job.archiveIds = j.at("archive_ids").get<std::vector<std::string>>();
    job.targetId = j.at("target_id");
    job.source = j.value("source", "auto");
    job.dedupe = j.value("dedupe", "anywhere");
    job.state = j.at("state");
    job.detected = j.at("detected");
    job.archiveIndex = j.at("archive_index");
    job.totalEntries = j.at("total_entries");
    job.entryIndex = j.at("entry_index");
    job.filesImported = j.at("files_imported");
    job.bytesImported = j.at("bytes_imported");
    job.duplicates = j.at("duplicates");
    job.failed = j.at("failed");
    job.current = j.value("current", "");
    job.message = j.value("message", "");
    // A job cut short by a stop goes on where it was at the next start.
    if (job.state == "running") job.state = "queued";
    return job;
}

} // namespace

// With no state file this returns and leaves the state empty; a file that is not valid JSON makes
// json::parse throw. Passwords are never stored, so loaded users start with no password and cannot
// sign in until ensureUser names them.
void DevServer::Impl::load() {
    fs::path file = data / "state.json";
    std::ifstream in(file);
    if (!in) return;
    json j = json::parse(in);
    // This is only a floor: addNode raises seq again to the largest stored node seq.
    seq = j.value("seq", int64_t(0));
    json usersJson = j.value("users", json::object());
    for (auto& [name, u] : usersJson.items()) {
        UserRecord r;
        r.name = name;
        r.rootId = u.at("root_id");
        r.recoveryCodes = u.value("recovery_codes", std::vector<std::string>{});
        r.totpSecret = u.value("totp", "");
        r.canSignIn = false; // until the command line names the user again
        users[name] = r;
    }
    // stateJson writes nodes in seq order, so each parent's childIndex list is rebuilt in creation
    // order, which is the listing order.
    for (auto& n : j.value("nodes", json::array()))
        addNode(nodeFromStore(n));
    json tokensJson = j.value("tokens", json::object());
    for (auto& [hash, user] : tokensJson.items())
        tokens[hash] = user;
    for (auto& s : j.value("sessions", json::array())) {
        Session session = sessionFromStore(s);
        sessions[session.id] = session;
    }
    for (auto& job : j.value("imports", json::array()))
        imports.push_back(importFromStore(job));
    for (auto& s : j.value("shares", json::array()))
        shares.emplace_back(s.at(0), s.at(1));
}

// The caller holds m_mu, because saveDue is guarded by it. Many calls before the saver wakes up
// end in a single write.
void DevServer::Impl::save() {
    saveDue = true;
    saveCv.notify_one();
}

// Runs on the saver thread. The snapshot is built under m_mu, but the disk write runs unlocked so
// routes are not held up by I/O. After each write it waits 50 ms, or less if saverEnds is set.
// Example: 300 saves within 10 ms cause one write for the first, and after the pause one more
// write for the rest. It returns as soon as it sees saverEnds, even if a later saveDue is still
// pending.
void DevServer::Impl::saveLoop() {
    std::unique_lock lock(m_mu);
    for (;;) {
        saveCv.wait(lock, [this] { return saveDue || saverEnds; });
        if (saveDue) {
            saveDue = false;
            json j = stateJson();
            lock.unlock();
            writeState(j);
            lock.lock();
        }
        if (saverEnds) return;
        // Changes made while this write ran, or within the next moment, go into one write.
        saveCv.wait_for(lock, std::chrono::milliseconds(50), [this] { return saverEnds; });
    }
}

// Writes while the caller still holds m_mu, so no change can land between the snapshot and the
// write.
void DevServer::Impl::saveNow() {
    writeState(stateJson());
}

// Passwords and canSignIn are left out; tokens go in as an object that maps token hash to user.
json DevServer::Impl::stateJson() const {
    json j;
    j["seq"] = seq;
    json u = json::object();
    for (auto& [name, r] : users)
        u[name] = {{"root_id", r.rootId}, {"recovery_codes", r.recoveryCodes}, {"totp", r.totpSecret}};
    j["users"] = u;
    json ns = json::array();
    // Parents first, so that a load can rebuild the child index in order.
    std::vector<const Node*> ordered;
    for (auto& [id, n] : nodes)
        ordered.push_back(&n);
    // The nodes map is ordered by id, not by creation, so sorting by seq is what puts parents,
    // which get the lower seq, before their children.
    std::sort(ordered.begin(), ordered.end(), [](const Node* a, const Node* b) { return a->seq < b->seq; });
    for (const Node* n : ordered)
        ns.push_back(nodeToStore(*n));
    j["nodes"] = ns;
    j["tokens"] = tokens;
    json ss = json::array();
    for (auto& [id, s] : sessions)
        ss.push_back(sessionToStore(s));
    j["sessions"] = ss;
    json is = json::array();
    for (auto& job : imports)
        is.push_back(importJson(job));
    // importJson leaves out owner and target_id, but importFromStore requires them, so they are
    // added to each entry here.
    for (size_t i = 0; i < imports.size(); ++i) {
        is[i]["owner"] = imports[i].owner;
        is[i]["target_id"] = imports[i].targetId;
    }
    j["imports"] = is;
    j["shares"] = shares;
    return j;
}

// If a write fails partway, the old state.json stays whole, because only the finished temporary
// file is renamed over it. A failed flush throws runtime_error, and a failed rename throws
// filesystem_error.
void DevServer::Impl::writeState(const json& j) const {
    fs::path file = data / "state.json";
    fs::path tmp = data / "state.json.tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump();
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, file);
}

// Creates the user or updates it. A changed TOTP secret throws away the old recovery codes. When a
// secret is set and no codes exist, it makes 8 codes of 5 characters each. Each random byte is
// masked to 5 bits, which indexes the 32-symbol alphabet exactly.
void DevServer::Impl::ensureUser(const UserSpec& spec, bool canSignIn) {
    UserRecord& r = users[spec.name];
    r.name = spec.name;
    r.password = spec.password;
    r.canSignIn = canSignIn;
    if (r.totpSecret != spec.totpSecret) {
        r.totpSecret = spec.totpSecret;
        r.recoveryCodes.clear();
    }
    if (!r.totpSecret.empty() && r.recoveryCodes.empty()) {
        for (int i = 0; i < 8; ++i) {
            std::string raw = randomBytes(5);
            std::string code;
            for (unsigned char c : raw)
                code += "0123456789ABCDEFGHJKMNPQRSTVWXYZ"[c & 31];
            r.recoveryCodes.push_back(code);
        }
    }
    // A root id that points to no node also gets a fresh root, so every user named here ends with
    // a root folder.
    if (r.rootId.empty() || !findNode(r.rootId)) {
        Node root;
        root.id = randomId();
        root.owner = spec.name;
        root.name = "My files";
        root.folder = true;
        root.modifiedAt = nowText();
        r.rootId = addNode(root).id;
    }
}

// seq 0 marks a new node, which gets the next number. A loaded node keeps its stored number and
// lifts the counter, so later nodes still sort after it.
Node& DevServer::Impl::addNode(Node n) {
    if (n.seq == 0)
        n.seq = ++seq;
    else
        seq = std::max(seq, n.seq);
    if (!n.parentId.empty()) childIndex[n.parentId].push_back(n.id);
    auto [it, inserted] = nodes.emplace(n.id, n);
    return it->second;
}

// Only this node is removed: its children stay in nodes, and its own childIndex entry is not
// erased. For a root, childIndex[""] is created if absent.
void DevServer::Impl::removeNode(const std::string& id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    auto& siblings = childIndex[it->second.parentId];
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    nodes.erase(it);
}

Node* DevServer::Impl::findNode(const std::string& id) {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : &it->second;
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Names match without regard to ASCII case only, by a linear scan of the parent's list. operator[]
// adds an empty list for an unknown parent.
Node* DevServer::Impl::findChild(const std::string& parentId, const std::string& name) {
    std::string wanted = lower(name);
    for (const std::string& id : childIndex[parentId]) {
        Node* n = findNode(id);
        if (n && lower(n->name) == wanted) return n;
    }
    return nullptr;
}

// Example: if "photo.jpg" exists it tries "photo (1).jpg", then "photo (2).jpg", and so on.
// "a.tar.gz" becomes "a.tar (1).gz", and ".env", whose dot is at 0, becomes ".env (1)". Clashes
// are found without regard to case, through findChild.
std::string DevServer::Impl::uniqueName(const std::string& parentId, const std::string& name) {
    if (!findChild(parentId, name)) return name;
    size_t dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    std::string ext = (dot == std::string::npos || dot == 0) ? "" : name.substr(dot);
    for (int i = 1;; ++i) {
        std::string candidate = stem + " (" + std::to_string(i) + ")" + ext;
        if (!findChild(parentId, candidate)) return candidate;
    }
}

// Walks from the node up through its ancestors. Owning any ancestor, or a share on any ancestor,
// grants read access to everything below it. Every step scans the whole shares list.
bool DevServer::Impl::canRead(const std::string& user, const std::string& id) {
    for (Node* n = findNode(id); n; n = findNode(n->parentId)) {
        if (n->owner == user) return true;
        for (auto& [shared, with] : shares)
            if (shared == n->id && with == user) return true;
    }
    return false;
}

// Only ownership of the node itself counts; shares never grant write access.
bool DevServer::Impl::canWrite(const std::string& user, const std::string& id) {
    Node* n = findNode(id);
    return n && n->owner == user;
}

// Scans every node on each call and skips folders, whose size does not count.
int64_t DevServer::Impl::usedBytes(const std::string& user) {
    int64_t used = 0;
    for (auto& [id, n] : nodes)
        if (n.owner == user && !n.folder) used += n.size;
    return used;
}

// A negative quota means no limit and gives -1. Example: quota 100 with 130 bytes used gives 0,
// never a negative number.
int64_t DevServer::Impl::quotaFree(const std::string& user) {
    if (options.quota < 0) return -1;
    return std::max<int64_t>(0, options.quota - usedBytes(user));
}

// With no storage limit this is the real free space of the data filesystem, or 0 if that cannot be
// read. Otherwise the blob files are summed, and since blobs are named by hash, content stored
// twice counts once.
int64_t DevServer::Impl::storageFree() {
    if (options.storage < 0) {
        std::error_code ec;
        auto info = fs::space(data, ec);
        return ec ? 0 : int64_t(info.available);
    }
    int64_t stored = 0;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(data / "blobs", ec))
        stored += int64_t(e.file_size(ec));
    return std::max<int64_t>(0, options.storage - stored);
}

// Gives an empty string unless isHex64 accepts the hash, so the path cannot point outside
// data/blobs.
std::string DevServer::Impl::blobPath(const std::string& sha) const {
    if (!isHex64(sha)) return {};
    return (data / "blobs" / sha).string();
}

// Content already in the store is kept, and the new temporary copy is deleted. Both paths lie
// under data, so the rename stays within one directory tree.
void DevServer::Impl::storeBlob(const fs::path& tmp, const std::string& sha) {
    fs::path target = blobPath(sha);
    std::error_code ec;
    if (fs::exists(target, ec)) {
        fs::remove(tmp, ec);
        return;
    }
    fs::rename(tmp, target);
}

std::string DevServer::Impl::tempPath() {
    return (data / "tmp" / randomId()).string();
}

// UTC to the second, in the form YYYY-MM-DDTHH:MM:SSZ, which validTime accepts.
std::string DevServer::Impl::nowText() const {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// This is the form clients see: owner and seq are left out, and an empty parentId or takenAt
// becomes JSON null.
json DevServer::Impl::nodeJson(const Node& n) const {
    json j = {{"id", n.id},
              {"parent_id", n.parentId.empty() ? json(nullptr) : json(n.parentId)},
              {"name", n.name},
              {"kind", n.folder ? "folder" : "file"},
              {"size", n.size},
              {"mime", n.mime},
              {"sha256", n.sha256},
              {"capabilities", n.capabilities},
              {"modified_at", n.modifiedAt},
              {"taken_at", n.takenAt.empty() ? json(nullptr) : json(n.takenAt)}};
    return j;
}

// The last chunk may be short. Example: size 10 and chunkSize 4 give chunks 0, 1 and 2, which
// count 4 + 4 + min(4, 10 - 8) = 10 bytes.
json DevServer::Impl::sessionJson(const Session& s) const {
    int64_t bytes = 0;
    for (int64_t i : s.received)
        bytes += std::min(s.chunkSize, s.size - i * s.chunkSize);
    return {{"id", s.id},
            {"state", s.state},
            {"parent_id", s.parentId},
            {"name", s.name},
            {"size", s.size},
            {"chunk_size", s.chunkSize},
            {"chunk_count", s.chunkCount},
            {"received_chunks", s.received},
            {"received_bytes", bytes}};
}

json DevServer::Impl::importJson(const ImportJob& j) const {
    json out = {{"id", j.id},
                {"state", j.state},
                {"source", j.source},
                {"dedupe", j.dedupe},
                {"detected", j.detected},
                {"archive_ids", j.archiveIds},
                {"archive_index", j.archiveIndex},
                {"total_entries", j.totalEntries},
                {"entry_index", j.entryIndex},
                {"files_imported", j.filesImported},
                {"bytes_imported", j.bytesImported},
                {"duplicates", j.duplicates},
                {"failed", j.failed}};
    if (!j.current.empty()) out["current"] = j.current;
    if (!j.message.empty()) out["message"] = j.message;
    return out;
}

// The length limit counts bytes, not characters. Path separators, NUL and control characters are
// refused, so a name cannot reach outside its folder.
bool validName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
    return true;
}

bool validId(const std::string& id) {
    static const std::regex pattern("^[A-Za-z0-9_-]{1,64}$");
    return std::regex_match(id, pattern);
}

// Accepts RFC 3339 date-times with optional fractional seconds and a Z or ±HH:MM offset.
bool validTime(const std::string& t) {
    static const std::regex pattern(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)$)");
    return std::regex_match(t, pattern);
}

// Parses only up to the seconds and reads them as UTC; any fraction or offset is ignored. It gives
// an empty string when even that much does not parse.
std::string httpDate(const std::string& rfc3339) {
    std::tm tm{};
    if (!strptime(rfc3339.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return {};
    std::time_t t = timegm(&tm);
    std::tm g{};
    gmtime_r(&t, &g);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return buf;
}

// Uses the text after the last dot, lowercased, so "IMG.JPG" gives image/jpeg and "a.tar.gz" gives
// application/gzip. A name with no dot, or an unknown extension, gives application/octet-stream.
std::string mimeFor(const std::string& name) {
    static const std::map<std::string, std::string> types = {
        {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},     {"png", "image/png"},
        {"gif", "image/gif"},         {"webp", "image/webp"},     {"heic", "image/heic"},
        {"bmp", "image/bmp"},         {"svg", "image/svg+xml"},   {"txt", "text/plain"},
        {"md", "text/markdown"},      {"csv", "text/csv"},        {"html", "text/html"},
        {"json", "application/json"}, {"pdf", "application/pdf"}, {"zip", "application/zip"},
        {"tar", "application/x-tar"}, {"gz", "application/gzip"}, {"tgz", "application/gzip"},
        {"mp4", "video/mp4"},         {"mov", "video/quicktime"}, {"webm", "video/webm"},
        {"mkv", "video/x-matroska"},  {"mp3", "audio/mpeg"},      {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},         {"m4a", "audio/mp4"},       {"flac", "audio/flac"}};
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return "application/octet-stream";
    auto it = types.find(lower(name.substr(dot + 1)));
    return it == types.end() ? "application/octet-stream" : it->second;
}

// Cuts off everything from '+' and then from '-', so "1.2.0-beta" equals "1.2". Missing parts
// count as 0, and parts stol cannot parse count as 0 as well. Parts compare as numbers: "1.10"
// against "1.9" gives 1. The result is -1, 0 or 1.
int compareVersions(const std::string& a, const std::string& b) {
    auto parts = [](std::string v) {
        v = v.substr(0, v.find('+'));
        v = v.substr(0, v.find('-'));
        std::vector<long> out;
        std::stringstream ss(v);
        std::string p;
        while (std::getline(ss, p, '.')) {
            try {
                out.push_back(std::stol(p));
            } catch (...) {
                out.push_back(0);
            }
        }
        return out;
    };
    auto pa = parts(a), pb = parts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace cobaltine::devserver
