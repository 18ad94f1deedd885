// The import from another cloud as it runs: its own upload queue of export archives, the pending
// import request kept across restarts, and the upload-and-start flow. Owned by the application
// state, so the flow goes on after the import screen closes.
#pragma once

#include "api/api.h"
#include "platform/preferences.h"
#include "platform/support_dir.h"
#include "time_source.h"
#include "transfer/upload/upload_queue.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace cobaltine {

// The archives of one import request and the folder they go into, kept until the server
// accepted the request.
struct PendingImport {
    QStringList jobs;
    QString target;
};

class ImportService : public QObject {
    Q_OBJECT
public:
    static const QString queueFile;
    static const QString pendingKey;
    // Where archives go, whatever the target: My files › Imported › Archives.
    static const QString importedName;
    static const QString archivesName;
    static const QString archivesLabel;

    static const QString uploadingMessage;
    static const QString runningMessage;
    static const QString notUploadedMessage;
    static const QString couldNotStartPrefix;

    ImportService(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SupportDirectory> support,
                  TimeSource& time, QObject* parent = nullptr);
    ~ImportService() override;

    UploadQueue& queue() { return *m_queue; }
    bool busy() const { return m_busy; }
    const std::optional<QString>& message() const { return m_message; }
    // None when no request is waiting, or the stored record cannot be read.
    std::optional<PendingImport> pending() const;

    // Queues the archives into the archive folder, remembers the request and runs upload-and-start.
    // Does nothing while busy.
    QCoro::Task<void> importArchives(ApiPtr api, QStringList paths, QString targetId);
    // Runs upload-and-start for the stored request, if any and not already running.
    QCoro::Task<void> continuePending(ApiPtr api);
    // Uploads the queue, then asks the server to import those jobs' files into the target.
    QCoro::Task<void> _uploadAndStart(ApiPtr api, QStringList jobs, QString target);

signals:
    void changed();
    // An import request was sent, accepted or not: the server's list may have changed.
    void requestSent();

private:
    void setState(bool busy, std::optional<QString> message);
    void storePending(const PendingImport& pending);

    std::shared_ptr<PreferenceStore> m_preferences;
    std::unique_ptr<UploadQueue> m_queue;
    bool m_busy = false;
    std::optional<QString> m_message;
};

} // namespace cobaltine
