// One upload of one file into one cloud folder, as kept in the queue files.
#pragma once

#include "json.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace cobaltine {

// Where a job stands. Stored as the text that stateText gives.
enum class UploadState { Queued, Uploading, Done, Duplicate, Failed };

QString stateText(UploadState state);
// None for a text that names no state.
std::optional<UploadState> stateFromText(const QString& text);

struct UploadJob {
    QString id = _newId();
    QString source;
    bool isUri = false;
    QString name;
    qint64 size = 0;
    QString parentId;
    QString parentLabel;
    std::optional<QString> sha256;
    std::optional<qint64> takenAt;
    std::optional<qint64> modifiedAt;
    bool replace = false;
    bool deleteSourceAfter = false;
    bool skipDuplicates = true;
    std::optional<QJsonObject> meta;
    UploadState state = UploadState::Queued;
    std::optional<QString> sessionId;
    qint64 sent = 0;
    std::optional<QString> nodeId;
    bool verified = false;
    std::optional<QString> error;

    bool finished() const;

    // The 20 keys in their fixed order.
    JsonMembers toJson() const;
    // Throws FormatError when a required key is missing or of the wrong type, or the state is not
    // one of the five.
    static UploadJob fromJson(const QJsonValue& value);

    // 12 lowercase hex digits from 6 secure random bytes.
    static QString _newId();
};

} // namespace cobaltine
