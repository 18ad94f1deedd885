// A persistent, observable list of upload jobs worked through one at a time by one run loop.
#pragma once

#include "api/api.h"
#include "platform/support_dir.h"
#include "time_source.h"
#include "transfer/upload/upload_job.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace cobaltine {

class UploadQueue : public QObject {
    Q_OBJECT
public:
    using JobPtr = std::shared_ptr<UploadJob>;
    using ShouldContinue = std::function<QCoro::Task<bool>()>;

    static constexpr int maxFailures = 6;

    explicit UploadQueue(QString fileName = QStringLiteral("upload_queue.json"),
                         std::shared_ptr<SupportDirectory> support = SupportDirectory::platform(),
                         TimeSource& time = TimeSource::system(), QObject* parent = nullptr);
    ~UploadQueue() override;

    const QString& fileName() const { return m_fileName; }
    QString filePath() const;
    // Shared so that a job being uploaded survives changes to the list.
    const QList<JobPtr>& jobs() const { return m_jobs; }
    bool running() const { return m_running; }
    const std::optional<QString>& stopMessage() const { return m_stopMessage; }
    bool loaded() const { return m_loaded; }
    int active() const;

    // Called for each job that reaches a finished state.
    std::function<void(const UploadJob&)> onFinished;

    // A file that cannot be read in full is moved aside (see keepAside) and the user is told.
    QCoro::Task<void> load();
    QCoro::Task<void> save();
    QCoro::Task<void> add(QList<UploadJob> jobs);
    // Returns at once while another run is active; that run picks up the jobs added meanwhile.
    QCoro::Task<void> run(ApiPtr api, ShouldContinue shouldContinue = {});
    QCoro::Task<void> retryFailed();
    QCoro::Task<void> clearFinished();
    // Drops the jobs with these ids and saves.
    QCoro::Task<void> remove(QStringList ids);
    // Removes every finished job, failed ones too, and saves.
    QCoro::Task<void> removeFinished();

signals:
    void changed();

private:
    QCoro::Task<void> loop(ApiPtr api, ShouldContinue shouldContinue);
    void afterJob(const UploadJob& job);

    struct Writer;

    QString m_fileName;
    std::shared_ptr<SupportDirectory> m_support;
    TimeSource& m_time;
    QList<JobPtr> m_jobs;
    bool m_running = false;
    std::optional<QString> m_stopMessage;
    bool m_loaded = false;
    std::shared_ptr<Writer> m_writer;
    // Writes of the file still under way; a queue that goes waits for them, so that a queue opened
    // next over the same file reads what this one wrote last.
    QList<QFuture<QString>> m_writes;
    // Set when the file could not be read nor moved aside: saving would destroy it.
    QString m_unreadable;
};

} // namespace cobaltine
