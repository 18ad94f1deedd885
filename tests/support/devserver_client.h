// Fixtures for the dev server's contract tests: a small blocking HTTP client over real loopback
// HTTP, and the dev server as a child process that is always stopped with its owner.
#pragma once

#include "dev_server.h"

#include <QProcess>
#include <QStringList>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace cobaltine::test {

using json = nlohmann::json;

struct Reply {
    int status = 0; // 0: no answer (connection failed or closed)
    std::string body;
    httplib::Headers headers;

    json object() const; // the body as JSON; a discarded value when it is not JSON
    std::string header(const std::string& name) const;
    std::string problemType() const { return object().value("type", ""); }
};

class Client {
public:
    explicit Client(const std::string& baseUrl);
    std::string token;
    void acceptAnyCertificate() { m_http.enable_server_certificate_verification(false); }

    Reply get(const std::string& path, httplib::Headers headers = {});
    Reply post(const std::string& path, const json& body);
    Reply postRaw(const std::string& path, const std::string& body, const std::string& type);
    Reply put(const std::string& path, const std::string& bytes);
    Reply del(const std::string& path);

    // Signs in by password and keeps the token; fails the test through an empty token otherwise.
    std::string signIn(const std::string& login, const std::string& password);

private:
    httplib::Headers auth(httplib::Headers headers = {}) const;
    Reply reply(const httplib::Result& result) const;
    httplib::Client m_http;
};

// A client of the server at the address, signed in as the test user.
inline Client signedIn(const std::string& baseUrl, const std::string& login = "ann",
                       const std::string& password = "secret") {
    Client c(baseUrl);
    c.signIn(login, password);
    return c;
}

// Writes a self-signed certificate for 127.0.0.1 and its key as PEM files into the folder;
// answers the two paths, or empty texts on failure.
std::pair<std::string, std::string> writeSelfSignedCertificate(const std::string& folder);

// Options for an in-process server with two plain users, ann:secret and bob:hunter2.
devserver::Options testOptions();

// Uploads bytes as one file through the upload routes; answers the completion's reply.
Reply uploadFile(Client& client, const std::string& parentId, const std::string& name,
                 const std::string& bytes, json extra = json::object(), int64_t chunkSize = 4);

class DevServerProcess {
public:
    ~DevServerProcess();
    // Starts the executable and waits, time-bounded, for its start line. False on failure.
    bool start(const QStringList& args);
    void stop(); // SIGTERM, then a kill if it does not end in time
    json startLine;
    QProcess process;
};

} // namespace cobaltine::test
