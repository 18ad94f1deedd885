// The device backup engine: copies the media library and the picked folders into
// "Backups" › device label, incrementally, placing content the cloud already holds by server-side
// copy and uploading the rest through a queue of its own.
#pragma once

#include "api/api.h"
#include "platform/preferences.h"
#include "platform/support_dir.h"
#include "time_source.h"
#include "transfer/backup/records.h"
#include "transfer/upload/upload_queue.h"

#include <QCoroTask>
#include <QFile>
#include <QHash>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

namespace cobaltine {

struct Planned {
    PhoneItem item;
    QStringList path; // folder names under the device folder
};

// One object per run.
class BackupEngine {
public:
    using StatusCallback = std::function<void(const QString&)>;

    static constexpr int batchSize = 200;
    static constexpr qint64 lockMaxAgeMs = 30 * 60 * 1000;
    static constexpr auto lockName = "backup.lock";
    static constexpr auto queueName = "backup_queue.json";

    explicit BackupEngine(ApiPtr api,
                          std::shared_ptr<PreferenceStore> preferences = PreferenceStore::platform(),
                          std::shared_ptr<SupportDirectory> support = SupportDirectory::platform(),
                          TimeSource& time = TimeSource::system());

    // Errors of the cloud calls outside the queue, of the ledger and of the device (other than
    // per item and per folder) end the run and reach the caller, after the lock is released.
    QCoro::Task<BackupResult> run(StatusCallback onStatus = {});

    // Whether the device's conditions allow going on; when not, the waiting text becomes the
    // run's message.
    QCoro::Task<bool> allowed();

    // folderItems holds one listing per picked folder, in the settings' order.
    static QList<Planned> plan(const BackupSettings& settings, const Ledger& ledger,
                               const QList<PhoneItem>& media, const QList<QList<PhoneItem>>& folderItems,
                               const QSet<QString>& inQueue);
    static QStringList libraryPath(const PhoneItem& item);
    static QStringList treeBase(const QString& uri);
    // The cloud folder for a path under the device folder, made on demand; cached per run.
    QCoro::Task<QString> folderFor(QStringList path);
    static LedgerEntry _entry(const Planned& planned, const QString& hash, bool dup = false,
                              std::optional<QString> nodeId = std::nullopt, bool verified = false);
    // The lock file's path, or none while another run holds it. Taking it is atomic: of runs that
    // try at once, in this process or another, exactly one gets it.
    QCoro::Task<std::optional<QString>> _lock();
    QCoro::Task<BackupResult> _finish(BackupResult result, const Ledger* ledger, UploadQueue* queue);

    const BackupResult& result() const { return m_result; }

private:
    QCoro::Task<BackupResult> _work(StatusCallback onStatus);
    QCoro::Task<void> _hashAndClassify(QList<Planned> planned, StatusCallback onStatus);
    QCoro::Task<void> _place(StatusCallback onStatus);
    QCoro::Task<void> _queueUploads();
    void _finished(const UploadJob& job, const StatusCallback& onStatus);
    QString lockPath() const;

    struct Upload {
        Planned planned;
        QString hash;
    };
    struct Copy {
        Planned planned;
        QString hash;
        QString nodeId;
    };

    ApiPtr m_api;
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<SupportDirectory> m_support;
    TimeSource& m_time;

    BackupResult m_result;
    BackupSettings m_settings;
    std::optional<Ledger> m_ledger;
    std::unique_ptr<UploadQueue> m_queue;
    QList<Upload> m_uploads;
    QList<Copy> m_copies;
    QString m_deviceFolder;
    QHash<QString, QString> m_folders;      // "/" + path → folder id
    QHash<QString, QList<Node>> m_children; // folder id → its children
    int m_total = 0;
};

} // namespace cobaltine
