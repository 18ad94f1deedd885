/*
 * A stateful upload cloud on the scripted server. Each request reaches answer, which first lets
 * `fault` answer it, then routes by method and path to session creation, hash lookup, session
 * status, chunk upload or completion. Sessions are kept in a map under ids s1, s2 and so on. On
 * completion their chunks are joined, hashed and stored as file nodes n1, n2 and so on, and that
 * hash then answers lookups. Chunks from holdFrom onward wait in `held` without an answer until
 * land stores them.
 */
#include "upload_server.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace cobaltine::test {

namespace {
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}
ScriptedAnswer problem(int status, const QString& type, const QString& detail) {
    return ScriptedAnswer::json(status, json({{"type", type}, {"detail", detail}}));
}
} // namespace

UploadServer::UploadServer(QObject* parent) : QObject(parent) {
    server.setHandler([this](const RecordedRequest& r) { return answer(r); });
}

// QMap gives the indices in ascending order. For example, chunks 0 and 2 of 4 bytes each give
// [0,2] and 8 received bytes.
QByteArray UploadServer::sessionJson(const Session& s) const {
    QJsonArray received;
    qint64 bytes = 0;
    for (auto it = s.chunks.begin(); it != s.chunks.end(); ++it) {
        received.append(it.key());
        bytes += it.value().size();
    }
    return json({{"id", s.id},
                 {"state", s.state},
                 {"chunk_size", s.chunkSize},
                 {"chunk_count", s.chunkCount()},
                 {"received_chunks", received},
                 {"received_bytes", bytes}});
}

// Each held path is "/api/v1/uploads/<id>/chunks/<index>", so split parts 4 and 6 are the session
// id and the chunk index.
void UploadServer::land() {
    for (const RecordedRequest& r : std::as_const(held)) {
        const QStringList parts = r.path.split('/');
        puts.append({parts[4], parts[6].toLongLong()});
        sessions[parts[4]].chunks.insert(parts[6].toLongLong(), r.body);
    }
    held.clear();
}

ScriptedAnswer UploadServer::answer(const RecordedRequest& r) {
    if (fault)
        if (auto scripted = fault(r)) return *scripted;
    const QStringList parts = r.path.split('/'); // "", api, v1, uploads, id, ...
    const QJsonObject body = QJsonDocument::fromJson(r.body).object();
    if (r.method == "POST" && r.path == "/api/v1/uploads") {
        Session s;
        // Ids count up from 1 over the server's life, so the first session is s1.
        s.id = QStringLiteral("s%1").arg(++created);
        s.parentId = body["parent_id"].toString();
        s.name = body["name"].toString();
        s.size = body["size"].toInteger();
        s.sha256 = body["sha256"].toString();
        // The server's chunk size is used, not one the client might send.
        s.chunkSize = chunkSize;
        sessions.insert(s.id, s);
        return ScriptedAnswer::json(201, sessionJson(s));
    }
    if (r.method == "POST" && r.path == "/api/v1/me/hashes") {
        ++hashLookups;
        QJsonArray present;
        QJsonObject nodes;
        for (const QJsonValue& h : body["sha256"].toArray())
            if (hashes.contains(h.toString())) {
                present.append(h);
                nodes.insert(h.toString(), hashes.value(h.toString()));
            }
        return ScriptedAnswer::json(200, json({{"present", present}, {"nodes", nodes}}));
    }
    if (parts.size() < 5 || parts[3] != "uploads" || !sessions.contains(parts[4]))
        return problem(404, "urn:problem:not_found", "No such upload.");
    Session& s = sessions[parts[4]];
    if (r.method == "GET" && parts.size() == 5) return ScriptedAnswer::json(200, sessionJson(s));
    if (r.method == "PUT" && parts.size() == 7 && parts[5] == "chunks") {
        // The counter includes held chunks. With holdFrom 3, the first two chunks are stored and
        // the third and later ones are held, their clients left waiting for 24 hours.
        if (++m_chunksArrived >= holdFrom && holdFrom > 0) {
            held.append(r);
            emit chunkHeld();
            ScriptedAnswer never = ScriptedAnswer::json(200, "");
            never.delay = std::chrono::hours(24);
            return never;
        }
        puts.append({s.id, parts[6].toLongLong()});
        s.chunks.insert(parts[6].toLongLong(), r.body);
        return ScriptedAnswer::json(200, "");
    }
    if (r.method == "POST" && parts.size() == 6 && parts[5] == "complete") {
        // A repeated completion does not re-check anything. It answers the stored node, or 409
        // when completesAgain is off.
        if (s.state == QStringLiteral("completed")) {
            if (!completesAgain)
                return problem(409, "urn:problem:upload_closed", "This upload is completed.");
            QJsonObject record{{"id", s.nodeId}, {"name", s.name}, {"kind", "file"}};
            if (nodeHasHash) record.insert("sha256", s.sha256);
            return ScriptedAnswer::json(200, json({{"node", record}}));
        }
        QByteArray whole;
        // The chunks join in ascending index order, whatever order they arrived in. A re-sent
        // index has replaced its earlier bytes.
        for (const QByteArray& chunk : s.chunks)
            whole += chunk;
        const QString actual =
            QString::fromLatin1(QCryptographicHash::hash(whole, QCryptographicHash::Sha256).toHex());
        // A session created without a hash skips the check. On a mismatch the session stays open.
        if (!s.sha256.isEmpty() && actual != s.sha256)
            return problem(400, "urn:problem:hash_mismatch", "The file did not arrive intact.");
        s.state = QStringLiteral("completed");
        // Node ids follow the number of stored files, so the first completion gives n1.
        const QString node = QStringLiteral("n%1").arg(files.size() + 1);
        s.nodeId = node;
        files.insert(node, whole);
        // Identical content completed later maps the hash to the newer node.
        hashes.insert(actual, node);
        QJsonObject record{{"id", node}, {"name", s.name}, {"kind", "file"}, {"size", whole.size()}};
        if (nodeHasHash) record.insert("sha256", actual);
        return ScriptedAnswer::json(201, json({{"node", record}}));
    }
    return problem(405, "urn:problem:method", "Not allowed.");
}

} // namespace cobaltine::test
