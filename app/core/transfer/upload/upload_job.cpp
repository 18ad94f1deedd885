/*
 * Converts an UploadJob to and from its JSON record in the queue file, maps states to their stored
 * texts, and makes fresh job ids. toJson writes absent optionals as null, and fromJson reads null
 * or a value of the wrong type as absent, so a record written here reads back the same. Only id,
 * source, name, parentId and size must be present, and an unknown state rejects the whole record.
 */
#include "transfer/upload/upload_job.h"

#include "errors.h"

#include <openssl/rand.h>

namespace cobaltine {

namespace {

QJsonValue orNull(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}
QJsonValue orNull(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

std::optional<QString> optionalText(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    // A value of any other type, such as null or a number, is read as absent rather than rejected.
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> optionalInteger(const QJsonObject& o, const QString& key) {
    return wholeNumber(o.value(key));
}

QString requiredText(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    if (!v.isString()) throw FormatError(QStringLiteral("A stored upload has no \"%1\".").arg(key));
    return v.toString();
}

bool isTrue(const QJsonObject& o, const QString& key) {
    // Only a JSON true counts; a missing key, false, or the string "true" all give false.
    return o.value(key) == QJsonValue(true);
}

} // namespace

QString stateText(UploadState state) {
    switch (state) {
    case UploadState::Queued:
        return QStringLiteral("queued");
    case UploadState::Uploading:
        return QStringLiteral("uploading");
    case UploadState::Done:
        return QStringLiteral("done");
    case UploadState::Duplicate:
        return QStringLiteral("duplicate");
    case UploadState::Failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the five enumerators, such as one cast from an int.
    Q_UNREACHABLE();
}

std::optional<UploadState> stateFromText(const QString& text) {
    // Each text is looked up through stateText, so the stored texts and their parsing cannot drift
    // apart; matching is exact, so "Queued" gives none.
    for (UploadState state : {UploadState::Queued, UploadState::Uploading, UploadState::Done,
                              UploadState::Duplicate, UploadState::Failed})
        if (stateText(state) == text) return state;
    return std::nullopt;
}

bool UploadJob::finished() const {
    // Queued and Uploading are the only states still to be worked.
    return state == UploadState::Done || state == UploadState::Duplicate || state == UploadState::Failed;
}

JsonMembers UploadJob::toJson() const {
    return JsonMembers{
        {QStringLiteral("id"), id},
        {QStringLiteral("source"), source},
        {QStringLiteral("isUri"), isUri},
        {QStringLiteral("name"), name},
        {QStringLiteral("size"), size},
        {QStringLiteral("parentId"), parentId},
        {QStringLiteral("parentLabel"), parentLabel},
        {QStringLiteral("sha256"), orNull(sha256)},
        {QStringLiteral("takenAt"), orNull(takenAt)},
        {QStringLiteral("modifiedAt"), orNull(modifiedAt)},
        {QStringLiteral("replace"), replace},
        {QStringLiteral("deleteSourceAfter"), deleteSourceAfter},
        {QStringLiteral("skipDuplicates"), skipDuplicates},
        {QStringLiteral("meta"), meta ? QJsonValue(*meta) : QJsonValue()},
        {QStringLiteral("state"), stateText(state)},
        {QStringLiteral("sessionId"), orNull(sessionId)},
        {QStringLiteral("sent"), sent},
        {QStringLiteral("nodeId"), orNull(nodeId)},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("error"), orNull(error)},
    };
}

UploadJob UploadJob::fromJson(const QJsonValue& value) {
    if (!value.isObject()) throw FormatError(QStringLiteral("A stored upload is not a record."));
    const QJsonObject o = value.toObject();
    UploadJob job;
    job.id = requiredText(o, QStringLiteral("id"));
    job.source = requiredText(o, QStringLiteral("source"));
    job.name = requiredText(o, QStringLiteral("name"));
    job.parentId = requiredText(o, QStringLiteral("parentId"));
    // size is required but read through optionalInteger, so anything that gives none there is
    // reported here as missing.
    const auto size = optionalInteger(o, QStringLiteral("size"));
    if (!size) throw FormatError(QStringLiteral("A stored upload has no \"size\"."));
    job.size = *size;
    job.isUri = isTrue(o, QStringLiteral("isUri"));
    job.parentLabel = optionalText(o, QStringLiteral("parentLabel")).value_or(QString());
    job.sha256 = optionalText(o, QStringLiteral("sha256"));
    job.takenAt = optionalInteger(o, QStringLiteral("takenAt"));
    job.modifiedAt = optionalInteger(o, QStringLiteral("modifiedAt"));
    job.replace = isTrue(o, QStringLiteral("replace"));
    job.deleteSourceAfter = isTrue(o, QStringLiteral("deleteSourceAfter"));
    // Unlike the other flags, a missing key leaves skipDuplicates on; only an explicit false turns
    // it off, matching the struct's default.
    job.skipDuplicates = o.value(QStringLiteral("skipDuplicates")) != QJsonValue(false);
    const QJsonValue meta = o.value(QStringLiteral("meta"));
    // A meta that is not an object is dropped rather than failing the record.
    if (meta.isObject()) job.meta = meta.toObject();
    // A missing or non-text state keeps the default Queued.
    if (const std::optional<QString> state = optionalText(o, QStringLiteral("state"))) {
        const std::optional<UploadState> known = stateFromText(*state);
        // A job of an unknown state could be sent again or never; its record is kept aside instead.
        if (!known)
            throw FormatError(QStringLiteral("A stored upload has the unknown state \"%1\".").arg(*state));
        job.state = *known;
    }
    job.sessionId = optionalText(o, QStringLiteral("sessionId"));
    // A record without sent starts from zero.
    job.sent = optionalInteger(o, QStringLiteral("sent")).value_or(0);
    job.nodeId = optionalText(o, QStringLiteral("nodeId"));
    job.verified = isTrue(o, QStringLiteral("verified"));
    job.error = optionalText(o, QStringLiteral("error"));
    return job;
}

QString UploadJob::_newId() {
    unsigned char bytes[6];
    // An id from a failed random source could repeat, so the process stops instead of returning
    // one.
    if (RAND_bytes(bytes, sizeof bytes) != 1) qFatal("The secure random source failed.");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes).toHex());
}

} // namespace cobaltine
