// cobaltine-devserver: prints one JSON line with its addresses and keys, then serves until
// SIGINT or SIGTERM.
#include "dev_server.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <iostream>

using namespace cobaltine::devserver;

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and sigwait gets them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv); // image format plugins for photos and thumbnails
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& a : args)
        if (a == "--help" || a == "-h") {
            std::cout
                << "cobaltine-devserver [--listen [https://]HOST:PORT]... [--data DIR]\n"
                   "  [--user NAME:PASSWORD[:TOTP_BASE32]]... [--demo] [--tls-cert FILE --tls-key FILE]\n"
                   "  [--page-size N] [--chunk-size N] [--quota BYTES] [--storage BYTES]\n"
                   "  [--directory-addrs URL,...] [--update-offer VERSION[,URL[,NOTES]]] [--faults]\n"
                   "  [--device-interval SECONDS]\n";
            return 0;
        }
    DevServer server;
    try {
        server.start(parseCommandLine(args));
    } catch (const std::exception& e) {
        std::cerr << "cobaltine-devserver: " << e.what() << "\n";
        return 2;
    }
    std::cout << server.startLine() << std::endl;
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server.stop();
    return 0;
}
