/*
 * Keeps two process-wide registries keyed by channel name: one holds handlers for calls out to
 * native code, the other handlers for calls coming in. Both are function-local statics, created on
 * first use. A MethodChannel stores only its name and looks up the handler at each call, so a
 * handler installed after the channel was made still applies.
 */
#include "platform/method_channel.h"

#include "errors.h"

#include <QHash>

namespace cobaltine {

namespace {
QHash<QString, MethodChannel::Handler>& handlers() {
    static QHash<QString, MethodChannel::Handler> h;
    return h;
}
QHash<QString, MethodChannel::Handler>& incomingHandlers() {
    static QHash<QString, MethodChannel::Handler> h;
    return h;
}
} // namespace

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    // The handler is copied out before the await, so replacing or removing it during a call leaves
    // the running call alone.
    const auto handler = handlers().value(m_name);
    if (!handler)
        throw MissingPluginException(
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, m_name));
    co_return co_await handler(method, arguments);
}

void MethodChannel::setHandler(const QString& name, Handler handler) {
    // Setting a handler for a name that already has one replaces it.
    if (handler)
        handlers().insert(name, std::move(handler));
    else
        handlers().remove(name);
}

void MethodChannel::setIncomingHandler(const QString& name, Handler handler) {
    if (handler)
        incomingHandlers().insert(name, std::move(handler));
    else
        incomingHandlers().remove(name);
}

QCoro::Task<QVariant> MethodChannel::deliver(QString name, QString method, QVariant arguments) {
    const auto handler = incomingHandlers().value(name);
    if (!handler)
        throw MissingPluginException(
            QStringLiteral("No handler for incoming method %1 on channel %2").arg(method, name));
    co_return co_await handler(method, arguments);
}

} // namespace cobaltine
