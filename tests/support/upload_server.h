// A small stateful cloud over the scripted server: upload sessions, chunks, completion with a
// hash check, and the hash lookup. Faults are scripted per request.
#pragma once

#include "scripted_server.h"

#include <QMap>
#include <functional>
#include <optional>

namespace cobaltine::test {

class UploadServer : public QObject {
    Q_OBJECT
public:
    struct Session {
        QString id;
        QString parentId;
        QString name;
        QString sha256;
        qint64 size = 0;
        qint64 chunkSize = 0;
        QString state = QStringLiteral("open");
        QMap<qint64, QByteArray> chunks;
        QString nodeId; // once completed
        qint64 chunkCount() const { return chunkSize ? (size + chunkSize - 1) / chunkSize : 0; }
    };

    explicit UploadServer(QObject* parent = nullptr);

    QString base() const { return server.base(); }
    // The session object as the server answers it.
    QByteArray sessionJson(const Session& s) const;

    ScriptedServer server;
    // The chunk size the server fixes, whatever the client asks.
    qint64 chunkSize = 4;
    // Whether completed nodes carry "sha256".
    bool nodeHasHash = true;
    // Whether a completed session asked to complete again answers its node (or 409).
    bool completesAgain = true;
    QMap<QString, Session> sessions;
    QMap<QString, QString> hashes;          // content hash to node id
    QMap<QString, QByteArray> files;        // node id to stored bytes
    QList<std::pair<QString, qint64>> puts; // session id and chunk index of every chunk received
    int hashLookups = 0;
    int created = 0;
    // Answers instead of the cloud when it gives an answer.
    std::function<std::optional<ScriptedAnswer>(const RecordedRequest&)> fault;

    // Chunks from the one that arrives holdFrom-th (counting from 1; 0: none) get no answer and
    // are not stored: they stay held, as chunks still on their way when their client died.
    int holdFrom = 0;
    QList<RecordedRequest> held;
    // Stores the held chunks, as a server does that finishes them after their client is gone.
    void land();

signals:
    void chunkHeld();

private:
    ScriptedAnswer answer(const RecordedRequest& request);

    int m_chunksArrived = 0;
};

} // namespace cobaltine::test
