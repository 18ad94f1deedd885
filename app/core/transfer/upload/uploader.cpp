#include "transfer/upload/uploader.h"

#include "errors.h"
#include "transfer/transfer_gate.h"

#include <algorithm>
#include <deque>

namespace cobaltine {

namespace {

const QString changedMessage = QStringLiteral("The file changed while it was being uploaded.");

std::optional<QDateTime> timeOf(const std::optional<qint64>& ms) {
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// The largest chunk the program agrees to hold in memory (it asks for 8 MiB).
constexpr qint64 maxChunkSize = 64 * 1024 * 1024;

// Chunks sent at once, each on a kept connection of its own: the next goes out while the server
// still takes or stores the one before, which hides the round trip and the server's commit.
constexpr qint64 maxInFlight = 2;
// What the chunks being read or waiting for their answer may hold together: three of the size
// the app asks for. Larger chunks go fewer at a time, down to one read and sent after another.
constexpr qint64 heldBudget = 3 * Api::requestedChunkSize;

// The answers to the chunks on their way, in the order they come, and the coroutine that waits
// for the next of them. Answers are taken as they come rather than in the order the chunks went,
// so that a chunk answered early frees its place at once.
struct Answers {
    struct Answer {
        qint64 length = 0;
        std::exception_ptr failure;
    };
    std::deque<Answer> arrived;
    std::coroutine_handle<> waiter;

    struct Next {
        Answers* answers;
        bool await_ready() const noexcept { return !answers->arrived.empty(); }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { answers->waiter = waiting; }
        Answer await_resume() {
            Answer answer = std::move(answers->arrived.front());
            answers->arrived.pop_front();
            return answer;
        }
    };
    Next next() { return Next{this}; }
};

// Waits for one chunk's answer and hands it on. Runs detached: it keeps what it needs, and catches
// everything.
QCoro::Task<void> collect(QCoro::Task<void> answer, std::shared_ptr<Answers> answers, qint64 length) {
    std::exception_ptr failure;
    try {
        co_await answer;
    } catch (...) {
        failure = std::current_exception();
    }
    answers->arrived.push_back(Answers::Answer{length, failure});
    if (const std::coroutine_handle<> waiter = std::exchange(answers->waiter, nullptr)) waiter.resume();
}

// Sends the chunks the session lacks, in ascending order, reading the next while others are on
// their way. Progress counts a chunk once its answer came. On a failure, the chunks still on their
// way are waited for before it is passed on: nothing of the job goes on after it.
QCoro::Task<void> sendChunks(ApiPtr api, std::shared_ptr<UploadJob> job, ByteSource* source,
                             UploadSession session, ProgressCallback onProgress) {
    const qint64 chunkSize = session.chunkSize;
    QList<qint64> missing;
    for (qint64 i = 0; i < session.chunkCount; ++i)
        if (!session.receivedChunks.contains(i)) missing.append(i);
    const qint64 held = std::clamp<qint64>(heldBudget / std::max<qint64>(chunkSize, 1), 1, maxInFlight + 1);
    const qint64 flyingMax = std::min(held, maxInFlight);

    const auto answers = std::make_shared<Answers>();
    qint64 flying = 0;
    std::optional<QCoro::Task<QByteArray>> reading;
    qint64 readIndex = 0, readLength = 0;
    qsizetype next = 0;

    TransferGate* const gate = api->gate();
    std::exception_ptr failure;
    try {
        for (;;) {
            // Paused: the chunks in flight finish and are counted, then nothing more goes out until
            // the resume. A chunk already read waits with it.
            const bool paused = gate && gate->paused();
            if (paused && flying == 0 && (reading || next < missing.size())) {
                co_await gate->whenOpen();
                continue;
            }
            if (!paused && !reading && next < missing.size() && flying < held) {
                readIndex = missing[next++];
                readLength =
                    readIndex == session.chunkCount - 1 ? job->size - chunkSize * readIndex : chunkSize;
                // A session that does not fit the file would make us read past a chunk's bounds.
                if (readLength < 0 || readLength > chunkSize) throw UploadSession::unreadable();
                reading.emplace(source->read(chunkSize * readIndex, readLength));
            }
            if (!paused && reading && flying < flyingMax) {
                QCoro::Task<QByteArray>& read = *reading;
                QByteArray bytes = co_await read;
                reading.reset();
                if (bytes.size() != readLength) throw FileError(changedMessage);
                QCoro::Task<void> put = api->putChunk(*job->sessionId, readIndex, std::move(bytes));
                collect(std::move(put), answers, readLength);
                ++flying;
                continue;
            }
            if (flying == 0) break;
            const Answers::Answer answer = co_await answers->next();
            --flying;
            if (answer.failure) std::rethrow_exception(answer.failure);
            job->sent += answer.length;
            if (onProgress) onProgress();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    if (reading) {
        try {
            QCoro::Task<QByteArray>& read = *reading;
            co_await read;
        } catch (...) {
        }
    }
    while (flying > 0) {
        const Answers::Answer answer = co_await answers->next();
        --flying;
        if (!answer.failure) job->sent += answer.length;
    }
    std::rethrow_exception(failure);
}

// Ends a job whose session the server completed in a run that ended before "done" was saved, as
// the completion would have ended it, sending nothing again. Asked to complete it once more, the
// server gives the session's node again; from one that refuses, the hash lookup names a node with
// the content.
QCoro::Task<void> finishCompleted(ApiPtr api, std::shared_ptr<UploadJob> job) {
    std::optional<Node> node;
    try {
        node = co_await api->completeUpload(*job->sessionId);
    } catch (const ApiError& e) {
        // A refusal only; sign-in, server trouble and the rest go through the error table.
        if (e.status() < 400 || e.status() >= 500 || e.status() == 401) throw;
    }
    if (node) {
        job->nodeId = node->id();
        job->verified = !node->sha256().isEmpty() && node->sha256() == *job->sha256;
    } else {
        // Not a braced list inside the co_await: GCC cannot compile that.
        const QStringList hashes{*job->sha256};
        const QHash<QString, QString> nodes = co_await api->hashNodes(hashes);
        // Content no longer in the cloud was removed after it arrived: not sent again, and not
        // confirmed, so that the source is kept.
        job->verified = nodes.contains(*job->sha256);
        const QString id = nodes.value(*job->sha256);
        if (!id.isEmpty()) job->nodeId = id;
    }
    job->state = UploadState::Done;
    job->sent = job->size;
}

QCoro::Task<void> upload(ApiPtr api, std::shared_ptr<UploadJob> job, ByteSource& source,
                         ProgressCallback onProgress, PersistCallback persist) {
    if (!job->sha256) {
        job->sha256 = co_await source.hash();
        if (persist) co_await persist();
    }

    std::optional<UploadSession> session;
    if (job->sessionId) {
        session = co_await api->uploadStatus(*job->sessionId);
        if (session && session->state == UploadSession::State::Completed) {
            co_await finishCompleted(api, job);
            co_return;
        }
        if (session && session->state != UploadSession::State::Open) session.reset();
    }
    // Also asked when a stored session can no longer be resumed: the content may have reached
    // the cloud another way meanwhile.
    if (!session && job->skipDuplicates && !job->replace) {
        // Not a braced list inside the co_await: GCC cannot compile that.
        const QStringList hashes{*job->sha256};
        const QSet<QString> present = co_await api->hashesPresent(hashes);
        if (present.contains(*job->sha256)) {
            job->state = UploadState::Duplicate;
            job->verified = true;
            job->sent = job->size;
            co_return;
        }
    }
    if (!session)
        session = co_await api->createUpload(timeOf(job->modifiedAt), job->name, job->parentId, job->replace,
                                             job->sha256, job->size, timeOf(job->takenAt));

    job->sessionId = session->id;
    if (persist) co_await persist();

    const qint64 chunkSize = session->chunkSize;
    const qint64 chunkCount = session->chunkCount;
    if (chunkCount > 0 && chunkSize > maxChunkSize)
        throw FormatError(
            QStringLiteral("The cloud asked for upload pieces of %1 MB; the app sends at most %2 MB "
                           "at a time.")
                .arg(chunkSize / (1024 * 1024))
                .arg(maxChunkSize / (1024 * 1024)));
    // More chunks than the file fills would have the offsets below run past any file.
    if (chunkCount > 0 && chunkCount > job->size / chunkSize + 1) throw UploadSession::unreadable();
    job->sent = std::clamp(session->receivedBytes, qint64(0), job->size);

    co_await sendChunks(api, job, &source, *session, onProgress);

    const Node node = co_await api->completeUpload(*job->sessionId);
    job->nodeId = node.id();
    job->verified = !node.sha256().isEmpty() && node.sha256() == *job->sha256;
    job->state = UploadState::Done;
    job->sent = job->size;
}

// Applies the error table: returns when the job ended, throws QueueStop or the network failure.
void settle(UploadJob& job, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& e) {
        if (e.status() == 401) throw QueueStop(QStringLiteral("Sign in again to continue uploading."));
        if (e.status() == 507) throw QueueStop(e.message());
        if (e.code() == QStringLiteral("hash_mismatch")) {
            job.sessionId.reset();
            job.sha256.reset();
            job.sent = 0;
        }
        if (e.status() == 402) throw QueueStop(e.message());
        job.state = UploadState::Failed;
        job.error = e.message();
    } catch (const FileError& e) {
        job.state = UploadState::Failed;
        job.error = e.message().isEmpty() ? QStringLiteral("The file could not be read.") : e.message();
    } catch (const std::exception& e) {
        if (_isNetwork(e)) {
            job.state = UploadState::Queued;
            job.error = QStringLiteral("Waiting for the connection…");
            throw;
        }
        job.state = UploadState::Failed;
        const auto* error = dynamic_cast<const Error*>(&e);
        job.error = error ? error->message() : QString::fromUtf8(e.what());
    }
}

} // namespace

std::unique_ptr<ByteSource> sourceFor(const UploadJob& job) {
    if (job.isUri) return std::make_unique<UriByteSource>(job.source);
    return std::make_unique<FileByteSource>(job.source);
}

bool _isNetwork(const std::exception& error) {
    // Both HTTP clients report every failure without an answer (refused, reset, name lookup,
    // time-out, protocol) as a NetworkError. A failed re-pick means no address of the cloud
    // answered: the same trouble, one step later.
    return dynamic_cast<const NetworkError*>(&error) || dynamic_cast<const ConnectError*>(&error);
}

QCoro::Task<void> runJob(ApiPtr api, std::shared_ptr<UploadJob> job, ProgressCallback onProgress,
                         PersistCallback persist) {
    const std::unique_ptr<ByteSource> source = sourceFor(*job);
    job->state = UploadState::Uploading;
    job->error.reset();
    std::exception_ptr failure;
    try {
        co_await upload(api, job, *source, std::move(onProgress), std::move(persist));
    } catch (...) {
        failure = std::current_exception();
    }
    co_await source->close();
    if (failure) settle(*job, failure);
}

} // namespace cobaltine
