// The local reference server of the cloud: identity, key directory, update feed, sign-in, nodes,
// content, uploads, imports, and fault injection for tests. One instance may listen on several
// addresses; it runs on its own threads until stop().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cobaltine::devserver {

struct UserSpec {
    std::string name;
    std::string password;
    std::string totpSecret; // Base32; empty: no second factor
};

struct UpdateOffer {
    std::string version;
    std::string url;
    std::string notes;
};

struct Options {
    // "HOST:PORT" or "https://HOST:PORT"; port 0 picks a free port.
    std::vector<std::string> listen{"127.0.0.1:0"};
    std::string dataDir; // empty: a temporary folder removed by stop()
    std::vector<UserSpec> users;
    bool demo = false;
    std::string tlsCert;
    std::string tlsKey;
    int pageSize = 200;
    int64_t chunkSize = 0; // 0: what the client asks for
    int64_t quota = -1;    // bytes per user; -1: none
    int64_t storage = -1;  // bytes of content the server may hold; -1: the disk's free space
    std::vector<std::string> directoryAddrs; // empty: the server's own addresses
    std::optional<UpdateOffer> updateOffer;
    bool faultRoute = false; // serve /_dev/faults on loopback
    int deviceInterval = 5;  // seconds a device-code poll must wait
    int deviceExpiry = 600;  // seconds a device code stays valid
};

// One fault rule: requests whose method and path match are answered as described, `times` times
// (-1: until cleared). A rule may combine a delay with one of status, close, throttle or cut.
struct FaultRule {
    std::string method = "*"; // "*" for any
    std::string path = ".*";  // ECMAScript regular expression over the whole path
    int status = 0;           // answer with this status and a problem body
    int times = 1;
    int delayMs = 0;         // delay before the answer
    bool close = false;      // close the connection without an answer
    int64_t throttleBps = 0; // send the answer's body at this many bytes per second
    int64_t cutAfter = -1;   // send this many bytes of the answer's body, then close the connection
    bool corrupt = false;    // send the whole body with its first byte changed
};

enum class ImportFault { None, Pause, Fail };

struct NodeInfo {
    std::string id;
    std::string parentId;
    std::string owner;
    std::string name;
    bool folder = false;
    int64_t size = 0;
    std::string sha256;
    std::string capabilities;
};

class DevServer {
public:
    DevServer();
    ~DevServer(); // stops the server
    DevServer(const DevServer&) = delete;
    DevServer& operator=(const DevServer&) = delete;

    // Binds every listen address and starts serving. Throws std::runtime_error on failure.
    void start(Options options);
    void stop();
    bool running() const;

    std::vector<std::string> urls() const; // "http://127.0.0.1:PORT", in listen order
    std::string url() const { return urls().front(); }
    std::string cloudKey() const;
    std::string publicKey() const; // Base64
    std::string dataDir() const;
    // The line printed on start: {"urls": [...], "cloud_key": "...", "public_key": "..."}.
    std::string startLine() const;

    // Inspection.
    std::string rootId(const std::string& user) const;
    std::optional<NodeInfo> node(const std::string& id) const;
    std::vector<NodeInfo> children(const std::string& id) const;
    std::optional<NodeInfo> findPath(const std::string& user, const std::string& path) const; // "a/b/c"
    std::string contentPath(const std::string& sha256) const; // where a blob lives, or ""
    std::vector<std::string> recoveryCodes(const std::string& user) const;
    std::string userCodeOfLastDevice() const;
    int tokenCount() const;
    // Chunk PUTs received in full and stored, a chunk stored again at the same index included.
    int chunksStored() const;
    // Requests whose route has not finished yet; their answers may still be on the way. A
    // request from a client that has gone away counts until the server is done with it.
    int requestsInProgress() const;
    // Requests received so far whose method ("*" for any) and path (a regular expression over the
    // whole path) match.
    int countRequests(const std::string& method, const std::string& pathPattern) const;

    // Shaping state for tests.
    void setCapabilities(const std::string& nodeId, const std::string& capabilities);
    std::string addFile(const std::string& parentId, const std::string& name, const std::string& bytes,
                        const std::string& mime = {});
    std::string addFolder(const std::string& parentId, const std::string& name);
    // Deletes a file record, as a user deleting it in another client does.
    bool removeFile(const std::string& id);

    // Faults.
    void addFault(FaultRule rule);
    void clearFaults();
    bool expireUpload(const std::string& uploadId);
    bool forgetChunks(const std::string& uploadId);
    void signIdentityWithOtherKey(bool on);
    void setImportFault(ImportFault fault);
    void setImportEntryDelayMs(int ms);
    bool expireDeviceCode(const std::string& userCode);

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Parses the command line of cobaltine-devserver into options; throws std::invalid_argument.
Options parseCommandLine(const std::vector<std::string>& args);

} // namespace cobaltine::devserver
