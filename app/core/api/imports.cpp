// Import endpoints: the server unpacks uploaded export archives into a folder as a job.
#include "api/api.h"

#include <QJsonArray>

namespace cobaltine {

namespace {

FormatError unreadableImport() {
    return FormatError(QStringLiteral("The cloud sent an import that could not be read."));
}

// Percent-encoded so an id holding a slash or question mark stays one path segment: "a/b" becomes
// "a%2Fb".
QString importPath(const QString& id) {
    return QStringLiteral("/api/v1/imports/") + QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// Every counter of a record goes through here: a missing member, or one wholeNumber does not
// accept, fails the whole record.
qint64 requiredNumber(const QJsonObject& record, const QString& name) {
    const std::optional<qint64> number = wholeNumber(record.value(name));
    if (!number) throw unreadableImport();
    return *number;
}

// Unlike the plain text members, a missing, null or non-string value gives none instead of an
// empty string.
std::optional<QString> optionalText(const QJsonObject& record, const QString& name) {
    const QJsonValue value = record.value(name);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

} // namespace

ImportRecord ImportRecord::fromAnswer(const QJsonValue& answer) {
    if (!answer.isObject()) throw unreadableImport();
    ImportRecord r;
    r.map = answer.toObject();
    // These three become empty strings when missing or not text; nothing checks them.
    r.id = r.map.value(QStringLiteral("id")).toString();
    r.state = r.map.value(QStringLiteral("state")).toString();
    r.detected = r.map.value(QStringLiteral("detected")).toString();
    // A missing or non-array member gives an empty list; non-string entries become empty ids.
    for (const QJsonValue& id : r.map.value(QStringLiteral("archive_ids")).toArray())
        r.archiveIds.append(id.toString());
    r.archiveIndex = requiredNumber(r.map, QStringLiteral("archive_index"));
    r.totalEntries = requiredNumber(r.map, QStringLiteral("total_entries"));
    r.entryIndex = requiredNumber(r.map, QStringLiteral("entry_index"));
    r.filesImported = requiredNumber(r.map, QStringLiteral("files_imported"));
    r.bytesImported = requiredNumber(r.map, QStringLiteral("bytes_imported"));
    r.duplicates = requiredNumber(r.map, QStringLiteral("duplicates"));
    r.failed = requiredNumber(r.map, QStringLiteral("failed"));
    r.current = optionalText(r.map, QStringLiteral("current"));
    r.message = optionalText(r.map, QStringLiteral("message"));
    return r;
}

// The records sit under "items"; without it the list is empty, and one unreadable record throws
// for the whole list.
QCoro::Task<QList<ImportRecord>> Api::imports() {
    const QJsonValue answer = co_await _json(QStringLiteral("GET"), QStringLiteral("/api/v1/imports"));
    if (!answer.isObject()) throw unreadableImport();
    QList<ImportRecord> records;
    for (const QJsonValue& item : answer.toObject().value(QStringLiteral("items")).toArray())
        records.append(ImportRecord::fromAnswer(item));
    co_return records;
}

QCoro::Task<ImportRecord> Api::startImport(QStringList archiveIds, QString targetId) {
    JsonMembers body;
    body.add(QStringLiteral("archive_ids"), QJsonArray::fromStringList(archiveIds));
    body.add(QStringLiteral("target_id"), targetId);
    body.add(QStringLiteral("source"), QStringLiteral("auto"));
    body.add(QStringLiteral("dedupe"), QStringLiteral("anywhere"));
    const QString method = QStringLiteral("POST"), path = QStringLiteral("/api/v1/imports");
    co_return ImportRecord::fromAnswer(co_await _json(method, path, body));
}

// Resume is a POST to the import's own path plus /resume; its answer is read as a record like any
// other.
QCoro::Task<ImportRecord> Api::resumeImport(QString id) {
    const QString method = QStringLiteral("POST"), path = importPath(id) + QStringLiteral("/resume");
    co_return ImportRecord::fromAnswer(co_await _json(method, path));
}

// Cancel is a DELETE on the import's path, and its answer must still be a full record, counters
// included.
QCoro::Task<ImportRecord> Api::cancelImport(QString id) {
    const QString method = QStringLiteral("DELETE"), path = importPath(id);
    co_return ImportRecord::fromAnswer(co_await _json(method, path));
}

} // namespace cobaltine
