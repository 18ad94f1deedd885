/*
 * Wraps the device transfer method channel. Every request goes through call(), which turns a
 * missing native side or a null answer into the method's fallback. The public methods then read
 * answers strictly by type: a list must hold only maps, a flag counts only as a real boolean, and
 * text only as a real string. PhoneItem reads its fields from the native map with the same type
 * checks. The constructor registers the handler for calls from the native side, so sharedAvailable
 * can only be emitted once instance() has been used; the request methods are static and do not
 * need it.
 */
#include "vesp_transfer/transfer.h"

#include "errors.h"
#include "platform/method_channel.h"

#include <cmath>
#include <limits>

namespace cobaltine {

namespace {

QString channel() {
    return QString::fromLatin1(Transfer::channelName);
}

// Calls a method; a missing native side or a null answer gives the fallback.
QCoro::Task<QVariant> call(QString method, QVariant arguments, QVariant fallback) {
    QVariant answer;
    try {
        answer = co_await MethodChannel(channel()).invokeMethod(method, arguments);
    } catch (const MissingPluginException&) {
        co_return fallback;
    }
    if (answer.isNull()) co_return fallback;
    co_return answer;
}

// An answer that is not a list becomes an empty list. One element that is not a map fails the
// whole list instead of being skipped.
QList<PhoneItem> itemsOf(const QVariant& answer) {
    QList<PhoneItem> items;
    const QVariantList list = answer.toList();
    items.reserve(list.size());
    for (const QVariant& element : list) {
        if (element.typeId() != QMetaType::QVariantMap)
            throw FormatError(QStringLiteral("The device sent an item list that could not be read."));
        items.append(PhoneItem(element.toMap()));
    }
    return items;
}

// Only a real boolean true counts; a number 1 or the text "true" gives false.
bool isTrue(const QVariant& value) {
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// An empty text stays a value; only a value that is not a string becomes none.
std::optional<QString> optionalText(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

QVariantMap single(const QString& key, const QVariant& value) {
    QVariantMap map;
    map.insert(key, value);
    return map;
}

} // namespace

// Signed integers are widened as they are. Unsigned ones above the qint64 maximum give none.
// Floating-point values are cut toward zero, so 12.9 gives 12 and -3.7 gives -3. The bounds of
// ±9.2e18 stay inside the qint64 range. A numeric string such as "42" gives none.
std::optional<qint64> PhoneItem::number(const QString& key) const {
    const QVariant value = m_map.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong n = value.toULongLong();
        if (n > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
        return qint64(n);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double whole = std::trunc(value.toDouble());
        // Casting a double beyond the integer's range is undefined.
        if (!std::isfinite(whole) || whole < -9.2e18 || whole > 9.2e18) return std::nullopt;
        return qint64(whole);
    }
    default:
        return std::nullopt;
    }
}

// A missing key and a value that is not a string both give empty text, the same as a real empty
// text.
QString PhoneItem::text(const QString& key) const {
    const QVariant value = m_map.value(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

Transfer::Transfer() {
    // Only "sharedAvailable" means something; every incoming call is answered with nothing.
    MethodChannel::setIncomingHandler(
        channel(), [this](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
            if (method == QStringLiteral("sharedAvailable")) emit sharedAvailable();
            co_return QVariant();
        });
}

// The object is never deleted, so it and the handler that captures this last until the process
// ends.
Transfer& Transfer::instance() {
    static Transfer* transfer = new Transfer;
    return *transfer;
}

QCoro::Task<QList<PhoneItem>> Transfer::listMedia(qint64 since) {
    const QVariantMap arguments = single(QStringLiteral("since"), since);
    const QVariant answer = co_await call(QStringLiteral("listMedia"), arguments, QVariantList());
    co_return itemsOf(answer);
}

QCoro::Task<QList<PhoneItem>> Transfer::listFolder(QString uri) {
    const QVariantMap arguments = single(QStringLiteral("uri"), uri);
    const QVariant answer = co_await call(QStringLiteral("listTree"), arguments, QVariantList());
    co_return itemsOf(answer);
}

// Without a native side the result is empty, so a caller that needs an exact length must compare
// the size itself.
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
    const QVariantMap arguments = single(QStringLiteral("uri"), uri);
    const QVariant answer = co_await call(QStringLiteral("sha256"), arguments, QVariant());
    // This covers both a missing native side and a native null answer, because call() gives the
    // null fallback for both.
    if (answer.isNull()) throw HashingUnavailable();
    const QVariantMap map = answer.toMap();
    const QString hash = map.value(QStringLiteral("sha256")).toString();
    if (hash.isEmpty()) throw FormatError(QStringLiteral("The device sent a hash that could not be read."));
    // The size goes through PhoneItem, so it follows number()'s rules and is 0 when missing or
    // unreadable.
    const qint64 size = PhoneItem(map).size();
    co_return std::pair<QString, qint64>(hash, size);
}

QCoro::Task<Conditions> Transfer::conditions() {
    const QVariant answer = co_await call(QStringLiteral("conditions"), QVariant(), QVariant());
    Conditions met;
    // Without a native side all three stay true. When a map does arrive, a key it lacks gives
    // false, because isTrue rejects a missing value.
    if (answer.isNull()) co_return met;
    const QVariantMap map = answer.toMap();
    met.connected = isTrue(map.value(QStringLiteral("connected")));
    met.unmetered = isTrue(map.value(QStringLiteral("unmetered")));
    met.charging = isTrue(map.value(QStringLiteral("charging")));
    co_return met;
}

QCoro::Task<QList<PhoneItem>> Transfer::takeShared() {
    const QVariant answer = co_await call(QStringLiteral("takeShared"), QVariant(), QVariantList());
    co_return itemsOf(answer);
}

QCoro::Task<std::optional<QString>> Transfer::deviceName() {
    const QVariant answer = co_await call(QStringLiteral("deviceName"), QVariant(), QVariant());
    co_return optionalText(answer);
}

QCoro::Task<bool> Transfer::hasMediaPermission() {
    const QVariant answer = co_await call(QStringLiteral("hasMediaPermission"), QVariant(), false);
    co_return isTrue(answer);
}

QCoro::Task<bool> Transfer::requestMediaPermission() {
    const QVariant answer = co_await call(QStringLiteral("requestMediaPermission"), QVariant(), false);
    co_return isTrue(answer);
}

QCoro::Task<std::optional<QString>> Transfer::saveToMedia(QString mime, QString name, QString path,
                                                          QString rel) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("path"), path);
    arguments.insert(QStringLiteral("name"), name);
    arguments.insert(QStringLiteral("mime"), mime);
    arguments.insert(QStringLiteral("rel"), rel);
    const QVariant answer = co_await call(QStringLiteral("saveToMedia"), arguments, QVariant());
    co_return optionalText(answer);
}

QCoro::Task<int> Transfer::deleteFolderItems(QStringList uris) {
    const QVariantMap arguments = single(QStringLiteral("uris"), uris);
    const QVariant answer = co_await call(QStringLiteral("deleteDocuments"), arguments, 0);
    // Wrapping the bare answer in a one-key map reuses number(), so a count sent as 3 or as 3.0
    // both give 3; anything that is not a number gives 0.
    co_return int(PhoneItem(single(QStringLiteral("n"), answer)).number(QStringLiteral("n")).value_or(0));
}

QCoro::Task<bool> Transfer::deleteLibraryItems(QStringList uris) {
    const QVariantMap arguments = single(QStringLiteral("uris"), uris);
    const QVariant answer = co_await call(QStringLiteral("deleteMedia"), arguments, false);
    // Only a real boolean true counts as deleted; the fallback without a native side is false.
    co_return isTrue(answer);
}

} // namespace cobaltine
