// A device's native side of the transfer channel for tests, backed by a folder on disk: a media
// library and picked folders whose files are real, hashed and read from disk, with switchable
// conditions and permission, errors to inject per item or folder, and calls counted by method.
#pragma once

#include "vesp_transfer/transfer.h"

#include <QDir>
#include <QHash>
#include <QObject>
#include <QVariant>
#include <optional>

namespace cobaltine::test {

class SimulatedDevice : public QObject {
    Q_OBJECT
public:
    // Installs itself as the channel's native side; the destructor removes it.
    explicit SimulatedDevice(QString folder, QObject* parent = nullptr);
    ~SimulatedDevice() override;

    struct Media {
        QString rel = QStringLiteral("DCIM/Camera"); // empty: the item is sent without "rel"
        QString volume = QStringLiteral("external_primary");
        std::optional<qint64> added;    // seconds; none: the order of adding, from 1
        std::optional<qint64> taken;    // milliseconds
        std::optional<qint64> modified; // milliseconds; none: a fixed time per item
        QString mime = QStringLiteral("image/jpeg");
        bool sendVolume = true;
        // Kept by addMedia.
        QString name;
        qint64 size = 0;
    };
    // A media-library item whose file is written below the folder; its URI.
    QString addMedia(const QString& name, const QByteArray& bytes, const Media& meta);
    QString addMedia(const QString& name, const QByteArray& bytes) { return addMedia(name, bytes, Media()); }

    // A picked folder: the tree URI stands for a folder below the device's folder (made here).
    void pickFolder(const QString& treeUri, const QString& dir);
    // A file below a picked folder (rel: its path there, name last) with that modification time
    // (milliseconds); its URI as the listing gives it.
    QString addToFolder(const QString& treeUri, const QString& rel, const QByteArray& bytes,
                        std::optional<qint64> modifiedMs = std::nullopt);

    // What the device reports. connectedAnswers: how many more "conditions" answers say
    // connected before it turns false (-1: no limit).
    Conditions conditions;
    int connectedAnswers = -1;
    bool permission = true;
    // False: "sha256" is answered with null, as by a side that cannot hash.
    bool hashing = true;
    // Per item URI or tree URI: the error the device reports when hashing or listing it.
    QHash<QString, QString> hashErrors;
    QHash<QString, QString> listErrors;
    // Per item URI: the size listings give instead of the file's.
    QHash<QString, qint64> declaredSizes;
    // False: the user declines the media-library deletion ("deleteMedia" answers false).
    bool confirmDeletion = true;
    // False: "saveToMedia" answers null, as a side that cannot store files does.
    bool saving = true;
    // The file each "saveToMedia" call was handed, in order.
    QStringList savedFrom;

    int calls(const QString& method) const { return m_calls.value(method); }
    void resetCalls() { m_calls.clear(); }
    QString pathOf(const QString& uri) const { return m_files.value(uri); }
    bool exists(const QString& uri) const;

    // Calls of this method wait until release(); holding() tells when one arrived.
    void hold(const QString& method) { m_held = method; }
    void release();

signals:
    void holding(const QString& method);
    void released();

private:
    QCoro::Task<QVariant> handle(QString method, QVariant arguments);
    QVariantList listTree(const QString& treeUri);
    QVariantMap mediaMap(const QString& uri) const;

    QDir m_root;
    QHash<QString, int> m_calls;
    QString m_held;
    // URI → file on disk.
    QHash<QString, QString> m_files;
    QList<QString> m_media; // URIs in listing order
    QHash<QString, Media> m_meta;
    QHash<QString, QString> m_trees; // tree URI → folder
    int m_next = 1;
};

} // namespace cobaltine::test
