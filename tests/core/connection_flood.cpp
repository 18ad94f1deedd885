// A hostile local program for the stream proxy's tests: opens many idle connections to a loopback
// port and a number of slow senders that trickle a request head a byte a second, prints
// "ready N" once N connections are made, and holds them until its standard input closes.
//
//   connection_flood PORT IDLE SLOW
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: connection_flood PORT IDLE SLOW\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int idle = std::atoi(argv[2]);
    const int slow = std::atoi(argv[3]);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> sockets;
    for (int i = 0; i < idle + slow; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
            close(fd);
            continue;
        }
        sockets.push_back({fd, POLLOUT, 0});
    }

    // Connected once writable; at most ten seconds for all of them.
    int connected = 0;
    std::vector<bool> done(sockets.size());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        std::vector<pollfd> waiting;
        std::vector<size_t> index;
        for (size_t i = 0; i < sockets.size(); ++i)
            if (!done[i]) waiting.push_back(sockets[i]), index.push_back(i);
        if (waiting.empty()) break;
        if (poll(waiting.data(), waiting.size(), 100) <= 0) continue;
        for (size_t k = 0; k < waiting.size(); ++k) {
            if (!waiting[k].revents) continue;
            done[index[k]] = true;
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(waiting[k].fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if (error == 0) ++connected;
        }
    }
    std::printf("ready %d\n", connected);
    std::fflush(stdout);

    // The slow senders are the last ones; their head never ends.
    const char head[] = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    size_t sent = 0;
    for (;;) {
        const char next = sent < sizeof head - 1 ? head[sent] : 'a';
        for (size_t i = sockets.size() - std::min(sockets.size(), size_t(slow)); i < sockets.size(); ++i)
            send(sockets[i].fd, &next, 1, MSG_NOSIGNAL);
        ++sent;
        pollfd input{0, POLLIN, 0};
        if (poll(&input, 1, 1000) > 0) {
            char byte;
            if (read(0, &byte, 1) <= 0) return 0;
        }
    }
}
