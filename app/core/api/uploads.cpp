/*
 * Upload endpoints: opening a chunked upload session, sending one chunk per PUT, finishing the
 * session, reading its state back, and asking which content hashes the cloud already holds and
 * whether a number of bytes fits. UploadSession::fromAnswer turns the session answers of
 * createUpload and uploadStatus into a checked value. A session's server id links the calls:
 * createUpload returns it, and putChunk, completeUpload and uploadStatus take it, each
 * percent-encoded into its path. putChunk goes through the network's bulk client, with a time
 * limit stretched by the transfer gate's rate; every other call goes through _json.
 */
#include "api/api.h"

#include "connect.h"
#include "net/deadline.h"
#include "net/http_client.h"
#include "net/network.h"
#include "transfer/transfer_gate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>

namespace cobaltine {

namespace {

// Returns the object, or throws when the answer is not one.
QJsonObject objectAnswer(const QJsonValue& answer) {
    if (!answer.isObject())
        throw FormatError(QStringLiteral("The cloud sent an answer that could not be read."));
    return answer.toObject();
}

// Ids come from the server; encoded so that none can reach another path.
QString segment(const QString& id) {
    // toPercentEncoding leaves only letters, digits and "-._~" as they are, so "a/b" becomes
    // "a%2Fb".
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString uploadPath(const QString& id) {
    return QStringLiteral("/api/v1/uploads/") + segment(id);
}

// A whole number of the session, zero when missing.
qint64 sessionNumber(const QJsonObject& session, const QString& name) {
    // A missing or null member gives 0. A present value that wholeNumber rejects makes the whole
    // session unreadable.
    const QJsonValue value = session.value(name);
    if (value.isUndefined() || value.isNull()) return 0;
    const std::optional<qint64> number = wholeNumber(value);
    if (!number) throw UploadSession::unreadable();
    return *number;
}

} // namespace

FormatError UploadSession::unreadable() {
    return FormatError(QStringLiteral("The cloud sent an upload session that could not be read."));
}

// Requires a non-empty string id. A state other than "open" or "completed" leaves the state as it
// was default-constructed.
UploadSession UploadSession::fromAnswer(const QJsonValue& answer) {
    const QJsonObject o = objectAnswer(answer);
    UploadSession session;
    const QJsonValue id = o.value(QStringLiteral("id"));
    if (!id.isString() || id.toString().isEmpty()) throw unreadable();
    session.id = id.toString();
    const QString state = o.value(QStringLiteral("state")).toString();
    if (state == QStringLiteral("open")) session.state = State::Open;
    if (state == QStringLiteral("completed")) session.state = State::Completed;
    session.chunkSize = sessionNumber(o, QStringLiteral("chunk_size"));
    session.chunkCount = sessionNumber(o, QStringLiteral("chunk_count"));
    // Rejects a negative chunk count, and chunks without a positive size: count 4 with size 0
    // fails, while count 0 with size 0 passes.
    if (session.chunkCount < 0 || (session.chunkCount > 0 && session.chunkSize <= 0)) throw unreadable();
    for (const QJsonValue& index : o.value(QStringLiteral("received_chunks")).toArray())
        if (const std::optional<qint64> number = wholeNumber(index)) session.receivedChunks.insert(*number);
    session.receivedBytes = sessionNumber(o, QStringLiteral("received_bytes"));
    return session;
}

// Always asks for requestedChunkSize. The chunk size actually used is whatever the session answer
// carries. replace is sent only when true.
QCoro::Task<UploadSession> Api::createUpload(std::optional<QDateTime> modified, QString name,
                                             QString parentId, bool replace, std::optional<QString> sha256,
                                             qint64 size, std::optional<QDateTime> taken) {
    JsonMembers body{
        {QStringLiteral("parent_id"), parentId},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), size},
        {QStringLiteral("chunk_size"), requestedChunkSize},
    };
    if (sha256) body.add(QStringLiteral("sha256"), *sha256);
    if (replace) body.add(QStringLiteral("replace"), true);
    if (taken) body.add(QStringLiteral("taken_at"), _rfc3339(*taken));
    if (modified) body.add(QStringLiteral("modified_at"), _rfc3339(*modified));
    co_return UploadSession::fromAnswer(
        co_await _json(QStringLiteral("POST"), QStringLiteral("/api/v1/uploads"), body));
}

// Copies the auth headers into the bulk client's header list. The custom deleter hands the
// exchange to deleteLater, so it is deleted by the event loop after this coroutine leaves, not at
// once.
QCoro::Task<void> Api::putChunk(QString uploadId, qint64 index, QByteArray bytes) {
    net::HeaderList headers;
    const QHash<QByteArray, QByteArray> auth = authHeaders();
    for (auto it = auth.begin(); it != auth.end(); ++it)
        headers.append({it.key(), it.value()});
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/octet-stream")});
    const QUrl address = uri(uploadPath(uploadId) + QStringLiteral("/chunks/%1").arg(index));
    std::unique_ptr<net::HttpExchange, void (*)(net::HttpExchange*)> exchange(
        m_network->bulk().send(QByteArrayLiteral("PUT"), address, headers, bytes),
        [](net::HttpExchange* e) { e->deleteLater(); });
    const qint64 length = bytes.size();
    bytes = QByteArray(); // the exchange holds the only reference now
    // The answer is a status and at most a short problem text; a server sending more is not read.
    constexpr qint64 maxAnswer = 64 * 1024;
    exchange->setMaxBodySize(maxAnswer);
    try {
        // The two chunks in flight share the limit.
        const TransferGate* transfers = gate();
        const qint64 rate = transfers ? transfers->limiter()->rate() : 0;
        // Adds the time to send the chunk twice at the gate's rate. A 4 MiB chunk at 1 MiB/s adds
        // 2·4194304·1000/1048576 = 8000 ms. With no gate, or a rate of 0, only chunkLimit applies.
        const milliseconds limit =
            rate > 0 ? chunkLimit + milliseconds(2 * length * 1000 / rate) : chunkLimit;
        // finishWithin throws NetworkError on failure. Only an oversized answer is turned into a
        // FormatError; other failures are rethrown.
        co_await finishWithin(exchange.get(), limit, m_network->time());
    } catch (const NetworkError&) {
        if (!exchange->bodyTooLarge()) throw;
        throw FormatError(QStringLiteral("The cloud answered an uploaded chunk with more than %1 KiB, "
                                         "which is not a valid answer.")
                              .arg(maxAnswer / 1024));
    }

    const int status = exchange->status();
    if (status == 200) co_return;
    // Only 200 succeeds. A body that is not JSON parses to an empty object for errorFrom.
    throw errorFrom(status, QJsonDocument::fromJson(exchange->readAll()).object(), Answering::Chunk);
}

// Null when there is no network; putChunk handles that by using no rate.
TransferGate* Api::gate() const {
    return m_network ? m_network->gate() : nullptr;
}

QCoro::Task<Node> Api::completeUpload(QString uploadId) {
    const QJsonValue answer =
        co_await _json(QStringLiteral("POST"), uploadPath(uploadId) + QStringLiteral("/complete"));
    co_return Node::fromAnswer(objectAnswer(answer));
}

// A 404 means the session no longer exists and gives an empty optional; other errors propagate.
QCoro::Task<std::optional<UploadSession>> Api::uploadStatus(QString uploadId) {
    QJsonValue answer;
    try {
        answer = co_await _json(QStringLiteral("GET"), uploadPath(uploadId));
    } catch (const ApiError& e) {
        if (e.status() == 404) co_return std::optional<UploadSession>();
        throw;
    }
    co_return std::optional<UploadSession>(UploadSession::fromAnswer(answer));
}

// Sends the hashes in batches of hashBatch, one request each; an empty list sends nothing. The
// result maps each present hash to its entry under nodes. A present hash with no such entry maps
// to an empty string, and non-string entries are skipped.
QCoro::Task<QHash<QString, QString>> Api::hashNodes(QStringList hashes) {
    QHash<QString, QString> found;
    for (qsizetype start = 0; start < hashes.size(); start += hashBatch) {
        // Built apart from the co_await: GCC cannot compile a braced list inside it.
        JsonMembers body;
        body.add(QStringLiteral("sha256"), QJsonArray::fromStringList(hashes.mid(start, hashBatch)));
        const QString method = QStringLiteral("POST"), path = QStringLiteral("/api/v1/me/hashes");
        const QJsonObject answer = objectAnswer(co_await _json(method, path, body));
        const QJsonObject nodes = answer.value(QStringLiteral("nodes")).toObject();
        for (const QJsonValue& hash : answer.value(QStringLiteral("present")).toArray())
            if (hash.isString()) found.insert(hash.toString(), nodes.value(hash.toString()).toString());
    }
    co_return found;
}

// The keys of hashNodes only, with the node ids dropped.
QCoro::Task<QSet<QString>> Api::hashesPresent(QStringList hashes) {
    const QHash<QString, QString> nodes = co_await hashNodes(std::move(hashes));
    co_return QSet<QString>(nodes.keyBegin(), nodes.keyEnd());
}

QCoro::Task<SpaceCheck> Api::spaceCheck(qint64 bytes) {
    JsonMembers body;
    body.add(QStringLiteral("bytes"), bytes);
    const QString method = QStringLiteral("POST"), path = QStringLiteral("/api/v1/me/space-check");
    const QJsonObject answer = objectAnswer(co_await _json(method, path, body));
    const std::optional<qint64> quota = wholeNumber(answer.value(QStringLiteral("quota_free")));
    const std::optional<qint64> storage = wholeNumber(answer.value(QStringLiteral("storage_free")));
    // Both free amounts are required. fits, by contrast, is true only for a JSON true; a missing
    // or other value gives false.
    if (!quota || !storage)
        throw FormatError(QStringLiteral("The cloud sent an answer that could not be read."));
    SpaceCheck check;
    check.fits = answer.value(QStringLiteral("fits")) == QJsonValue(true);
    check.quotaFree = *quota;
    check.storageFree = *storage;
    co_return check;
}

} // namespace cobaltine
