/*
 * Runs the dev server's lifecycle and its test-facing controls. DevServer owns an Impl that start
 * fills in a fixed order: a data folder, a key pair, loaded and seeded state, a saver thread, one
 * httplib server per listen address, listener threads and an import worker; stop tears these down
 * in reverse so the saver writes last. Each server's pre-routing step logs the request and applies
 * the first matching injected fault. The fault either answers at once or leaves marker headers
 * that the post-routing step turns into a corrupted, cut or throttled body. DevServer's accessors
 * lock m_mu around the shared state, and parseCommandLine builds the Options that start consumes.
 */
#include "server_impl.h"

#include <cstdlib>
#include <regex>
#include <sys/stat.h>

namespace cobaltine::devserver {

namespace {

// One parsed listen address. Port 0 asks the system to choose a free port.
struct ListenSpec {
    bool https = false;
    std::string host;
    int port = 0;
};

ListenSpec parseListen(std::string text) {
    ListenSpec spec;
    if (text.rfind("https://", 0) == 0) {
        spec.https = true;
        text = text.substr(8);
    } else if (text.rfind("http://", 0) == 0) {
        text = text.substr(7);
    }
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("listen address needs a port: " + text);
    spec.host = text.substr(0, colon);
    // Brackets are removed here, and start puts them back when it prints the URL.
    if (spec.host.size() > 1 && spec.host.front() == '[' && spec.host.back() == ']')
        spec.host = spec.host.substr(1, spec.host.size() - 2);
    spec.port = std::stoi(text.substr(colon + 1));
    if (spec.host.empty() || spec.port < 0 || spec.port > 65535)
        throw std::invalid_argument("bad listen address: " + text);
    return spec;
}

} // namespace

namespace {
// Maps a status code to the problem title. Codes without a case fall back by class, so 418 gives
// Request Failed and 504 gives Server Error.
const char* statusTitle(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 402:
        return "Payment Required";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 507:
        return "Insufficient Storage";
    default:
        return status < 500 ? "Request Failed" : "Server Error";
    }
}
} // namespace

// An empty body counts as an empty object, so routes can read optional members from it. Parsing
// runs with exceptions off, and both invalid JSON and a non-object such as [1] or 5 become a
// Problem 400.
json parseBody(const httplib::Request& req) {
    if (req.body.empty()) return json::object();
    json j = json::parse(req.body, nullptr, false);
    if (j.is_discarded()) throw Problem{400, "malformed_json", "The request body is not valid JSON."};
    if (!j.is_object()) throw Problem{400, "malformed_json", "The request body must be a JSON object."};
    return j;
}

void sendJson(httplib::Response& res, const json& body, int status) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Answers in the problem-details shape. The code becomes a urn:problem: type and the title comes
// from statusTitle, so (404, "x") gives type urn:problem:x and title Not Found.
void sendProblem(httplib::Response& res, int status, const std::string& code, const std::string& detail) {
    res.status = status;
    json body = {{"type", "urn:problem:" + code},
                 {"title", statusTitle(status)},
                 {"detail", detail},
                 {"status", status}};
    res.set_content(body.dump(), "application/problem+json");
}

// Wraps a route so that a thrown Problem or json::exception becomes a problem answer. Other
// exceptions pass on to the exception handler set in installRoutes, which answers 500.
httplib::Server::Handler guarded(Route route) {
    return [route](const httplib::Request& req, httplib::Response& res) {
        try {
            route(req, res);
        } catch (const Problem& p) {
            // Every header is dropped, including any fault markers the pre-routing step set. The
            // problem answer is therefore never corrupted, cut or throttled.
            res.headers.clear();
            sendProblem(res, p.status, p.code, p.detail);
        } catch (const json::exception& e) {
            // These errors come from reading a member as the wrong type, such as a string where a
            // number is expected, so they are reported as a 400.
            sendProblem(res, 400, "bad_request", std::string("Unexpected member type: ") + e.what());
        }
    };
}

namespace {
// Set between the pre- and post-routing steps of the request this thread is serving. httplib
// answers some bad requests without pre-routing them, so post-routing alone cannot count down.
thread_local bool t_routing = false;

// The answer's body as a provider with its length and type, taken out of the answer so that a
// provider wrapping it can be set in its place.
struct TakenBody {
    httplib::ContentProvider provider;
    size_t length;
    std::string type;
};
// A content provider set by the route is taken as it is. Otherwise the plain body moves into a
// shared string so that every copy of the provider reads the same bytes, and the provider writes
// the slice [offset, offset+len). Content-Type is removed because the caller passes the type to
// set_content_provider instead.
TakenBody takeBody(httplib::Response& res) {
    TakenBody taken{res.content_provider_, res.content_length_, res.get_header_value("Content-Type")};
    if (!taken.provider) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        taken.length = body->size();
        taken.provider = [body](size_t offset, size_t len, httplib::DataSink& sink) {
            sink.write(body->data() + offset, len);
            return true;
        };
    }
    res.headers.erase("Content-Type");
    return taken;
}

// Keeps the answer's head and its full length, sends the first bytes of its body, then drops the
// connection, as a network that fails in the middle of a transfer does.
void cutBody(httplib::Response& res) {
    // cut is a byte count from the start of the body. With a cut of 100 the client gets bytes 0 to
    // 99, while the Content-Length still states the full size.
    const int64_t cut = std::stoll(res.get_header_value("X-Devserver-Cut"));
    res.headers.erase("X-Devserver-Cut");
    auto [inner, length, type] = takeBody(res);
    res.set_content_provider(length, type, [inner, cut](size_t offset, size_t len, httplib::DataSink& sink) {
        if (int64_t(offset) >= cut) return false; // the library closes the connection
        httplib::DataSink limited;
        size_t sent = 0;
        // Caps what the inner provider writes at the cut. At offset 60 with a cut of 100, an
        // 80-byte write passes 40 bytes and later writes pass none. Writes past the cut still
        // report success, so the inner provider does not fail the call by itself.
        limited.write = [&](const char* d, size_t n) {
            const size_t room = size_t(cut - int64_t(offset)) - sent;
            const size_t take = std::min(n, room);
            sent += take;
            return take == 0 || sink.write(d, take);
        };
        limited.is_writable = sink.is_writable;
        // A call that sent nothing returns false, which closes the connection. A call that reached
        // the cut returns true, and the next call starts at or past the cut and ends the transfer
        // above.
        return inner(offset, len, limited) && sent > 0;
    });
}
// The whole body at its full length, its first byte changed: damage no transport check notices.
void corruptBody(httplib::Response& res) {
    res.headers.erase("X-Devserver-Corrupt");
    auto [inner, length, type] = takeBody(res);
    res.set_content_provider(length, type, [inner](size_t offset, size_t len, httplib::DataSink& sink) {
        httplib::DataSink flipping;
        // at tracks the absolute body position across this call's writes, so only the byte at
        // offset 0 changes, and only once, even when the body arrives in many writes.
        size_t at = offset;
        flipping.write = [&](const char* d, size_t n) {
            if (at == 0 && n > 0) {
                std::string changed(d, n);
                // XOR with a nonzero value always changes the byte and keeps the length the same.
                changed[0] = char(changed[0] ^ 0x5a);
                at += n;
                return sink.write(changed.data(), n);
            }
            at += n;
            return sink.write(d, n);
        };
        flipping.is_writable = sink.is_writable;
        return inner(offset, len, flipping);
    });
}
} // namespace

// Sleeps up to d unless a stop is requested. Returns true when the full time passed and false when
// stopping was set before or during the wait, so callers can abort. The wait releases m_mu while
// it sleeps.
bool DevServer::Impl::sleepUnlessStopping(std::chrono::milliseconds d) {
    std::unique_lock lock(m_mu);
    return !stopCv.wait_for(lock, d, [this] { return stopping.load(); });
}

void DevServer::Impl::installRoutes(httplib::Server& server) {
    // Each server gets its own pool of 24 worker threads, which bounds how many requests it serves
    // at once.
    server.new_task_queue = [] { return new httplib::ThreadPool(24); };
    // Short idle keep-alive, so that a stop does not wait long on a client's idle connection.
    server.set_keep_alive_timeout(2);
    server.set_keep_alive_max_count(100);
    // Request bodies of up to 256 MiB (268435456 bytes) are accepted.
    server.set_payload_max_length(size_t(256) << 20);
    // Each answer goes out as a head and a body in two writes; with Nagle on, the body waits for
    // the client's delayed ACK, some 40 ms per request.
    server.set_tcp_nodelay(true);
    // Runs before every routed request. It counts the request as in progress, logs it and checks
    // the fault rules; returning Unhandled lets normal routing go on.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!t_routing) {
            t_routing = true;
            ++requestsInProgress;
        }
        // Faults are checked in the order they were added, and only the first match applies. A
        // method of * matches any method, and the pattern must match the whole path. A rule with
        // times above 0 is used that many times and then removed, while 0 or less keeps it
        // indefinitely.
        std::optional<FaultRule> hit;
        {
            std::lock_guard lock(m_mu);
            requestLog.emplace_back(req.method, req.path);
            for (auto it = faults.begin(); it != faults.end(); ++it) {
                if (it->rule.method != "*" && it->rule.method != req.method) continue;
                if (!std::regex_match(req.path, it->pattern)) continue;
                hit = it->rule;
                if (it->rule.times > 0 && --it->rule.times == 0) faults.erase(it);
                break;
            }
        }
        if (!hit) return httplib::Server::HandlerResponse::Unhandled;
        // The delay runs outside the lock so that other requests go on, and it ends early when the
        // server stops.
        if (hit->delayMs > 0) sleepUnlessStopping(std::chrono::milliseconds(hit->delayMs));
        if (hit->close) {
            // Status 500 keeps the error handler below from writing a body into an answer whose
            // connection is dropped.
            dropConnection(req);
            res.status = 500;
            return httplib::Server::HandlerResponse::Handled;
        }
        // An injected status answers with a problem body, and the route never runs.
        if (hit->status > 0) {
            sendProblem(res, hit->status, "injected", "Fault injected by the dev server.");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Carried to the post-routing step, which wraps whatever body the route made.
        if (hit->throttleBps > 0) res.set_header("X-Devserver-Throttle", std::to_string(hit->throttleBps));
        if (hit->cutAfter >= 0) res.set_header("X-Devserver-Cut", std::to_string(hit->cutAfter));
        if (hit->corrupt) res.set_header("X-Devserver-Corrupt", "1");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Runs after the route. It ends the in-progress count, then wraps the body once for each
    // marker header. Order matters: corruption applies to the full body, the cut wraps the
    // corrupted provider, and throttling wraps both, so a cut answer is also throttled.
    server.set_post_routing_handler([this](const httplib::Request&, httplib::Response& res) {
        if (t_routing) {
            t_routing = false;
            --requestsInProgress;
        }
        if (res.has_header("X-Devserver-Corrupt")) corruptBody(res);
        if (res.has_header("X-Devserver-Cut")) cutBody(res);
        if (!res.has_header("X-Devserver-Throttle")) return;
        int64_t bps = std::stoll(res.get_header_value("X-Devserver-Throttle"));
        res.headers.erase("X-Devserver-Throttle");
        auto [inner, length, type] = takeBody(res);
        res.set_content_provider(
            length, type, [this, inner, bps](size_t offset, size_t len, httplib::DataSink& sink) {
                // A tenth of a second's worth at a time.
                size_t slice = std::max<size_t>(1, size_t(bps / 10));
                std::string part;
                httplib::DataSink collector;
                collector.write = [&part](const char* d, size_t n) {
                    part.append(d, n);
                    return true;
                };
                collector.is_writable = [] { return true; };
                // The inner provider may give less than asked for at a time.
                const size_t want = std::min(len, slice);
                // The loop asks again for whatever is still missing. An inner failure, or a call
                // that adds nothing, aborts the transfer instead of spinning.
                while (part.size() < want) {
                    const size_t before = part.size();
                    if (!inner(offset + before, want - before, collector) || part.size() == before)
                        return false;
                }
                // A stop ends the transfer, so stopping need not wait for a slow download.
                if (!sleepUnlessStopping(std::chrono::milliseconds(100))) return false;
                return sink.write(part.data(), part.size());
            });
    });
    // Fills in a problem body for httplib's own errors, such as an unknown route (404), but only
    // when nothing else has made a body. Status 500 is left alone.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty() && !res.content_provider_ && res.status >= 400 && res.status != 500)
            sendProblem(res, res.status, res.status == 404 ? "not_found" : "error",
                        res.status == 404 ? "No such route." : "The request failed.");
    });
    // An uncaught exception from a route becomes a 500 problem carrying the exception's message.
    // Anything not derived from std::exception keeps the generic text.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "Internal error.";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        sendProblem(res, 500, "internal", what);
    });
    routesOpen(server);
    routesAuth(server);
    routesNodes(server);
    routesUploads(server);
    routesImports(server);
}

// Without a data folder, a private one is made with mkdtemp and marked ownsData, so stop deletes
// it later. A folder that was given is kept.
void DevServer::Impl::start() {
    if (options.dataDir.empty()) {
        std::string tmpl = (fs::temp_directory_path() / "cobaltine-devserver-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot make a temporary folder");
        data = tmpl;
        ownsData = true;
    } else {
        data = fs::absolute(options.dataDir);
        fs::create_directories(data);
    }
    ::chmod(data.c_str(), 0700);
    for (const char* sub : {"blobs", "uploads", "tmp", "thumbs"})
        fs::create_directories(data / sub);
    std::error_code ec;
    // Leftovers in tmp from an earlier run are removed, and errors are ignored.
    for (auto& e : fs::directory_iterator(data / "tmp", ec))
        fs::remove_all(e.path(), ec);

    keys = KeyPair::loadOrCreate(data / "identity.key");
    publicKeyRaw = keys->publicKey();
    cloudKey = cloudKeyFor(publicKeyRaw);

    {
        std::lock_guard lock(m_mu);
        load();
        for (size_t i = 0; i < options.users.size(); ++i)
            ensureUser(options.users[i], true);
        if (options.demo && !options.users.empty()) seedDemo();
        saveNow();
    }
    saver = std::thread([this] { saveLoop(); });

    for (const std::string& text : options.listen) {
        ListenSpec spec = parseListen(text);
        std::unique_ptr<httplib::Server> server;
        if (spec.https) {
            if (options.tlsCert.empty() || options.tlsKey.empty())
                throw std::invalid_argument("https listen addresses need --tls-cert and --tls-key");
            server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
        } else {
            server = std::make_unique<httplib::Server>();
        }
        // is_valid is checked for plain servers too. For TLS it fails when the certificate or key
        // files cannot be used.
        if (!server->is_valid()) throw std::runtime_error("cannot set up TLS with the given files");
        installRoutes(*server);
        int port = spec.port;
        // Port 0 binds to any free port and uses the port returned. A failed fixed bind becomes
        // -1, so both kinds of failure reach the throw below.
        if (port == 0)
            port = server->bind_to_any_port(spec.host);
        else if (!server->bind_to_port(spec.host, port))
            port = -1;
        if (port <= 0) throw std::runtime_error("cannot listen on " + text);
        std::string host = spec.host.find(':') != std::string::npos ? "[" + spec.host + "]" : spec.host;
        urls.push_back((spec.https ? "https://" : "http://") + host + ":" + std::to_string(port));
        servers.push_back(std::move(server));
    }
    for (auto& server : servers)
        listeners.emplace_back([s = server.get()] { s->listen_after_bind(); });
    // httplib's stop() does nothing until its accept loop runs, so a stop right after start
    // would leave that loop waiting forever; start() returns only once every loop runs.
    for (auto& server : servers)
        while (!server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The import worker starts last, once every server is accepting connections.
    importWorker = std::thread([this] { importLoop(); });
}

// Stops in order. First it sets the flag and wakes sleeping requests and the import worker, then
// stops the servers and joins their listener threads, then joins the import worker. Only after
// that does it end the saver, so the final save includes every change. DevServer::start also calls
// it after a failed start.
void DevServer::Impl::stop() {
    {
        std::lock_guard lock(m_mu);
        stopping = true;
    }
    // Notifying after the lock is released wakes threads waiting in sleepUnlessStopping and on
    // importCv.
    stopCv.notify_all();
    importCv.notify_all();
    for (auto& server : servers)
        server->stop();
    for (auto& t : listeners)
        t.join();
    if (importWorker.joinable()) importWorker.join();
    // Requests and imports have ended; the saver writes the last changes and ends.
    {
        std::lock_guard lock(m_mu);
        saverEnds = true;
    }
    saveCv.notify_all();
    if (saver.joinable()) saver.join();
    listeners.clear();
    servers.clear();
    // Only a folder made by start is deleted. A folder passed with --data stays.
    if (ownsData) {
        std::error_code ec;
        fs::remove_all(data, ec);
    }
}

// ---- DevServer ----

DevServer::DevServer() = default;
// Stops a running server on destruction and does nothing when none is running.
DevServer::~DevServer() {
    stop();
}

// Only one start is allowed until stop. A failed start cleans up, rethrows and leaves the object
// not running.
void DevServer::start(Options options) {
    if (m_impl) throw std::logic_error("already started");
    m_impl = std::make_unique<Impl>();
    m_impl->options = std::move(options);
    try {
        m_impl->start();
    } catch (...) {
        m_impl->stop();
        m_impl.reset();
        throw;
    }
}

// Safe to call repeatedly. Once it returns, running() reports false.
void DevServer::stop() {
    if (!m_impl) return;
    m_impl->stop();
    m_impl.reset();
}

bool DevServer::running() const {
    return m_impl != nullptr;
}
// These accessors read m_impl without a check, so they need a running server.
std::vector<std::string> DevServer::urls() const {
    return m_impl->urls;
}
std::string DevServer::cloudKey() const {
    return m_impl->cloudKey;
}
std::string DevServer::publicKey() const {
    return base64(m_impl->publicKeyRaw);
}
std::string DevServer::dataDir() const {
    return m_impl->data.string();
}

std::string DevServer::startLine() const {
    return json{{"urls", urls()}, {"cloud_key", cloudKey()}, {"public_key", publicKey()}}.dump();
}

namespace {
NodeInfo info(const Node& n) {
    return {n.id, n.parentId, n.owner, n.name, n.folder, n.size, n.sha256, n.capabilities};
}
} // namespace

// Returns an empty string for an unknown user.
std::string DevServer::rootId(const std::string& user) const {
    std::lock_guard lock(m_impl->m_mu);
    auto it = m_impl->users.find(user);
    return it == m_impl->users.end() ? std::string() : it->second.rootId;
}

std::optional<NodeInfo> DevServer::node(const std::string& id) const {
    std::lock_guard lock(m_impl->m_mu);
    Node* n = m_impl->findNode(id);
    if (!n) return std::nullopt;
    return info(*n);
}

// Ids whose node cannot be found are skipped.
std::vector<NodeInfo> DevServer::children(const std::string& id) const {
    std::lock_guard lock(m_impl->m_mu);
    std::vector<NodeInfo> out;
    for (const std::string& c : m_impl->childIndex[id])
        if (Node* n = m_impl->findNode(c)) out.push_back(info(*n));
    return out;
}

// rootId takes m_mu itself, so it is called before this function locks. Empty path parts are
// skipped, so "Photos/Summer 2024" and "/Photos//Summer 2024/" resolve alike and an empty path
// gives the root. A missing part yields nullopt.
std::optional<NodeInfo> DevServer::findPath(const std::string& user, const std::string& path) const {
    std::string id = rootId(user);
    std::lock_guard lock(m_impl->m_mu);
    std::stringstream ss(path);
    std::string part;
    Node* n = m_impl->findNode(id);
    while (n && std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        n = m_impl->findChild(n->id, part);
    }
    if (!n) return std::nullopt;
    return info(*n);
}

// Returns the blob's path only when blobPath gives one and the file exists; otherwise it returns
// an empty string.
std::string DevServer::contentPath(const std::string& sha256) const {
    std::string p = m_impl->blobPath(sha256);
    return !p.empty() && fs::exists(p) ? p : std::string();
}

std::vector<std::string> DevServer::recoveryCodes(const std::string& user) const {
    std::lock_guard lock(m_impl->m_mu);
    auto it = m_impl->users.find(user);
    return it == m_impl->users.end() ? std::vector<std::string>{} : it->second.recoveryCodes;
}

std::string DevServer::userCodeOfLastDevice() const {
    std::lock_guard lock(m_impl->m_mu);
    return m_impl->lastUserCode;
}

int DevServer::tokenCount() const {
    std::lock_guard lock(m_impl->m_mu);
    return int(m_impl->tokens.size());
}

int DevServer::chunksStored() const {
    std::lock_guard lock(m_impl->m_mu);
    return m_impl->chunksStored;
}

int DevServer::requestsInProgress() const {
    return m_impl->requestsInProgress.load();
}

// The pattern is compiled before the lock is taken and must match a whole logged path. A method of
// * counts all methods.
int DevServer::countRequests(const std::string& method, const std::string& pathPattern) const {
    const std::regex pattern(pathPattern);
    std::lock_guard lock(m_impl->m_mu);
    int count = 0;
    for (const auto& [m, path] : m_impl->requestLog)
        if ((method == "*" || method == m) && std::regex_match(path, pattern)) ++count;
    return count;
}

// Nothing is saved when the node is unknown.
void DevServer::setCapabilities(const std::string& nodeId, const std::string& capabilities) {
    std::lock_guard lock(m_impl->m_mu);
    if (Node* n = m_impl->findNode(nodeId)) {
        n->capabilities = capabilities;
        m_impl->save();
    }
}

// The new file takes its owner from the parent. An unknown parent throws invalid_argument.
std::string DevServer::addFile(const std::string& parentId, const std::string& name, const std::string& bytes,
                               const std::string& mime) {
    std::lock_guard lock(m_impl->m_mu);
    Node* parent = m_impl->findNode(parentId);
    if (!parent) throw std::invalid_argument("no such folder");
    std::string id = m_impl->addFileLocked(parentId, parent->owner, name, bytes, mime, "");
    m_impl->save();
    return id;
}

// Folders are refused and return false, just like unknown ids.
bool DevServer::removeFile(const std::string& id) {
    std::lock_guard lock(m_impl->m_mu);
    Node* n = m_impl->findNode(id);
    if (!n || n->folder) return false;
    m_impl->removeNode(id);
    m_impl->save();
    return true;
}

std::string DevServer::addFolder(const std::string& parentId, const std::string& name) {
    std::lock_guard lock(m_impl->m_mu);
    Node* parent = m_impl->findNode(parentId);
    if (!parent) throw std::invalid_argument("no such folder");
    Node n;
    n.id = randomId();
    n.parentId = parentId;
    n.owner = parent->owner;
    n.name = m_impl->uniqueName(parentId, name);
    n.folder = true;
    n.modifiedAt = m_impl->nowText();
    std::string id = m_impl->addNode(n).id;
    m_impl->save();
    return id;
}

// The path regex is compiled once here and reused by the pre-routing step. An invalid pattern
// throws before the rule is added.
void DevServer::addFault(FaultRule rule) {
    std::lock_guard lock(m_impl->m_mu);
    std::regex pattern(rule.path);
    m_impl->faults.push_back({std::move(rule), std::move(pattern)});
}

void DevServer::clearFaults() {
    std::lock_guard lock(m_impl->m_mu);
    m_impl->faults.clear();
}

// Marks the session expired without deleting its stored chunks.
bool DevServer::expireUpload(const std::string& uploadId) {
    std::lock_guard lock(m_impl->m_mu);
    auto it = m_impl->sessions.find(uploadId);
    if (it == m_impl->sessions.end()) return false;
    it->second.state = "expired";
    m_impl->save();
    return true;
}

bool DevServer::forgetChunks(const std::string& uploadId) {
    std::lock_guard lock(m_impl->m_mu);
    auto it = m_impl->sessions.find(uploadId);
    // The id becomes a folder name under uploads, so it must also pass validId before anything is
    // removed.
    if (it == m_impl->sessions.end() || !validId(uploadId)) return false;
    it->second.received.clear();
    std::error_code ec;
    fs::remove_all(m_impl->data / "uploads" / uploadId, ec);
    m_impl->save();
    return true;
}

// A second key pair is made once, on first use, and is kept when the switch is turned off.
void DevServer::signIdentityWithOtherKey(bool on) {
    std::lock_guard lock(m_impl->m_mu);
    m_impl->otherIdentityKey = on;
    if (on && !m_impl->otherKeys) m_impl->otherKeys = KeyPair::generate();
}

void DevServer::setImportFault(ImportFault fault) {
    std::lock_guard lock(m_impl->m_mu);
    m_impl->importFault = fault;
}

void DevServer::setImportEntryDelayMs(int ms) {
    std::lock_guard lock(m_impl->m_mu);
    m_impl->importEntryDelayMs = ms;
}

bool DevServer::expireDeviceCode(const std::string& userCode) {
    std::lock_guard lock(m_impl->m_mu);
    for (auto& [code, d] : m_impl->deviceCodes)
        if (d.userCode == userCode) {
            // Only the first entry with this user code changes, and its expiry moves one second
            // into the past.
            d.expiresAt = std::chrono::steady_clock::now() - std::chrono::seconds(1);
            return true;
        }
    return false;
}

// ---- command line ----

Options parseCommandLine(const std::vector<std::string>& args) {
    // Expects the arguments without the program name, since any unrecognised argument throws
    // invalid_argument, as does a missing value.
    Options o;
    bool listenGiven = false;
    // Returns the next argument and moves i onto it, so the loop's ++i then skips the value.
    auto value = [&](size_t& i) -> const std::string& {
        if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + " needs a value");
        return args[++i];
    };
    // Splits at most maxParts-1 times, so the last part keeps any further separators: "ann:pw:a:b"
    // with 3 gives ann, pw and a:b.
    auto split = [](const std::string& text, char sep, size_t maxParts) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (parts.size() + 1 < maxParts) {
            size_t at = text.find(sep, start);
            if (at == std::string::npos) break;
            parts.push_back(text.substr(start, at - start));
            start = at + 1;
        }
        parts.push_back(text.substr(start));
        return parts;
    };
    // Rejects trailing text such as 12k and any negative value. stoll itself throws for text that
    // does not start with a number.
    auto number = [](const std::string& text) {
        size_t used = 0;
        long long v = std::stoll(text, &used);
        if (used != text.size() || v < 0) throw std::invalid_argument("not a number: " + text);
        return int64_t(v);
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--listen") {
            // The first --listen replaces the default addresses, and later ones add to them.
            if (!listenGiven) o.listen.clear();
            listenGiven = true;
            o.listen.push_back(value(i));
        } else if (a == "--data") {
            o.dataDir = value(i);
        } else if (a == "--user") {
            auto parts = split(value(i), ':', 3);
            if (parts.size() < 2 || parts[0].empty())
                throw std::invalid_argument("--user NAME:PASSWORD[:TOTP]");
            o.users.push_back({parts[0], parts[1], parts.size() > 2 ? parts[2] : ""});
        } else if (a == "--demo") {
            o.demo = true;
        } else if (a == "--tls-cert") {
            o.tlsCert = value(i);
        } else if (a == "--tls-key") {
            o.tlsKey = value(i);
        } else if (a == "--page-size") {
            // Page sizes below 1 are raised to 1.
            o.pageSize = int(std::max<int64_t>(1, number(value(i))));
        } else if (a == "--chunk-size") {
            o.chunkSize = number(value(i));
        } else if (a == "--quota") {
            o.quota = number(value(i));
        } else if (a == "--storage") {
            o.storage = number(value(i));
        } else if (a == "--directory-addrs") {
            o.directoryAddrs = split(value(i), ',', 1000);
        } else if (a == "--update-offer") {
            auto parts = split(value(i), ',', 3);
            // Takes up to three comma-separated fields, and any missing ones are left empty.
            o.updateOffer =
                UpdateOffer{parts[0], parts.size() > 1 ? parts[1] : "", parts.size() > 2 ? parts[2] : ""};
        } else if (a == "--faults") {
            o.faultRoute = true;
        } else if (a == "--device-interval") {
            o.deviceInterval = int(number(value(i)));
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    return o;
}

} // namespace cobaltine::devserver
