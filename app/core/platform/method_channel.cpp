#include "platform/method_channel.h"

#include "errors.h"

#include <QHash>

namespace cobaltine {

namespace {
QHash<QString, MethodChannel::Handler>& handlers() {
    static QHash<QString, MethodChannel::Handler> h;
    return h;
}
} // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    const auto handler = handlers().value(m_name);
    if (!handler)
        throw MissingPluginException(
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, m_name));
    co_return co_await handler(method, arguments);
}

void MethodChannel::setHandler(const QString& name, Handler handler) {
    if (handler)
        handlers().insert(name, std::move(handler));
    else
        handlers().remove(name);
}

} // namespace cobaltine
