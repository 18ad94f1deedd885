#include "transfer/upload/uploader.h"

#include "errors.h"

#include <QJsonArray>
#include <algorithm>

namespace cobaltine {

namespace {

const QString changedMessage = QStringLiteral("The file changed while it was being uploaded.");

std::optional<QDateTime> timeOf(const std::optional<qint64>& ms) {
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

[[noreturn]] void unreadableSession() {
    throw FormatError(QStringLiteral("The cloud sent an upload session that could not be read."));
}

// The largest chunk the program agrees to hold in memory (it asks for 8 MiB).
constexpr qint64 maxChunkSize = 64 * 1024 * 1024;

// A whole number of the session, zero when missing.
qint64 sessionNumber(const QJsonObject& session, const QString& name) {
    const QJsonValue value = session.value(name);
    if (value.isUndefined() || value.isNull()) return 0;
    const std::optional<qint64> number = wholeNumber(value);
    if (!number) unreadableSession();
    return *number;
}

QCoro::Task<void> upload(ApiPtr api, std::shared_ptr<UploadJob> job, ByteSource& source,
                         ProgressCallback onProgress, PersistCallback persist) {
    if (!job->sha256) {
        job->sha256 = co_await source.hash();
        if (persist) co_await persist();
    }

    std::optional<QJsonObject> session;
    if (job->sessionId) {
        session = co_await api->uploadStatus(*job->sessionId);
        if (session && session->value(QStringLiteral("state")).toString() != QStringLiteral("open"))
            session.reset();
    }
    // Also asked when a stored session is no longer usable: a run that ended between completing
    // the upload and saving the queue would otherwise send the same file a second time.
    if (!session && job->skipDuplicates && !job->replace) {
        // Not a braced list inside the co_await: GCC cannot compile that.
        const QStringList hashes{*job->sha256};
        const QSet<QString> present = co_await api->hashesPresent(hashes);
        if (present.contains(*job->sha256)) {
            job->state = QStringLiteral("duplicate");
            job->verified = true;
            job->sent = job->size;
            co_return;
        }
    }
    if (!session)
        session = co_await api->createUpload(timeOf(job->modifiedAt), job->name, job->parentId, job->replace,
                                             job->sha256, job->size, timeOf(job->takenAt));

    const QJsonValue id = session->value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty()) unreadableSession();
    job->sessionId = id.toString();
    if (persist) co_await persist();

    const qint64 chunkSize = sessionNumber(*session, QStringLiteral("chunk_size"));
    const qint64 chunkCount = sessionNumber(*session, QStringLiteral("chunk_count"));
    if (chunkCount < 0 || (chunkCount > 0 && chunkSize <= 0)) unreadableSession();
    if (chunkCount > 0 && chunkSize > maxChunkSize)
        throw FormatError(
            QStringLiteral("The cloud asked for upload pieces of %1 MB; the app sends at most %2 MB "
                           "at a time.")
                .arg(chunkSize / (1024 * 1024))
                .arg(maxChunkSize / (1024 * 1024)));
    // More chunks than the file fills would have the offsets below run past any file.
    if (chunkCount > 0 && chunkCount > job->size / chunkSize + 1) unreadableSession();
    QSet<qint64> received;
    for (const QJsonValue& index : session->value(QStringLiteral("received_chunks")).toArray())
        if (const std::optional<qint64> number = wholeNumber(index)) received.insert(*number);
    job->sent = std::clamp(sessionNumber(*session, QStringLiteral("received_bytes")), qint64(0), job->size);

    for (qint64 i = 0; i < chunkCount; ++i) {
        if (received.contains(i)) continue;
        const qint64 length = i == chunkCount - 1 ? job->size - chunkSize * i : chunkSize;
        // A session that does not fit the file would make us read past a chunk's bounds.
        if (length < 0 || length > chunkSize) unreadableSession();
        QByteArray bytes = co_await source.read(chunkSize * i, length);
        if (bytes.size() != length) throw FileError(changedMessage);
        co_await api->putChunk(*job->sessionId, i, std::move(bytes));
        job->sent += length;
        if (onProgress) onProgress();
    }

    const Node node = co_await api->completeUpload(*job->sessionId);
    job->nodeId = node.id();
    job->verified = !node.sha256().isEmpty() && node.sha256() == *job->sha256;
    job->state = QStringLiteral("done");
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
        job.state = QStringLiteral("failed");
        job.error = e.message();
    } catch (const FileError& e) {
        job.state = QStringLiteral("failed");
        job.error = e.message().isEmpty() ? QStringLiteral("The file could not be read.") : e.message();
    } catch (const std::exception& e) {
        if (_isNetwork(e)) {
            job.state = QStringLiteral("queued");
            job.error = QStringLiteral("Waiting for the connection…");
            throw;
        }
        job.state = QStringLiteral("failed");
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
    // A failed re-pick means no address of the cloud answered: the same trouble, one step later.
    if (dynamic_cast<const NetworkError*>(&error) || dynamic_cast<const ConnectError*>(&error)) return true;
    return QString::fromUtf8(error.what()).contains(QStringLiteral("ClientException"));
}

QCoro::Task<void> runJob(ApiPtr api, std::shared_ptr<UploadJob> job, ProgressCallback onProgress,
                         PersistCallback persist) {
    const std::unique_ptr<ByteSource> source = sourceFor(*job);
    job->state = QStringLiteral("uploading");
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
