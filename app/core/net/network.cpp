#include "net/network.h"

#include "net/http_client.h"
#include "transfer/transfer_gate.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace cobaltine {

Network::Network(TimeSource& time)
    : m_time(time), m_http(std::make_unique<QNetworkAccessManager>()),
      m_bulk(std::make_unique<net::HttpClient>()) {
    m_http->setAutoDeleteReplies(false);
    // A request that does not choose follows no redirect: one elsewhere could take its credentials.
    m_http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

Network::~Network() = default;

void Network::setGate(std::shared_ptr<TransferGate> gate) {
    m_gate = std::move(gate);
    m_bulk->setRateLimiter(m_gate ? m_gate->limiter() : nullptr);
}

void Network::close() {
    m_closing = true;
    m_bulk->abortAll(QStringLiteral("the app is closing"));
    for (QNetworkReply* reply : m_http->findChildren<QNetworkReply*>())
        reply->abort();
}

} // namespace cobaltine
