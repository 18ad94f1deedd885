// Internals of DevServer shared by its translation units: the state, its persistence and the
// helpers that routes use. Every member of State is guarded by Impl::m_mu.
#pragma once

#include "crypto.h"
#include "dev_server.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace cobaltine::devserver {

namespace fs = std::filesystem;
using json = nlohmann::json;

// An error answer in problem-details form; thrown by route code and turned into the answer.
struct Problem {
    int status;
    std::string code;
    std::string detail;
};

struct Node {
    std::string id;
    std::string parentId; // empty for a root
    std::string owner;
    std::string name;
    bool folder = false;
    int64_t size = 0;
    std::string mime;
    std::string sha256;
    std::string capabilities = "preview,download";
    std::string modifiedAt;
    std::string takenAt;
    int64_t seq = 0; // creation order, the listing order
};

struct Session {
    std::string id;
    std::string owner;
    std::string parentId;
    std::string name;
    int64_t size = 0;
    int64_t chunkSize = 0;
    int64_t chunkCount = 0;
    std::string sha256;
    bool replace = false;
    std::string takenAt;
    std::string modifiedAt;
    std::string state = "open"; // open, completed, failed, expired
    std::set<int64_t> received;
    int64_t createdAt = 0; // seconds since 1970
    std::string nodeId;    // once completed
};

struct ImportJob {
    std::string id;
    std::string owner;
    std::vector<std::string> archiveIds;
    std::string targetId;
    std::string source;
    std::string dedupe;
    std::string state = "queued";
    std::string detected = "archive";
    int64_t archiveIndex = 0;
    int64_t totalEntries = 0;
    int64_t entryIndex = 0;
    int64_t filesImported = 0;
    int64_t bytesImported = 0;
    int64_t duplicates = 0;
    int64_t failed = 0;
    std::string current;
    std::string message;
};

struct UserRecord {
    std::string name;
    std::string password; // from the command line, never stored
    std::string totpSecret;
    std::string rootId;
    std::vector<std::string> recoveryCodes;
    bool canSignIn = true;
};

struct DeviceCode {
    std::string deviceCode;
    std::string userCode;
    std::string clientProfile;
    std::string deviceName;
    std::chrono::steady_clock::time_point expiresAt;
    std::chrono::steady_clock::time_point lastPoll{};
    std::string state = "pending"; // pending, approved, denied, used
    std::string user;
};

struct MfaTicket {
    std::string user;
    std::chrono::steady_clock::time_point expiresAt;
};

struct ActiveFault {
    FaultRule rule;
    std::regex pattern;
};

struct DevServer::Impl {
    Options options;
    fs::path data;
    bool ownsData = false;
    std::optional<KeyPair> keys;
    std::string publicKeyRaw;
    std::string cloudKey;
    std::vector<std::string> urls;

    mutable std::mutex m_mu;
    std::map<std::string, UserRecord> users;
    std::map<std::string, Node> nodes;
    std::map<std::string, std::vector<std::string>> childIndex; // parent -> children in order
    std::map<std::string, std::string> tokens;                  // SHA-256 of the token -> user
    std::map<std::string, Session> sessions;
    std::vector<ImportJob> imports;
    std::vector<std::pair<std::string, std::string>> shares; // node id, user it is shared with
    std::map<std::string, DeviceCode> deviceCodes;           // by device code
    std::map<std::string, MfaTicket> mfaTickets;
    std::string lastUserCode;
    int64_t seq = 0;
    int chunksStored = 0;

    std::vector<ActiveFault> faults;
    bool otherIdentityKey = false;
    std::optional<KeyPair> otherKeys;
    ImportFault importFault = ImportFault::None;
    int importEntryDelayMs = 0;

    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> listeners;
    std::atomic<bool> stopping{false};
    std::atomic<int> requestsInProgress{0};
    std::vector<std::pair<std::string, std::string>> requestLog; // method and path, under m_mu
    std::condition_variable stopCv;                              // wakes delays and the import worker
    std::thread importWorker;
    std::condition_variable importCv;
    // The state file is written behind the changes: a burst of changes becomes one write, so a
    // tree of thousands of files is not rewritten once per file. stop() writes what is left.
    std::thread saver;
    std::condition_variable saveCv;
    bool saveDue = false;   // under m_mu
    bool saverEnds = false; // under m_mu; set once nothing can change the state any more

    // Life cycle (dev_server.cpp).
    void start();
    void stop();
    void installRoutes(httplib::Server& server);
    bool sleepUnlessStopping(std::chrono::milliseconds d);

    // State and persistence (state.cpp); callers hold m_mu unless noted.
    void load();
    void save();    // asks the saver to write the state soon
    void saveNow(); // builds and writes the state file at once
    void saveLoop();
    nlohmann::json stateJson() const;
    void writeState(const nlohmann::json& j) const; // needs no lock
    void ensureUser(const UserSpec& spec, bool canSignIn);
    Node& addNode(Node n);
    void removeNode(const std::string& id);
    Node* findNode(const std::string& id);
    Node* findChild(const std::string& parentId, const std::string& name);
    std::string uniqueName(const std::string& parentId, const std::string& name);
    bool canRead(const std::string& user, const std::string& id);
    bool canWrite(const std::string& user, const std::string& id);
    int64_t usedBytes(const std::string& user);
    int64_t quotaFree(const std::string& user);
    int64_t storageFree();
    std::string blobPath(const std::string& sha) const; // data/blobs/<sha>, sha checked
    // Moves a finished temporary file into the content store under its hash (no lock needed).
    void storeBlob(const fs::path& tmp, const std::string& sha);
    std::string nowText() const;
    json nodeJson(const Node& n) const;
    json sessionJson(const Session& s) const;
    json importJson(const ImportJob& j) const;
    std::string tempPath();

    // Routes (routes_*.cpp).
    std::string authUser(const httplib::Request& req);
    void routesAuth(httplib::Server& s);
    void routesNodes(httplib::Server& s);
    void routesUploads(httplib::Server& s);
    void routesImports(httplib::Server& s);
    void routesOpen(httplib::Server& s); // identity, directory, update feed, faults

    // Imports (imports.cpp).
    void importLoop();
    void runImport(const std::string& jobId);

    // Demo content (demo.cpp).
    void seedDemo();
    std::string addFileLocked(const std::string& parentId, const std::string& owner, const std::string& name,
                              const std::string& bytes, const std::string& mime, const std::string& takenAt);
};

// The socket of the connection a request came on, or -1.
int connectionSocket(const httplib::Request& req);
// Shuts the request's connection down, so that it ends without an answer.
void dropConnection(const httplib::Request& req);
using BodySink = std::function<void(const char* data, size_t n)>;
// Reads the request's body whole, handing it to the sink in order, in blocks of up to 1 MiB on a
// plain socket. False when it did not arrive whole; the connection is then shut down.
bool readBody(const httplib::Request& req, const httplib::ContentReader& reader, bool plainSocket,
              const BodySink& sink);

// Helpers shared by the routes.
json parseBody(const httplib::Request& req);
void sendJson(httplib::Response& res, const json& body, int status = 200);
void sendProblem(httplib::Response& res, int status, const std::string& code, const std::string& detail);
using Route = std::function<void(const httplib::Request&, httplib::Response&)>;
httplib::Server::Handler guarded(Route route);
bool validId(const std::string& id);
bool validName(const std::string& name);
std::string mimeFor(const std::string& name);
std::string lower(std::string s);
bool validTime(const std::string& t);
std::string httpDate(const std::string& rfc3339);
int compareVersions(const std::string& a, const std::string& b);
// A thumbnail (JPEG) of the image or video at `file`, fitting `size`; empty when none can be made.
std::string makeThumbnail(const std::string& file, const std::string& mime, int size);

} // namespace cobaltine::devserver
