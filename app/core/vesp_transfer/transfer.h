// Client of the device transfer channel "tallowmere/transfer". Every call tolerates a missing
// native side (as on the desktop) and answers with its fallback.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QVariantMap>

namespace cobaltine {

// One device item: the map the native side sends.
class PhoneItem {
public:
    explicit PhoneItem(QVariantMap map) : m_map(std::move(map)) {}
    const QVariantMap& map() const { return m_map; }
    QString uri() const { return m_map.value(QStringLiteral("uri")).toString(); }
    QString name() const { return m_map.value(QStringLiteral("name")).toString(); }
    // None when the item has no local path.
    QString path() const { return m_map.value(QStringLiteral("path")).toString(); }

private:
    QVariantMap m_map;
};

class Transfer : public QObject {
    Q_OBJECT
public:
    static constexpr auto channelName = "tallowmere/transfer";

    // The one instance; its first use registers the handler for calls from the native side.
    static Transfer& instance();

    // Items shared into the program and not yet taken; empty without a native side.
    static QCoro::Task<QList<PhoneItem>> takeShared();

    // Up to length bytes of the item from offset; empty without a native side.
    static QCoro::Task<QByteArray> read(QString uri, qint64 offset, qint64 length);

    // The item's SHA-256 (lowercase hex) and size. Without a native side it fails with
    // "hashing is not available here".
    static QCoro::Task<std::pair<QString, qint64>> sha256(QString uri);

signals:
    // The native side has new shared items.
    void sharedAvailable();

private:
    Transfer();
};

} // namespace cobaltine
