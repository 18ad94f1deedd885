// The device backup's records: its settings and last status in the preference store, the ledger of
// what is safely in the cloud, and the outcome of one run.
#pragma once

#include "json.h"
#include "platform/preferences.h"
#include "platform/support_dir.h"
#include "vesp_transfer/transfer.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace cobaltine {

struct BackupFolder {
    QString uri;
    QString name;

    QJsonObject toJson() const;
    // FormatError when "uri" or "name" is missing.
    static BackupFolder fromJson(const QJsonValue& value);
    bool operator==(const BackupFolder&) const = default;
};

struct BackupSettings {
    static constexpr auto key = "backup_settings";

    bool enabled = false;
    bool media = true;
    bool wifiOnly = true;
    bool chargingOnly = true;
    bool newOnly = false;
    qint64 startedAt = 0; // seconds since 1970; 0: not yet switched on
    qint64 keepDays = 0;
    QString deviceLabel = QStringLiteral("Phone");
    QList<BackupFolder> folders;

    JsonMembers toJson() const;
    // A missing entry gives the defaults; one that is not a JSON object, or whose folders cannot
    // be read, is a FormatError.
    static BackupSettings fromText(const std::optional<QString>& stored);

    static QCoro::Task<BackupSettings> load(std::shared_ptr<PreferenceStore> store);
    QCoro::Task<void> save(std::shared_ptr<PreferenceStore> store) const;
    bool operator==(const BackupSettings&) const = default;
};

struct BackupStatus {
    static constexpr auto key = "backup_status";
    static constexpr int maxErrors = 20;

    std::optional<QString> lastRun;
    std::optional<QString> lastSuccess;
    std::optional<QString> message;
    qint64 verified = 0;
    qint64 left = 0;
    qint64 uploaded = 0;
    qint64 duplicates = 0;
    qint64 failed = 0;
    QStringList errors;

    JsonMembers toJson() const;
    // Missing, mistyped or unreadable values read as their defaults: the status only informs.
    static BackupStatus fromText(const std::optional<QString>& stored);

    static QCoro::Task<BackupStatus> load(std::shared_ptr<PreferenceStore> store);
    QCoro::Task<void> save(std::shared_ptr<PreferenceStore> store) const;
    bool operator==(const BackupStatus&) const = default;
};

struct BackupResult {
    int copied = 0;
    int placed = 0;
    int failed = 0;
    int left = 0;
    std::optional<QString> message;
    QStringList errors;

    QString text() const;
};

struct LedgerEntry {
    qint64 size = 0;               // "s"
    qint64 modified = 0;           // "m", milliseconds; 0 when unknown
    QString sha256;                // "h"
    std::optional<QString> nodeId; // "n"
    bool verified = false;         // "v"
    bool freed = false;            // "f"
    std::optional<qint64> freedAt; // "fa", milliseconds
    QString name;                  // "nm"
    QString path;                  // "p", folder names joined with "/"
    QString mime;                  // "mt"
    std::optional<qint64> taken;   // "t", milliseconds
    bool duplicate = false;        // "d"

    // All twelve keys in their order, null where a value is absent.
    JsonMembers toJson() const;
    // FormatError when "s", "m" or "h" is missing or of the wrong type.
    static LedgerEntry fromJson(const QJsonObject& map);
    bool operator==(const LedgerEntry&) const = default;
};

// What is safely in the cloud and what was freed, by item URI.
class Ledger {
public:
    static constexpr auto fileName = "backup_ledger.json";

    explicit Ledger(QString path = {}) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }

    // A missing file gives an empty ledger. A file that cannot be read whole is moved aside
    // before anything can be saved over it, and every complete entry in it is kept (a torn file
    // keeps all but its last); records that are not entries are kept as they are and written
    // back unchanged. problem() then says what happened. FileError when the file can be neither
    // read nor moved aside: saving over it would lose what it holds.
    static QCoro::Task<Ledger> open(std::shared_ptr<SupportDirectory> support);
    // Written atomically (path + ".tmp", then renamed over the file).
    QCoro::Task<void> save() const;

    // Whether an item needs no backup: a verified entry of the same size and modification time.
    bool done(const PhoneItem& item) const;

    const LedgerEntry* entry(const QString& uri) const;
    void put(const QString& uri, LedgerEntry entry);
    void remove(const QString& uri);
    const QList<QString>& uris() const { return m_order; }
    qsizetype size() const { return m_order.size(); }
    int verifiedCount() const;
    // Records kept as they were because they could not be read as entries.
    const QHash<QString, QJsonValue>& unreadable() const { return m_unreadable; }
    // Empty unless opening had to recover from a damaged file.
    const QString& problem() const { return m_problem; }

    QByteArray toJson() const;
    // Reads the records of a file's text into this ledger; false when the text is not a whole
    // ledger, in which case every complete record is still read. `records` counts them.
    bool parse(const QByteArray& text, qsizetype* records = nullptr);

private:
    QString m_path;
    QList<QString> m_order;
    QHash<QString, LedgerEntry> m_entries;
    QHash<QString, QJsonValue> m_unreadable;
    QString m_problem;
};

} // namespace cobaltine
