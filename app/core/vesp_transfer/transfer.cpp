#include "vesp_transfer/transfer.h"

#include "errors.h"
#include "platform/method_channel.h"

namespace cobaltine {

namespace {

// Calls a method; a missing native side or a null answer gives the fallback.
QCoro::Task<QVariant> call(QString method, QVariant arguments, QVariant fallback) {
    try {
        QVariant answer = co_await MethodChannel(QString::fromLatin1(Transfer::channelName))
                              .invokeMethod(method, arguments);
        co_return answer.isNull() ? fallback : answer;
    } catch (const MissingPluginException&) {
        co_return fallback;
    }
}

QList<PhoneItem> itemsOf(const QVariant& answer) {
    QList<PhoneItem> items;
    for (const QVariant& element : answer.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            throw FormatError(QStringLiteral("The device sent an item list that could not be read."));
        items.append(PhoneItem(element.toMap()));
    }
    return items;
}

} // namespace

Transfer::Transfer() = default;

Transfer& Transfer::instance() {
    static Transfer* transfer = new Transfer;
    return *transfer;
}

QCoro::Task<QList<PhoneItem>> Transfer::takeShared() {
    co_return itemsOf(co_await call(QStringLiteral("takeShared"), {}, QVariantList()));
}

QCoro::Task<QByteArray> Transfer::read(QString uri, qint64 offset, qint64 length) {
    // Built apart from the co_await: GCC cannot compile a braced list inside it.
    QVariantMap arguments;
    arguments.insert(QStringLiteral("uri"), uri);
    arguments.insert(QStringLiteral("offset"), offset);
    arguments.insert(QStringLiteral("length"), length);
    const QVariant answer = co_await call(QStringLiteral("read"), arguments, QByteArray());
    co_return answer.toByteArray();
}

QCoro::Task<std::pair<QString, qint64>> Transfer::sha256(QString uri) {
    QVariant answer;
    try {
        QVariantMap arguments;
        arguments.insert(QStringLiteral("uri"), uri);
        const MethodChannel channel(QString::fromLatin1(channelName));
        answer = co_await channel.invokeMethod(QStringLiteral("sha256"), arguments);
    } catch (const MissingPluginException&) {
        throw PlatformException(QStringLiteral("hashing is not available here"));
    }
    const QVariantMap map = answer.toMap();
    const QString hash = map.value(QStringLiteral("sha256")).toString();
    if (hash.isEmpty()) throw FormatError(QStringLiteral("The device sent a hash that could not be read."));
    co_return std::pair<QString, qint64>(hash, map.value(QStringLiteral("size")).toLongLong());
}

} // namespace cobaltine
