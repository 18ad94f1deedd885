// Waiting for a network reply within a time limit, and telling network failures apart from
// error answers.
#pragma once

// Screens reach the cloud through Api; this layer is not theirs to include.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the network layer: call Api instead."
#endif

#include "time_source.h"

#include <QCoroTask>
#include <QNetworkReply>

namespace cobaltine {

namespace net {
class HttpExchange;
}

// Waits until the reply has finished. When the limit passes first, the reply is aborted and a
// NetworkError (timed out) is thrown. A reply that failed without an answer from the server
// (refused, reset, name lookup, TLS, protocol) throws NetworkError. Error statuses do not throw.
QCoro::Task<void> finishWithin(QNetworkReply* reply, milliseconds limit, TimeSource& time);

// The same for an exchange of the bulk client: NetworkError when it failed or the limit passed.
QCoro::Task<void> finishWithin(net::HttpExchange* exchange, milliseconds limit, TimeSource& time);

// Starts the limit for a reply without waiting; returns a flag that turns true when it expired.
std::shared_ptr<bool> armDeadline(QNetworkReply* reply, milliseconds limit, TimeSource& time);

// True when the reply ended without an answer from the server (or with a cut-off one).
bool isNetworkFailure(const QNetworkReply* reply);

// Throws the NetworkError for a finished reply that isNetworkFailure(), with the expiry flag.
void throwIfNetworkFailure(const QNetworkReply* reply, bool timedOut);

} // namespace cobaltine
