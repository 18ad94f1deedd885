// The program's network: Qt's client for requests and answers of ordinary size, the bulk client
// for chunk uploads and streams, and the clock their time limits run on. The connector and every
// Api of a run share one.
#pragma once

// Screens reach the cloud through Api; this layer is not theirs to include.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the network layer: call Api instead."
#endif

#include "time_source.h"

#include <memory>

class QNetworkAccessManager;

namespace cobaltine {

namespace net {
class HttpClient;
}
class TransferGate;

class Network {
public:
    explicit Network(TimeSource& time = TimeSource::system());
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    QNetworkAccessManager& http() { return *m_http; }
    net::HttpClient& bulk() { return *m_bulk; }
    TimeSource& time() { return m_time; }
    // Pause and the upload limit that transfers over this network obey; none in a bare network.
    TransferGate* gate() const { return m_gate.get(); }
    void setGate(std::shared_ptr<TransferGate> gate);
    // The program is ending: every request still open fails now, and a failed request tries no
    // other address, so the work waiting on them ends instead of holding on to the network.
    void close();
    bool closing() const { return m_closing; }

private:
    TimeSource& m_time;
    std::unique_ptr<QNetworkAccessManager> m_http;
    std::unique_ptr<net::HttpClient> m_bulk;
    std::shared_ptr<TransferGate> m_gate;
    bool m_closing = false;
};

using NetworkPtr = std::shared_ptr<Network>;

} // namespace cobaltine
