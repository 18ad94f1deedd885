// The connection under a request: httplib hands handlers no socket, so it is found by its two
// ports, to shut it down or to read a request body in large blocks.
#include "server_impl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace cobaltine::devserver {

namespace {

// As long as httplib's own reads wait.
constexpr int kReadTimeoutMs = CPPHTTPLIB_READ_TIMEOUT_SECOND * 1000;
constexpr size_t kBlock = 1 << 20;

uint16_t portOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

} // namespace

int connectionSocket(const httplib::Request& req) {
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
        if (portOf(local) == req.local_port && portOf(peer) == req.remote_port) return fd;
    }
    return -1;
}

void dropConnection(const httplib::Request& req) {
    // The library's own write then fails and it closes the connection without an answer.
    int fd = connectionSocket(req);
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool readBody(const httplib::Request& req, const httplib::ContentReader& reader, bool plainSocket,
              const BodySink& sink) {
    // httplib as packaged reads a body in 4 KiB pieces, each a poll and a recv, which costs the
    // server half its time on a chunk. Its first piece holds whatever it read ahead with the head;
    // the rest is taken straight off a plain socket. A body that is compressed or chunked, or comes
    // over TLS, goes through the library.
    int fd = -1;
    int64_t length = 0;
    if (plainSocket && req.has_header("Content-Length") && !req.has_header("Transfer-Encoding") &&
        !req.has_header("Content-Encoding")) {
        length = int64_t(std::stoull(req.get_header_value("Content-Length")));
        fd = connectionSocket(req);
    }
    bool called = false, whole = true;
    const bool read = reader([&](const char* data, size_t n) {
        sink(data, n);
        if (fd < 0) return true;
        called = true;
        std::vector<char> block(kBlock);
        for (int64_t got = int64_t(n); got < length;) {
            pollfd ready{fd, POLLIN, 0};
            const int polled = ::poll(&ready, 1, kReadTimeoutMs);
            if (polled < 0 && errno == EINTR) continue;
            const ssize_t r =
                polled > 0 ? ::recv(fd, block.data(), size_t(std::min<int64_t>(kBlock, length - got)), 0) : 0;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                whole = false;
                break;
            }
            sink(block.data(), size_t(r));
            got += r;
        }
        // The body is read: stop the library's own loop, which would wait for more.
        return false;
    });
    if (!called) return read;
    // Part of a body is left unread: the connection is out of step, so it ends here.
    if (!whole) ::shutdown(fd, SHUT_RDWR);
    return whole;
}

} // namespace cobaltine::devserver
