#include "transfer/upload/upload_queue.h"

#include "detached.h"
#include "errors.h"
#include "platform/files.h"
#include "transfer/transfer_gate.h"
#include "transfer/upload/uploader.h"
#include "wake.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QPointer>
#include <QtConcurrent>

namespace cobaltine {

// Saves run on the thread pool (the write is synced to disk); numbering them keeps an older
// snapshot from landing over a newer one when two saves overlap.
struct UploadQueue::Writer {
    QMutex mutex;
    quint64 issued = 0;
    quint64 attempted = 0;
};

namespace {

QCoro::Task<void> saveIfAlive(QPointer<UploadQueue> queue) {
    if (queue) co_await queue->save();
}

} // namespace

UploadQueue::UploadQueue(QString fileName, std::shared_ptr<SupportDirectory> support, TimeSource& time,
                         QObject* parent)
    : QObject(parent), m_fileName(std::move(fileName)), m_support(std::move(support)), m_time(time),
      m_writer(std::make_shared<Writer>()) {}

UploadQueue::~UploadQueue() {
    for (QFuture<QString>& write : m_writes)
        write.waitForFinished();
}

QString UploadQueue::filePath() const {
    return m_support->file(m_fileName);
}

int UploadQueue::active() const {
    return static_cast<int>(
        std::count_if(m_jobs.begin(), m_jobs.end(), [](const JobPtr& j) { return !j->finished(); }));
}

QCoro::Task<void> UploadQueue::load() {
    if (m_loaded) co_return;
    m_loaded = true;
    const QString path = filePath();
    if (!QFileInfo::exists(path)) co_return;
    QFile file(path);
    QJsonDocument doc;
    if (file.open(QIODevice::ReadOnly)) doc = QJsonDocument::fromJson(file.readAll());
    file.close();
    const QJsonArray records = doc.array();
    for (const QJsonValue& element : records) {
        try {
            auto job = std::make_shared<UploadJob>(UploadJob::fromJson(element));
            // Interrupted; its session and progress are kept so that it resumes.
            if (job->state == UploadState::Uploading) job->state = UploadState::Queued;
            m_jobs.append(std::move(job));
        } catch (const FormatError&) {
            // One unreadable record does not cost the others.
        }
    }
    if (doc.isArray() && m_jobs.size() == records.size()) co_return;

    // What could not be read is moved aside before any save can overwrite it.
    const QString kept = keepAside(path);
    QString message;
    if (kept.isEmpty()) {
        m_unreadable = QStringLiteral("The list of uploads at %1 cannot be read, and it could not be "
                                      "moved aside. Nothing is saved over it.")
                           .arg(QDir::toNativeSeparators(path));
        message = m_unreadable;
    } else if (doc.isArray()) {
        message = QStringLiteral("Some uploads in the list could not be read. The list was kept as %1.")
                      .arg(QDir::toNativeSeparators(kept));
    } else {
        message = QStringLiteral("The list of uploads could not be read. It was kept as %1.")
                      .arg(QDir::toNativeSeparators(kept));
    }
    reportFailure(message);
}

QCoro::Task<void> UploadQueue::save() {
    if (!m_unreadable.isEmpty()) throw FileError(m_unreadable);
    // A copy of the jobs as they are now (their texts are shared, not copied); the pool writes the
    // JSON, which for thousands of jobs would hold the UI thread for a long moment.
    QList<UploadJob> snapshot;
    snapshot.reserve(m_jobs.size());
    for (const JobPtr& job : std::as_const(m_jobs))
        snapshot.append(*job);
    const quint64 number = ++m_writer->issued;
    // The future is made apart from the co_await: GCC mishandles a capturing lambda inside it.
    QFuture<QString> writing = QtConcurrent::run([writer = m_writer, path = filePath(), snapshot, number] {
        QMutexLocker lock(&writer->mutex);
        if (number < writer->attempted) return QString();
        writer->attempted = number;
        QByteArray data = "[";
        for (qsizetype i = 0; i < snapshot.size(); ++i) {
            if (i) data += ',';
            data += snapshot[i].toJson().toJson();
        }
        data += ']';
        try {
            writeFileAtomically(path, data);
        } catch (const FileError& e) {
            return e.message();
        }
        return QString();
    });
    m_writes.removeIf([](const QFuture<QString>& write) { return write.isFinished(); });
    m_writes.append(writing);
    const QString failure = co_await writing;
    if (!failure.isEmpty()) throw FileError(failure);
}

QCoro::Task<void> UploadQueue::add(QList<UploadJob> jobs) {
    co_await load();
    for (UploadJob& job : jobs)
        m_jobs.append(std::make_shared<UploadJob>(std::move(job)));
    m_stopMessage.reset();
    // The queue may go (the window closes) while its file is written.
    QPointer<UploadQueue> self(this);
    co_await save();
    if (!self) co_return;
    emit changed();
}

QCoro::Task<void> UploadQueue::run(ApiPtr api, ShouldContinue shouldContinue) {
    co_await load();
    if (m_running) co_return;
    m_running = true;
    m_stopMessage.reset();
    emit changed();

    QPointer<UploadQueue> self(this);
    std::exception_ptr failure;
    try {
        co_await loop(std::move(api), std::move(shouldContinue));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    m_running = false;
    std::exception_ptr saveFailure;
    try {
        co_await save();
    } catch (...) {
        saveFailure = std::current_exception();
    }
    if (!self) co_return;
    emit changed();
    if (failure) std::rethrow_exception(failure);
    if (saveFailure) std::rethrow_exception(saveFailure);
}

QCoro::Task<void> UploadQueue::loop(ApiPtr api, ShouldContinue shouldContinue) {
    QPointer<UploadQueue> self(this);
    int failures = 0;
    for (;;) {
        const auto next = std::find_if(m_jobs.begin(), m_jobs.end(),
                                       [](const JobPtr& j) { return j->state == UploadState::Queued; });
        if (next == m_jobs.end()) co_return;
        // Paused between jobs: held until the resume, then the list is looked at afresh.
        if (TransferGate* gate = api->gate(); gate && gate->paused()) {
            co_await gate->whenOpen();
            if (!self) co_return;
            continue;
        }
        const JobPtr job = *next;
        if (shouldContinue) {
            const bool go = co_await shouldContinue();
            if (!self || !go) co_return;
        }

        bool networkFailure = false;
        try {
            ProgressCallback notify = [self] {
                if (self) emit self->changed();
            };
            PersistCallback persist = [self] { return saveIfAlive(self); };
            co_await runJob(api, job, std::move(notify), std::move(persist));
        } catch (const QueueStop& stop) {
            job->state = UploadState::Queued;
            if (self) m_stopMessage = stop.message();
            co_return;
        } catch (...) {
            networkFailure = true;
        }
        if (!self) co_return;

        if (networkFailure) {
            if (++failures >= maxFailures) {
                m_stopMessage =
                    QStringLiteral("The cloud cannot be reached. Uploads continue when it is back.");
                co_return;
            }
            // Cut short when the queue goes (its pointers are cleared by then, so this ends):
            // a time source that never fires again would otherwise keep the wait for good.
            Wake retry;
            m_time.singleShot(std::chrono::seconds(5 * failures), &retry, [&retry] { retry.wake(); });
            connect(this, &QObject::destroyed, &retry, [&retry] { retry.cancel(); });
            co_await retry;
            if (!self) co_return;
            continue;
        }
        failures = 0;
        if (job->finished()) afterJob(*job);
        co_await save();
        if (!self) co_return;
        emit changed();
    }
}

void UploadQueue::afterJob(const UploadJob& job) {
    // Only a copy the cloud confirmed may replace the local one.
    const bool arrived =
        job.state == UploadState::Duplicate || (job.state == UploadState::Done && job.verified);
    if (job.deleteSourceAfter && arrived && !job.isUri) QFile::remove(job.source);
    if (onFinished) onFinished(job);
}

QCoro::Task<void> UploadQueue::retryFailed() {
    // Loaded first: saving an unloaded queue would overwrite its file with nothing.
    co_await load();
    for (const JobPtr& job : m_jobs) {
        if (job->state != UploadState::Failed) continue;
        job->state = UploadState::Queued;
        job->error.reset();
    }
    m_stopMessage.reset();
    QPointer<UploadQueue> self(this);
    co_await save();
    if (!self) co_return;
    emit changed();
}

QCoro::Task<void> UploadQueue::clearFinished() {
    co_await load();
    m_jobs.removeIf(
        [](const JobPtr& j) { return j->state == UploadState::Done || j->state == UploadState::Duplicate; });
    QPointer<UploadQueue> self(this);
    co_await save();
    if (!self) co_return;
    emit changed();
}

QCoro::Task<void> UploadQueue::remove(QStringList ids) {
    co_await load();
    m_jobs.removeIf([&ids](const JobPtr& j) { return ids.contains(j->id); });
    co_await save();
    emit changed();
}

QCoro::Task<void> UploadQueue::removeFinished() {
    co_await load();
    m_jobs.removeIf([](const JobPtr& j) { return j->finished(); });
    co_await save();
    emit changed();
}

} // namespace cobaltine
