/*
 * Blocking test helpers for the dev server: a Client wraps an httplib connection, adds a bearer
 * token once signIn has stored one, and turns every result into a Reply whose status stays 0 when
 * no answer came. uploadFile drives the upload routes through one Client in order: it creates a
 * session, puts each chunk, then completes. writeSelfSignedCertificate produces PEM files for a
 * TLS server on 127.0.0.1. DevServerProcess runs the server executable, reads its first stdout
 * line as a JSON start record, and stops the process when it goes.
 */
#include "devserver_client.h"

#include <cstdio>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace cobaltine::test {

json Reply::object() const {
    // Parses with exceptions off, so a body that is not JSON gives a discarded value rather than
    // throwing.
    return json::parse(body, nullptr, false);
}

std::string Reply::header(const std::string& name) const {
    // An absent header gives an empty string, the same as a header sent empty.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

Client::Client(const std::string& baseUrl) : m_http(baseUrl) {
    // httplib takes these in seconds, so a silent server fails a request within about 30 seconds
    // instead of hanging the test.
    m_http.set_connection_timeout(10);
    m_http.set_read_timeout(30);
    m_http.set_write_timeout(30);
}

httplib::Headers Client::auth(httplib::Headers headers) const {
    // With an empty token the headers go out unchanged, so calls made before signIn, or after a
    // failed one, are unauthenticated.
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    return headers;
}

Reply Client::reply(const httplib::Result& result) const {
    Reply r;
    // No result means the connection failed, so the Reply keeps status 0 and an empty body.
    if (!result) return r;
    r.status = result->status;
    r.body = result->body;
    r.headers = result->headers;
    return r;
}

Reply Client::get(const std::string& path, httplib::Headers headers) {
    return reply(m_http.Get(path.c_str(), auth(std::move(headers))));
}

Reply Client::post(const std::string& path, const json& body) {
    // A null JSON value sends an empty body instead of the text "null"; uploadFile's completion
    // call relies on this.
    return postRaw(path, body.is_null() ? std::string() : body.dump(), "application/json");
}

Reply Client::postRaw(const std::string& path, const std::string& body, const std::string& type) {
    return reply(m_http.Post(path.c_str(), auth(), body, type.c_str()));
}

Reply Client::put(const std::string& path, const std::string& bytes) {
    return reply(m_http.Put(path.c_str(), auth(), bytes, "application/octet-stream"));
}

Reply Client::del(const std::string& path) {
    return reply(m_http.Delete(path.c_str(), auth()));
}

std::string Client::signIn(const std::string& login, const std::string& password) {
    Reply r =
        post("/api/v1/auth/login", {{"login", login}, {"password", password}, {"client_profile", "desktop"}});
    json j = r.object();
    // Any failure clears the token, so later calls on this client go out without authorization.
    token = r.status == 200 && j.is_object() ? j.value("token", "") : "";
    return token;
}

std::pair<std::string, std::string> writeSelfSignedCertificate(const std::string& folder) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // Version field 2 means an X.509 v3 certificate.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds, which is enough for one test run.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    // Issuer equals subject, and the key signs its own certificate, which makes it self-signed.
    X509_set_issuer_name(cert, name);
    bool ok = key && X509_sign(cert, key, EVP_sha256()) > 0;
    std::string certPath = folder + "/cert.pem", keyPath = folder + "/key.pem";
    if (ok) {
        FILE* c = std::fopen(certPath.c_str(), "w");
        FILE* k = std::fopen(keyPath.c_str(), "w");
        // Both files are closed whether or not writing succeeded; the key is written unencrypted.
        ok = c && k && PEM_write_X509(c, cert) &&
             PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
        if (c) std::fclose(c);
        if (k) std::fclose(k);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    // On any failure both paths come back empty, which callers can test for.
    return ok ? std::make_pair(certPath, keyPath) : std::make_pair(std::string(), std::string());
}

devserver::Options testOptions() {
    devserver::Options o;
    o.users = {{"ann", "secret", ""}, {"bob", "hunter2", ""}};
    return o;
}

namespace {
std::string sha256Hex(const std::string& bytes) {
    unsigned char out[32];
    unsigned int len = 0;
    // A SHA-256 digest is 32 bytes, so the text is always 64 lowercase hex digits, high nibble
    // first.
    EVP_Digest(bytes.data(), bytes.size(), out, &len, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned char c : out) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
    }
    return hex;
}
} // namespace

Reply uploadFile(Client& client, const std::string& parentId, const std::string& name,
                 const std::string& bytes, json extra, int64_t chunkSize) {
    json body = {{"parent_id", parentId},
                 {"name", name},
                 {"size", bytes.size()},
                 {"chunk_size", chunkSize},
                 {"sha256", sha256Hex(bytes)}};
    // Fields in extra replace the computed ones of the same name, so a test can send a wrong size
    // or hash on purpose.
    body.update(extra);
    Reply created = client.post("/api/v1/uploads", body);
    if (created.status != 201) return created;
    json session = created.object();
    std::string id = session["id"];
    // The chunk size and count come from the server's session, not the request. With 10 bytes and
    // size 4 that gives chunks 0, 1 and 2 of 4, 4 and 2 bytes, since substr clips the last one.
    int64_t size = session["chunk_size"];
    for (int64_t i = 0; i < session["chunk_count"].get<int64_t>(); ++i) {
        Reply chunk = client.put("/api/v1/uploads/" + id + "/chunks/" + std::to_string(i),
                                 bytes.substr(size_t(i * size), size_t(size)));
        // The first chunk that is not accepted ends the upload, and its reply goes back in place
        // of the completion's.
        if (chunk.status != 200) return chunk;
    }
    return client.post("/api/v1/uploads/" + id + "/complete", nullptr);
}

DevServerProcess::~DevServerProcess() {
    stop();
}

bool DevServerProcess::start(const QStringList& args) {
    process.setProgram(QStringLiteral(DEVSERVER_BIN));
    process.setArguments(args);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start();
    if (!process.waitForStarted(10000)) return false;
    // Waits for a whole line, up to 30 seconds per read; a process that exits before printing one
    // fails the start.
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || !process.waitForReadyRead(30000)) return false;
    }
    startLine = json::parse(process.readLine().toStdString(), nullptr, false);
    return startLine.is_object();
}

void DevServerProcess::stop() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    // Allows a graceful exit for 10 seconds, then kills the process and waits again so no child
    // outlives the test.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

} // namespace cobaltine::test
