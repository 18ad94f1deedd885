// Client of the cloud server's REST interface: transport, error answers and the node record.
// Endpoints live in api_*.cpp by family.
#pragma once

#include "answer_cap.h"
#include "errors.h"
#include "json.h"
#include "reply_ptr.h"
#include "store.h"
#include "time_source.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <memory>
#include <optional>

namespace cobaltine {

class Connector;
class Network;
class TransferGate;

// One server record of a file or folder.
class Node {
public:
    Node() = default;
    explicit Node(QJsonObject map) : m_map(std::move(map)) {}

    // Reads one record from an answer: its "node" member when present, else the answer itself.
    // Throws FormatError when that is not an object.
    static Node fromAnswer(const QJsonValue& answer);

    const QJsonObject& map() const { return m_map; }
    QString id() const { return m_map.value(QStringLiteral("id")).toString(); }
    QString name() const { return m_map.value(QStringLiteral("name")).toString(); }
    bool isFolder() const {
        return m_map.value(QStringLiteral("kind")).toString() == QStringLiteral("folder");
    }
    qint64 size() const;
    QString mime() const { return m_map.value(QStringLiteral("mime")).toString(); }
    bool isImage() const { return mime().startsWith(QStringLiteral("image/")); }
    bool isVideo() const { return mime().startsWith(QStringLiteral("video/")); }
    bool isAudio() const { return mime().startsWith(QStringLiteral("audio/")); }
    bool isText() const;
    QString sha256() const { return m_map.value(QStringLiteral("sha256")).toString(); }
    bool can(const QString& capability) const;

private:
    QJsonObject m_map;
};

// A whole response, whatever its status.
struct ApiResponse {
    int status = 0;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Reading stopped at the cap asked for (AtCap::Stop): the body is the answer's beginning.
    bool cut = false;

    // The value of a header (case-insensitive name), or empty.
    QByteArray header(const QByteArray& name) const;
};

// An upload session as the server describes it in answers to createUpload and uploadStatus.
struct UploadSession {
    enum class State {
        Open,      // chunks are accepted: the session can be resumed
        Completed, // the file was made
        Other,     // any other state: it cannot be resumed
    };

    QString id;
    State state = State::Other;
    qint64 chunkSize = 0;
    qint64 chunkCount = 0;
    QSet<qint64> receivedChunks;
    qint64 receivedBytes = 0;

    // Reads "id", "state", "chunk_size", "chunk_count", "received_chunks" and "received_bytes"
    // (missing numbers are 0, missing lists empty). Throws unreadable() for an answer that is not
    // a session: no id, numbers that are not whole, chunks without a size.
    static UploadSession fromAnswer(const QJsonValue& answer);
    static FormatError unreadable();
};

// Whether a number of bytes fits the user's quota and the server's disk.
struct SpaceCheck {
    bool fits = false;
    qint64 quotaFree = 0;
    qint64 storageFree = 0;
};

// An import job as the server reports it. The numbers are whole (fractions cut off); the map is
// the record as it came.
struct ImportRecord {
    QJsonObject map;
    QString id;
    QString state;
    QString detected;
    QStringList archiveIds;
    qint64 archiveIndex = 0;
    qint64 totalEntries = 0;
    qint64 entryIndex = 0;
    qint64 filesImported = 0;
    qint64 bytesImported = 0;
    qint64 duplicates = 0;
    qint64 failed = 0;
    std::optional<QString> current;
    std::optional<QString> message;

    // Throws FormatError for an answer that is not an object or lacks one of the numbers.
    static ImportRecord fromAnswer(const QJsonValue& answer);
};

// The outcome of a password sign-in: exactly one of the two is present.
struct LoginResult {
    std::optional<QString> token;
    // The "mfa_token" to send with the second-factor code.
    std::optional<QString> mfaToken;
};

// A device-code sign-in in progress.
struct DeviceCode {
    QString deviceCode;
    QString userCode;
    QString verificationUrl;
    int interval = 0;  // seconds
    int expiresIn = 0; // seconds
};

class Api {
public:
    static constexpr milliseconds requestLimit{20'000};

    Api(ProfilePtr profile, Connector* connector, std::optional<QString> token, QString clientProfile);

    const ProfilePtr& profile() const { return m_profile; }
    // Null once the session's connector is gone.
    Connector* connector() const;
    const std::optional<QString>& token() const { return m_token; }
    void setToken(std::optional<QString> token) { m_token = std::move(token); }
    const QString& clientProfile() const { return m_clientProfile; }

    QString base() const;
    QUrl uri(const QString& path) const;
    QString url(const QString& path) const { return uri(path).toString(); }
    QHash<QByteArray, QByteArray> authHeaders() const;

    // Answers are read up to the cap (answerCap unless given); past it, FormatError or, with
    // AtCap::Stop, the beginning. Redirects are followed within the cloud's origin only; one
    // elsewhere is an ApiError with its status.
    QCoro::Task<ApiResponse> _send(QString method, QString path,
                                   std::optional<JsonMembers> body = std::nullopt, qint64 cap = answerCap,
                                   AtCap atCap = AtCap::Fail);
    // The decoded answer for a status below 400 (undefined for an empty body); ApiError otherwise.
    QCoro::Task<QJsonValue> _json(QString method, QString path,
                                  std::optional<JsonMembers> body = std::nullopt);

    static QString _rfc3339(const QDateTime& time);

    // Sign-in endpoints (api_auth.cpp). A token they obtain becomes this client's token; saving
    // it is the caller's job.
    QCoro::Task<LoginResult> login(QString login, QString password);
    // Spaces typed in the code are dropped.
    QCoro::Task<QString> mfa(QString mfaToken, QString code);
    // Ends the session on the server; never fails. The client has no token afterwards.
    QCoro::Task<void> logout();
    QCoro::Task<DeviceCode> deviceStart(QString deviceName);
    // The token once the other device approved; none while approval is pending. ApiError when the
    // code expired or was denied.
    QCoro::Task<std::optional<QString>> devicePoll(QString deviceCode);

    // Node and content endpoints (api_nodes.cpp).
    static constexpr milliseconds downloadHeadLimit{30'000};
    // Listings stop after the page that brings them to this many entries.
    static constexpr int listingStop = 5000;
    static constexpr qsizetype textLimit = 200'000;

    QCoro::Task<Node> root();
    // The whole folder, paged by cursor up to the stop: folders first, then by lower-case name.
    QCoro::Task<QList<Node>> children(QString id);
    QCoro::Task<Node> node(QString id);
    // None when the record does not exist (404).
    QCoro::Task<std::optional<Node>> nodeOrNull(QString id);
    QCoro::Task<Node> createFolder(QString parentId, QString name);
    // The child folder of that name (case-insensitive), created when missing.
    QCoro::Task<Node> ensureFolder(QString parentId, QString name);
    QCoro::Task<Node> copyNode(QString id, QString parentId, QString name,
                               std::optional<QDateTime> modified = std::nullopt,
                               std::optional<QDateTime> taken = std::nullopt);
    // In the server's order.
    QCoro::Task<QList<Node>> sharedWithMe();
    QString contentUrl(const Node& node) const;
    QString thumbnailUrl(const Node& node, int size) const;
    QCoro::Task<QString> streamUrl(Node node);
    // The file's bytes, for a picture the viewer shows; FormatError past contentLimit.
    static constexpr qint64 contentLimit = 256 * 1024 * 1024;
    QCoro::Task<QByteArray> content(Node node);
    // The image bytes of the file's thumbnail at that size.
    QCoro::Task<QByteArray> thumbnail(Node node, int size);
    // The file as text, cut at textLimit code units.
    QCoro::Task<QString> text(Node node);
    // The response once its head has arrived with status 200; the caller reads the body, which
    // is buffered only up to downloadBuffer bytes at a time.
    static constexpr qint64 downloadBuffer = 1 << 20;
    QCoro::Task<ReplyPtr> download(Node node);

    // Upload, hash and space endpoints (api_uploads.cpp).
    static constexpr milliseconds chunkLimit{180'000};
    static constexpr qint64 requestedChunkSize = 8 * 1024 * 1024;
    static constexpr qsizetype hashBatch = 500;

    QCoro::Task<UploadSession> createUpload(std::optional<QDateTime> modified, QString name, QString parentId,
                                            bool replace, std::optional<QString> sha256, qint64 size,
                                            std::optional<QDateTime> taken);
    // Under an upload limit, the chunk's time limit grows by the time the limit takes to send it.
    QCoro::Task<void> putChunk(QString uploadId, qint64 index, QByteArray bytes);
    // Pause and the upload limit of the run this client belongs to; none in a bare network.
    TransferGate* gate() const;
    QCoro::Task<Node> completeUpload(QString uploadId);
    // None when the server no longer knows the session.
    QCoro::Task<std::optional<UploadSession>> uploadStatus(QString uploadId);
    // Hash to node id (empty when the server names none) for every hash the user already has.
    QCoro::Task<QHash<QString, QString>> hashNodes(QStringList hashes);
    QCoro::Task<QSet<QString>> hashesPresent(QStringList hashes);
    QCoro::Task<SpaceCheck> spaceCheck(qint64 bytes);

    // Import endpoints (api_imports.cpp).
    // In the server's order.
    QCoro::Task<QList<ImportRecord>> imports();
    // The server detects the archives' kind and skips content found anywhere in the cloud.
    QCoro::Task<ImportRecord> startImport(QStringList archiveIds, QString targetId);
    QCoro::Task<ImportRecord> resumeImport(QString id);
    QCoro::Task<ImportRecord> cancelImport(QString id);

    // The text of a body by the charset of its content type.
    static QString decodeBody(const ApiResponse& response);
    // The body's JSON value (a bare scalar too), undefined when empty. Throws FormatError for a
    // body that is not JSON.
    static QJsonValue parseBody(const ApiResponse& response);
    // The ApiError for an error answer in the problem-details form. A chunk's answer is read by
    // its "detail" alone, and says "Upload failed (status)" without one.
    enum class Answering { Request, Chunk };
    static ApiError errorFrom(int status, const QJsonValue& problem, Answering kind = Answering::Request);

private:
    QCoro::Task<ApiResponse> go(QString method, QString path, std::optional<JsonMembers> body, qint64 cap,
                                AtCap atCap);
    // A GET read whole through the bulk client; none for a redirect, which only Qt's client
    // follows (within the cloud's origin).
    QCoro::Task<std::optional<ApiResponse>> quickGet(QString path, qint64 cap);

    ProfilePtr m_profile;
    QPointer<Connector> m_connector;
    std::shared_ptr<Network> m_network;
    std::optional<QString> m_token;
    QString m_clientProfile;
};

using ApiPtr = std::shared_ptr<Api>;

// The folders-first, lower-case name order of listings.
void sortListing(QList<Node>& nodes);

// Applies a header map to a request.
void applyHeaders(QNetworkRequest& request, const QHash<QByteArray, QByteArray>& headers);

} // namespace cobaltine
