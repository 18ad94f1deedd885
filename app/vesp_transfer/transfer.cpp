/*
 * Reads shared items from the native side over the Transfer channel. call turns a missing plugin
 * or a null answer into a fallback, and itemsOf turns each map of the answer into a PhoneItem.
 */
#include "vesp_transfer/transfer.h"

#include "errors.h"
#include "platform/method_channel.h"

namespace cobaltine {

namespace {

// Calls a method; a missing native side or a null answer gives the fallback.
QCoro::Task<QVariant> call(QString method, QVariant arguments, QVariant fallback) {
    try {
        QVariant answer = co_await MethodChannel(QString::fromLatin1(Transfer::channelName)).invokeMethod(method, arguments);
        co_return answer.isNull() ? fallback : answer;
    } catch (const MissingPluginException&) {
        co_return fallback;
    }
}

QList<PhoneItem> itemsOf(const QVariant& answer) {
    QList<PhoneItem> items;
    for (const QVariant& element : answer.toList()) {
        // One element that is not a map fails the whole list, and the items read before it are
        // lost.
        if (element.typeId() != QMetaType::QVariantMap)
            throw FormatError(QStringLiteral("The device sent an item list that could not be read."));
        items.append(PhoneItem(element.toMap()));
    }
    return items;
}

} // namespace

Transfer::Transfer() = default;

Transfer& Transfer::instance() {
    // Created on first use and never deleted, so the reference stays valid until exit.
    static Transfer* transfer = new Transfer;
    return *transfer;
}

QCoro::Task<QList<PhoneItem>> Transfer::takeShared() {
    // Without a plugin or an answer, the empty list gives no items.
    co_return itemsOf(co_await call(QStringLiteral("takeShared"), {}, QVariantList()));
}

} // namespace cobaltine
