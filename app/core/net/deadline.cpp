#include "net/deadline.h"

#include "errors.h"
#include "net/http_client.h"

#include <QCoroSignal>

namespace cobaltine {

std::shared_ptr<bool> armDeadline(QNetworkReply* reply, milliseconds limit, TimeSource& time) {
    auto expired = std::make_shared<bool>(false);
    time.singleShot(limit, reply, [reply, expired] {
        if (reply->isFinished()) return;
        *expired = true;
        reply->abort();
    });
    return expired;
}

bool isNetworkFailure(const QNetworkReply* reply) {
    const int code = reply->error();
    if (code == QNetworkReply::NoError) return false;
    // Without a status no answer arrived. With one, connection and proxy failures (Qt numbers
    // them below 200) mean the answer was cut off, and so does any failure under a status below
    // 400 (a body that could not be decoded, for one); the rest are how Qt names error statuses
    // (400 becomes a protocol error, for one).
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || code < 200 || status.toInt() < 400;
}

void throwIfNetworkFailure(const QNetworkReply* reply, bool timedOut) {
    if (timedOut) throw NetworkError(QStringLiteral("The cloud did not answer in time."), true);
    if (!isNetworkFailure(reply)) return;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        throw NetworkError(QStringLiteral("The cloud's answer broke off (%1).").arg(reply->errorString()));
    throw NetworkError(QStringLiteral("The cloud could not be reached (%1).").arg(reply->errorString()));
}

QCoro::Task<void> finishWithin(QNetworkReply* reply, milliseconds limit, TimeSource& time) {
    const auto expired = armDeadline(reply, limit, time);
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    throwIfNetworkFailure(reply, *expired);
}

QCoro::Task<void> finishWithin(net::HttpExchange* exchange, milliseconds limit, TimeSource& time) {
    auto expired = std::make_shared<bool>(false);
    time.singleShot(limit, exchange, [exchange, expired] {
        if (exchange->isFinished()) return;
        *expired = true;
        exchange->abort(QStringLiteral("timed out"));
    });
    if (!exchange->isFinished()) co_await qCoro(exchange, &net::HttpExchange::finished);
    if (*expired) throw NetworkError(QStringLiteral("The cloud did not answer in time."), true);
    if (exchange->failure())
        throw NetworkError(QStringLiteral("The cloud could not be reached (%1).").arg(*exchange->failure()));
}

} // namespace cobaltine
