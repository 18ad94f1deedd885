// Client of the device transfer channel "tallowmere/transfer", the program's one door to a
// device's own storage. Every call tolerates a missing native side (as on the desktop) and a null
// answer, and gives its fallback; errors the native side reports reach the caller unchanged.
#pragma once

#include "errors.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <optional>

namespace cobaltine {

// One device item: the map the native side sends.
class PhoneItem {
public:
    PhoneItem() = default;
    explicit PhoneItem(QVariantMap map) : m_map(std::move(map)) {}
    const QVariantMap& map() const { return m_map; }
    QString uri() const { return text(QStringLiteral("uri")); }
    QString name() const { return text(QStringLiteral("name")); }
    // 0 when missing.
    qint64 size() const { return number(QStringLiteral("size")).value_or(0); }
    // Milliseconds since 1970.
    std::optional<qint64> modified() const { return number(QStringLiteral("modified")); }
    std::optional<qint64> taken() const { return number(QStringLiteral("taken")); }
    // Seconds since 1970.
    std::optional<qint64> added() const { return number(QStringLiteral("added")); }
    QString mime() const { return text(QStringLiteral("mime")); }
    QString rel() const { return text(QStringLiteral("rel")); }
    QString volume() const { return text(QStringLiteral("volume")); }
    // None when the item has no local path.
    QString path() const { return text(QStringLiteral("path")); }

    // The integer part of a number sent as an integer or a floating-point value; none for a
    // missing, null or non-numeric value, or one outside the integer range.
    std::optional<qint64> number(const QString& key) const;

private:
    QString text(const QString& key) const;
    QVariantMap m_map;
};

struct Conditions {
    bool connected = true;
    bool unmetered = true;
    bool charging = true;
};

// Hashing a device item needs a native side; without one there is nothing to hash with.
class HashingUnavailable : public Error {
public:
    HashingUnavailable() : Error(QStringLiteral("hashing is not available here")) {}
};

class Transfer : public QObject {
    Q_OBJECT
public:
    static constexpr auto channelName = "tallowmere/transfer";

    // The one instance; its first use registers the handler for calls from the native side.
    static Transfer& instance();

    // Media-library items added since that time (seconds since 1970; 0: all of them).
    static QCoro::Task<QList<PhoneItem>> listMedia(qint64 since);
    // Every file below a picked folder's tree URI.
    static QCoro::Task<QList<PhoneItem>> listFolder(QString uri);
    // Up to length bytes of the item from offset; empty without a native side.
    static QCoro::Task<QByteArray> read(QString uri, qint64 offset, qint64 length);
    // The item's SHA-256 (lowercase hex) and size. HashingUnavailable without a native side.
    static QCoro::Task<std::pair<QString, qint64>> sha256(QString uri);
    // All met without a native side.
    static QCoro::Task<Conditions> conditions();
    // Items shared into the program and not yet taken.
    static QCoro::Task<QList<PhoneItem>> takeShared();
    static QCoro::Task<std::optional<QString>> deviceName();
    static QCoro::Task<bool> hasMediaPermission();
    // Asks the user.
    static QCoro::Task<bool> requestMediaPermission();
    // Stores a local file in the media library; the new item's URI.
    static QCoro::Task<std::optional<QString>> saveToMedia(QString mime, QString name, QString path,
                                                           QString rel);
    // Items of picked folders; how many were deleted.
    static QCoro::Task<int> deleteFolderItems(QStringList uris);
    // Media-library items; whether they were deleted (the device may ask the user first).
    static QCoro::Task<bool> deleteLibraryItems(QStringList uris);

signals:
    // The native side has new shared items.
    void sharedAvailable();

private:
    Transfer();
};

} // namespace cobaltine
