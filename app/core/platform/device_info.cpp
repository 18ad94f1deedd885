/*
 * Asks the native side of the device channel for facts and turns every failure, including a
 * channel with no handler, into the default answer: not a TV, no key.
 */
#include "platform/device_info.h"

#include "platform/method_channel.h"

#include <QUrl>
#include <QUrlQuery>

namespace cobaltine::DeviceInfo {

QCoro::Task<bool> isTv() {
    try {
        const QVariant answer = co_await MethodChannel(channelName).invokeMethod(QStringLiteral("isTv"));
        co_return answer.isValid() && answer.toBool();
    } catch (...) {
        co_return false;
    }
}

// Takes the "key" query item of the launch link. An absent, null, malformed or keyless link gives
// nothing, while a key that is present but empty gives an empty string.
QCoro::Task<std::optional<QString>> initialCloudKey() {
    QVariant answer;
    try {
        answer = co_await MethodChannel(channelName).invokeMethod(QStringLiteral("initialLink"));
    } catch (...) {
        co_return std::nullopt;
    }
    if (!answer.isValid() || answer.isNull()) co_return std::nullopt;
    const QUrl link(answer.toString(), QUrl::StrictMode);
    if (!link.isValid()) co_return std::nullopt;
    const QUrlQuery query(link);
    if (!query.hasQueryItem(QStringLiteral("key"))) co_return std::nullopt;
    co_return query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
}

} // namespace cobaltine::DeviceInfo
