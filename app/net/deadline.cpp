#include "net/deadline.h"

#include "errors.h"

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
    // Qt numbers connection and proxy failures below 200 and protocol failures in the 300s; the
    // 200s and 400s are HTTP error statuses, which are answers.
    return (code >= 1 && code < 200) || (code >= 300 && code < 400);
}

void throwIfNetworkFailure(const QNetworkReply* reply, bool timedOut) {
    if (timedOut) throw NetworkError(QStringLiteral("The cloud did not answer in time."), true);
    if (isNetworkFailure(reply))
        throw NetworkError(QStringLiteral("The cloud could not be reached (%1).").arg(reply->errorString()));
}

QCoro::Task<void> finishWithin(QNetworkReply* reply, milliseconds limit, TimeSource& time) {
    const auto expired = armDeadline(reply, limit, time);
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    throwIfNetworkFailure(reply, *expired);
}

} // namespace cobaltine
