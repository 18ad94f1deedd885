/*
 * Runs an import from another cloud. importArchives makes sure My files › Imported › Archives
 * exists, queues one upload per archive, stores the request in preferences and hands over to
 * _uploadAndStart. After a restart, continuePending picks the stored request up again.
 * _uploadAndStart uploads the queue, checks that every job of the request arrived, then asks the
 * server to import them and clears the record. Every co_await may outlive the service, so a
 * QPointer is checked after each one before members are touched.
 */
#include "transfer/imports.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

namespace cobaltine {

const QString ImportService::queueFile = QStringLiteral("import_queue.json");
const QString ImportService::pendingKey = QStringLiteral("import_pending");
const QString ImportService::importedName = QStringLiteral("Imported");
const QString ImportService::archivesName = QStringLiteral("Archives");
const QString ImportService::archivesLabel = QStringLiteral("Imported \u203A Archives");
const QString ImportService::uploadingMessage = QStringLiteral("Uploading the archives…");
const QString ImportService::runningMessage =
    QStringLiteral("The import is running on your server. You can close this screen.");
const QString ImportService::notUploadedMessage =
    QStringLiteral("Some archives did not upload. Open this screen again to continue.");
const QString ImportService::couldNotStartPrefix = QStringLiteral("Could not start the import: ");

namespace {

// The program's own Error supplies its message. Any other exception falls back to what(), read as
// UTF-8.
QString textOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace

ImportService::ImportService(std::shared_ptr<PreferenceStore> preferences,
                             std::shared_ptr<SupportDirectory> support, TimeSource& time, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)),
      m_queue(std::make_unique<UploadQueue>(queueFile, std::move(support), time)) {
    // Forwarding the queue's signal lets views that watch only the service also follow upload
    // progress.
    connect(m_queue.get(), &UploadQueue::changed, this, &ImportService::changed);
}

ImportService::~ImportService() = default;

// Unparsable JSON yields an empty object, so a missing "jobs" or "target" gives none rather than a
// half-filled request. Array entries that are not strings become empty ids.
std::optional<PendingImport> ImportService::pending() const {
    const std::optional<QString> text = m_preferences->getString(pendingKey);
    if (!text) return std::nullopt;
    const QJsonObject record = QJsonDocument::fromJson(text->toUtf8()).object();
    const QJsonValue jobs = record.value(QStringLiteral("jobs"));
    const QJsonValue target = record.value(QStringLiteral("target"));
    if (!jobs.isArray() || !target.isString()) return std::nullopt;
    PendingImport pending;
    for (const QJsonValue& job : jobs.toArray())
        pending.jobs.append(job.toString());
    pending.target = target.toString();
    return pending;
}

// Each new request overwrites the previous record.
void ImportService::storePending(const PendingImport& pending) {
    JsonMembers record;
    record.add(QStringLiteral("jobs"), QJsonArray::fromStringList(pending.jobs));
    record.add(QStringLiteral("target"), pending.target);
    m_preferences->setString(pendingKey, QString::fromUtf8(record.toJson()));
}

void ImportService::setState(bool busy, std::optional<QString> message) {
    m_busy = busy;
    m_message = std::move(message);
    emit changed();
}

QCoro::Task<void> ImportService::importArchives(ApiPtr api, QStringList paths, QString targetId) {
    // Busy is set before the first co_await, so a second call made while the first is suspended
    // returns here with no effect.
    if (m_busy || paths.isEmpty()) co_return;
    QPointer<ImportService> self(this);
    setState(true, m_message);
    QString archivesId;
    try {
        // If any of the three calls fails, nothing has been queued or stored yet. The service only
        // goes idle again with the error text.
        const Node root = co_await api->root();
        const Node imported = co_await api->ensureFolder(root.id(), importedName);
        const Node archives = co_await api->ensureFolder(imported.id(), archivesName);
        archivesId = archives.id();
    } catch (const std::exception& e) {
        if (self) setState(false, couldNotStartPrefix + textOf(e));
        co_return;
    }
    if (!self) co_return;

    QList<UploadJob> jobs;
    PendingImport pending;
    pending.target = targetId;
    for (const QString& path : paths) {
        const QFileInfo file(path);
        UploadJob job;
        job.source = path;
        // QFileInfo takes the platform's separators, so this is the part after the last one.
        job.name = file.fileName();
        job.size = file.size();
        job.parentId = archivesId;
        job.parentLabel = archivesLabel;
        job.skipDuplicates = false;
        // The id is read before the job is moved into the list; reading it afterwards would take
        // it from a moved-from object.
        pending.jobs.append(job.id);
        jobs.append(std::move(job));
    }
    try {
        co_await m_queue->add(std::move(jobs));
    } catch (const std::exception& e) {
        if (self) setState(false, couldNotStartPrefix + textOf(e));
        co_return;
    }
    if (!self) co_return;
    // The request is remembered only after the queue accepted its jobs, so a failed add leaves no
    // record to resume.
    storePending(pending);
    co_await _uploadAndStart(std::move(api), pending.jobs, pending.target);
}

QCoro::Task<void> ImportService::continuePending(ApiPtr api) {
    QPointer<ImportService> self(this);
    // Loading first puts a stored request's jobs in memory before anything is checked. Busy is
    // tested after the load, because an import may have started during it.
    co_await m_queue->load();
    if (!self || m_busy) co_return;
    const std::optional<PendingImport> stored = pending();
    if (!stored) co_return;
    co_await _uploadAndStart(std::move(api), stored->jobs, stored->target);
}

QCoro::Task<void> ImportService::_uploadAndStart(ApiPtr api, QStringList jobs, QString target) {
    QPointer<ImportService> self(this);
    // A member: when the service goes, the queue's run ends in the queue's destructor, while the
    // service still looks alive to self.
    QPointer<UploadQueue> queue(m_queue.get());
    setState(true, uploadingMessage);
    std::optional<QString> runFailure;
    try {
        // An archive that failed last time is tried again: the user was told to come back for it.
        co_await m_queue->retryFailed();
        if (!self) co_return;
        co_await m_queue->run(api);
    } catch (const std::exception& e) {
        // Caught rather than returned, so that a failed run reaches the same reporting as an
        // incomplete one below.
        runFailure = textOf(e);
    }
    if (!self || !queue) co_return;

    // The request's jobs in queue order; all of them must have arrived.
    QStringList nodeIds;
    // Only this request's jobs count. With three ids of which two are still in the queue, found is
    // 2, which is not 3, and the import is not started.
    int found = 0;
    bool allDone = true;
    for (const UploadQueue::JobPtr& job : m_queue->jobs()) {
        if (!jobs.contains(job->id)) continue;
        ++found;
        if (job->state != UploadState::Done || !job->nodeId) {
            allDone = false;
            continue;
        }
        nodeIds.append(*job->nodeId);
    }
    if (runFailure || found != jobs.size() || !allDone) {
        // The run's error wins, then the queue's own stop message, then the generic one. The
        // pending record stays, so a later continuePending can try again.
        std::optional<QString> stop = runFailure ? runFailure : m_queue->stopMessage();
        setState(false, stop.value_or(notUploadedMessage));
        co_return;
    }

    std::optional<QString> message;
    try {
        co_await api->startImport(nodeIds, target);
        if (!self) co_return;
        // The record is dropped and the success message set before the queue is tidied. A failure
        // in remove then lands in the second catch with the message already set.
        m_preferences->remove(pendingKey);
        message = runningMessage;
        co_await m_queue->remove(jobs);
    } catch (const ApiError& e) {
        message = e.message();
    } catch (const std::exception& e) {
        // Unless the request went through: then only tidying the queue failed.
        if (!message) message = couldNotStartPrefix + textOf(e);
    }
    if (!self) co_return;
    setState(false, message);
    // Emitted whether or not the server accepted the request, but never when the uploads were
    // incomplete.
    emit requestSent();
}

} // namespace cobaltine
