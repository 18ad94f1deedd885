#include "transfer/upload/uploader.h"

#include "errors.h"

#include <algorithm>

namespace cobaltine {

namespace {

const QString changedMessage = QStringLiteral("The file changed while it was being uploaded.");

std::optional<QDateTime> timeOf(const std::optional<qint64>& ms) {
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// The largest chunk the program agrees to hold in memory (it asks for 8 MiB).
constexpr qint64 maxChunkSize = 64 * 1024 * 1024;

QCoro::Task<void> upload(ApiPtr api, std::shared_ptr<UploadJob> job, ByteSource& source,
                         ProgressCallback onProgress, PersistCallback persist) {
    if (!job->sha256) {
        job->sha256 = co_await source.hash();
        if (persist) co_await persist();
    }

    std::optional<UploadSession> session;
    if (job->sessionId) {
        session = co_await api->uploadStatus(*job->sessionId);
        if (session && session->state != UploadSession::State::Open) session.reset();
    }
    // Also asked when a stored session is no longer usable: a run that ended between completing
    // the upload and saving the queue would otherwise send the same file a second time.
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
    const QSet<qint64>& received = session->receivedChunks;
    job->sent = std::clamp(session->receivedBytes, qint64(0), job->size);

    for (qint64 i = 0; i < chunkCount; ++i) {
        if (received.contains(i)) continue;
        const qint64 length = i == chunkCount - 1 ? job->size - chunkSize * i : chunkSize;
        // A session that does not fit the file would make us read past a chunk's bounds.
        if (length < 0 || length > chunkSize) throw UploadSession::unreadable();
        QByteArray bytes = co_await source.read(chunkSize * i, length);
        if (bytes.size() != length) throw FileError(changedMessage);
        co_await api->putChunk(*job->sessionId, i, std::move(bytes));
        job->sent += length;
        if (onProgress) onProgress();
    }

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
