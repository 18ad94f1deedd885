// Node and content endpoints: the tree of files and folders, and access to file content.
#include "api/api.h"

#include "connect.h"
#include "net/deadline.h"
#include "net/network.h"
#include "net/reply_wake.h"
#include "net/whole_answer.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QPointer>
#include <algorithm>

namespace cobaltine {

namespace {

// The id is appended as given, so id "abc" gives /api/v1/nodes/abc.
QString nodesPath(const QString& id) {
    return QStringLiteral("/api/v1/nodes/") + id;
}

// An answer that is not an object, or one without an items array, yields an empty list, because
// toObject and toArray give empty values. A single entry that is not an object fails the whole
// answer rather than being skipped.
QList<Node> itemsOf(const QJsonValue& answer) {
    QList<Node> nodes;
    const QJsonArray items = answer.toObject().value(QStringLiteral("items")).toArray();
    nodes.reserve(items.size());
    for (const QJsonValue& item : items) {
        if (!item.isObject())
            throw FormatError(QStringLiteral("The cloud sent a file record that could not be read."));
        nodes.append(Node(item.toObject()));
    }
    return nodes;
}

// Callers run this before reading members, so a non-object answer is reported instead of being
// read as an empty object.
void requireObject(const QJsonValue& answer) {
    if (!answer.isObject())
        throw FormatError(QStringLiteral("The cloud sent an answer that could not be read."));
}

// Compares lowercased names and matches folders only, so "Photos" finds a folder named "photos"
// but never a file of that name. The first match in list order wins.
std::optional<Node> folderNamed(const QList<Node>& nodes, const QString& name) {
    const QString wanted = name.toLower();
    for (const Node& node : nodes)
        if (node.isFolder() && node.name().toLower() == wanted) return node;
    return std::nullopt;
}

// Enough of a file for textLimit code units whatever its bytes: UTF-8 takes at most three bytes
// per code unit (four for two), and a malformed byte becomes one replacement character.
constexpr qint64 textReadLimit = 3 * Api::textLimit + 16;

// The most of an error answer's body read to keep its connection.
constexpr qint64 errorBodyDrop = 64 * 1024;

// A redirect's head does not count: the reply is either following it or about to be ended.
bool hasHead(const QNetworkReply* reply) {
    // A finished reply counts as having a head even when it failed, so the waits below also wake
    // on errors. No status yet means no head. A 302 gives false, while 200 and 404 give true.
    if (reply->isFinished()) return true;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && (status.toInt() < 300 || status.toInt() >= 400);
}

} // namespace

// Folders come before files, and within each group names are ordered by lowercased UTF-16 code
// units, not by locale. stable_sort keeps the server's order for names that are equal ignoring
// case. For example, [b.txt, folder A, a.txt] becomes [A, a.txt, b.txt].
void sortListing(QList<Node>& nodes) {
    // Keys worked out once, not on every comparison: listings run to thousands of entries.
    struct Key {
        bool folder;
        QString name;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i)
        keys.push_back({nodes[i].isFolder(), nodes[i].name().toLower(), i});
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        // When the kinds differ, a goes first exactly when a is the folder.
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    QList<Node> sorted;
    sorted.reserve(nodes.size());
    for (const Key& key : keys)
        sorted.append(std::move(nodes[key.index]));
    nodes = std::move(sorted);
}

QCoro::Task<Node> Api::root() {
    co_return Node::fromAnswer(co_await _json(QStringLiteral("GET"), QStringLiteral("/api/v1/nodes/root")));
}

// Follows next_cursor from page to page, appending each page's items, then sorts the whole listing
// once. The loop ends when no usable cursor comes back or when the count reaches listingStop. That
// count is checked only after a whole page is appended, so the result can pass listingStop by up
// to one page.
QCoro::Task<QList<Node>> Api::children(QString id) {
    QList<Node> nodes;
    std::optional<QString> cursor;
    QSet<QString> seen;
    do {
        QString path = nodesPath(id) + QStringLiteral("/children");
        if (cursor) path += QStringLiteral("?cursor=") + *cursor;
        const QJsonValue answer = co_await _json(QStringLiteral("GET"), path);
        requireObject(answer);
        const QList<Node> items = itemsOf(answer);
        nodes.append(items);
        const QJsonValue next = answer.toObject().value(QStringLiteral("next_cursor"));
        // Cleared first, so a missing, non-string or empty next_cursor ends the loop.
        cursor.reset();
        if (next.isString() && !next.toString().isEmpty()) cursor = next.toString();
        // Either would have the listing ask for pages without end.
        if (cursor && (items.isEmpty() || seen.contains(*cursor)))
            throw FormatError(QStringLiteral("The cloud kept sending more pages of this folder without new "
                                             "entries; the listing was stopped."));
        // Recorded only after the check, so the same cursor returning on any later page is caught.
        if (cursor) seen.insert(*cursor);
    } while (cursor && nodes.size() < listingStop);
    sortListing(nodes);
    co_return nodes;
}

QCoro::Task<Node> Api::node(QString id) {
    co_return Node::fromAnswer(co_await _json(QStringLiteral("GET"), nodesPath(id)));
}

// Only a 404 becomes an empty optional; any other ApiError, and any other exception, propagates.
QCoro::Task<std::optional<Node>> Api::nodeOrNull(QString id) {
    try {
        co_return std::optional<Node>(co_await node(id));
    } catch (const ApiError& error) {
        if (error.status() != 404) throw;
    }
    co_return std::optional<Node>();
}

QCoro::Task<Node> Api::createFolder(QString parentId, QString name) {
    const JsonMembers body{{QStringLiteral("name"), name},
                           {QStringLiteral("kind"), QStringLiteral("folder")}};
    co_return Node::fromAnswer(
        co_await _json(QStringLiteral("POST"), nodesPath(parentId) + QStringLiteral("/children"), body));
}

// Lists the parent first and creates the folder only when no folder matches, ignoring case. A 409
// from the create triggers a second listing. The 409 is rethrown only if that listing still finds
// no matching folder. Any other create error propagates at once.
QCoro::Task<Node> Api::ensureFolder(QString parentId, QString name) {
    if (auto found = folderNamed(co_await children(parentId), name)) co_return *found;
    std::optional<ApiError> conflict;
    try {
        co_return co_await createFolder(parentId, name);
    } catch (const ApiError& error) {
        if (error.status() != 409) throw;
        // The error is kept because co_await is not allowed inside a catch handler, so the second
        // listing has to run after the handler ends.
        conflict = error;
    }
    // Another client created it meanwhile.
    if (auto found = folderNamed(co_await children(parentId), name)) co_return *found;
    // The only way to reach this line is through the 409 handler, so conflict is always set here.
    throw *conflict;
}

// taken_at and modified_at are sent only when given, each formatted by _rfc3339.
QCoro::Task<Node> Api::copyNode(QString id, QString parentId, QString name, std::optional<QDateTime> modified,
                                std::optional<QDateTime> taken) {
    JsonMembers body{{QStringLiteral("parent_id"), parentId}, {QStringLiteral("name"), name}};
    if (taken) body.add(QStringLiteral("taken_at"), _rfc3339(*taken));
    if (modified) body.add(QStringLiteral("modified_at"), _rfc3339(*modified));
    co_return Node::fromAnswer(
        co_await _json(QStringLiteral("POST"), nodesPath(id) + QStringLiteral("/copy"), body));
}

// A single request with no cursor paging, and unlike children the result is not sorted.
QCoro::Task<QList<Node>> Api::sharedWithMe() {
    const QJsonValue answer = co_await _json(QStringLiteral("GET"), QStringLiteral("/api/v1/shared-with-me"));
    requireObject(answer);
    co_return itemsOf(answer);
}

// Only builds the address; it uses the same inline path that content and text fetch.
QString Api::contentUrl(const Node& node) const {
    return url(QStringLiteral("/api/v1/content/") + node.id() + QStringLiteral("?mode=inline"));
}

QString Api::thumbnailUrl(const Node& node, int size) const {
    return url(QStringLiteral("/api/v1/media/") + node.id() + QStringLiteral("/thumbnail?size=") +
               QString::number(size));
}

QCoro::Task<QString> Api::streamUrl(Node node) {
    const QJsonValue answer = co_await _json(
        QStringLiteral("GET"), QStringLiteral("/api/v1/media/") + node.id() + QStringLiteral("/playback"));
    requireObject(answer);
    const QJsonValue stream = answer.toObject().value(QStringLiteral("stream_url"));
    if (!stream.isString()) throw FormatError(QStringLiteral("The cloud sent no stream address."));
    // Only a path on the cloud itself: the proxy sends the session token wherever this leads.
    const QString path = stream.toString();
    const bool onCloud = path.startsWith(QLatin1Char('/')) && !path.startsWith(QStringLiteral("//")) &&
                         std::none_of(path.begin(), path.end(), [](QChar c) {
                             return c == QLatin1Char('\\') || c.unicode() <= 0x20 || c.unicode() == 0x7f;
                         });
    const QUrl address = uri(path);
    const QUrl origin(base());
    if (!onCloud || !address.isValid() || address.scheme() != origin.scheme() ||
        address.host() != origin.host() || address.port() != origin.port())
        throw FormatError(
            QStringLiteral("The cloud sent a stream address that leads elsewhere; it was not opened."));
    co_return address.toString();
}

// The body is capped at contentLimit. Any status other than 200 becomes an ApiError carrying that
// status.
QCoro::Task<QByteArray> Api::content(Node node) {
    const QString path = QStringLiteral("/api/v1/content/") + node.id() + QStringLiteral("?mode=inline");
    const ApiResponse response = co_await _send(QStringLiteral("GET"), path, std::nullopt, contentLimit);
    if (response.status != 200) throw ApiError(response.status, QStringLiteral("Could not open the file."));
    co_return response.body;
}

QCoro::Task<QByteArray> Api::thumbnail(Node node, int size) {
    const QString path = QStringLiteral("/api/v1/media/") + node.id() + QStringLiteral("/thumbnail?size=") +
                         QString::number(size);
    const ApiResponse response = co_await _send(QStringLiteral("GET"), path);
    if (response.status != 200) throw ApiError(response.status, QStringLiteral("There is no thumbnail."));
    co_return response.body;
}

// Reads at most textReadLimit bytes and stops at the cap. Those bytes always decode to more than
// textLimit code units, because each unit takes at most three bytes. So truncating to textLimit
// also drops any sequence broken by the cut at the end.
QCoro::Task<QString> Api::text(Node node) {
    const QString path = QStringLiteral("/api/v1/content/") + node.id() + QStringLiteral("?mode=inline");
    const ApiResponse response =
        co_await _send(QStringLiteral("GET"), path, std::nullopt, textReadLimit, AtCap::Stop);
    if (response.status != 200) throw ApiError(response.status, QStringLiteral("Could not open the file."));
    // fromUtf8 puts the replacement character in place of malformed sequences.
    QString text = QString::fromUtf8(response.body);
    // A cut body, or a decoded text longer than textLimit, is shortened to textLimit code units,
    // then a newline and an ellipsis are added.
    if (response.cut || text.size() > textLimit) {
        text.truncate(textLimit);
        text += QStringLiteral("\n\u2026");
    }
    co_return text;
}

// Returns the reply as soon as a 200 head arrives, and the caller reads the body from it. Every
// other outcome throws: a refused redirect, a head not arriving within downloadHeadLimit, a
// network failure, or a non-200 status.
QCoro::Task<ReplyPtr> Api::download(Node node) {
    QNetworkRequest request(
        uri(QStringLiteral("/api/v1/content/") + node.id() + QStringLiteral("?mode=download")));
    applyHeaders(request, authHeaders());
    prepareRequest(request, Redirects::SameOrigin);
    ReplyPtr reply(m_network->http().get(request));
    // Checked once the head is in: a redirect that keepToOrigin refused ends in
    // throwRefusedRedirect.
    const auto refused = keepToOrigin(reply.get());
    // A slow reader must not make the client hold the whole file.
    reply->setReadBufferSize(downloadBuffer);

    // The limit covers the head only; the body then streams for as long as it takes.
    auto expired = std::make_shared<bool>(false);
    // The guard lets the timer do nothing if the reply is gone by the time it fires.
    QPointer<QNetworkReply> watched(reply.get());
    // If the head is still missing when the timer fires, the callback sets the flag and aborts.
    // The abort finishes the reply, so the wait below ends, and the flag then marks the failure as
    // a timeout.
    m_network->time().singleShot(downloadHeadLimit, reply.get(), [watched, expired] {
        if (!watched || hasHead(watched)) return;
        *expired = true;
        watched->abort();
    });
    ReplyWake wake(reply.get());
    while (!hasHead(reply.get()))
        co_await wake.next();
    if (*refused) throwRefusedRedirect(**refused);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // expired is passed on so that throwIfNetworkFailure can report a timeout as such. The plain
    // NetworkError is thrown only when that call does not throw.
    if (*expired || !status.isValid() || isNetworkFailure(reply.get())) {
        throwIfNetworkFailure(reply.get(), *expired);
        throw NetworkError(QStringLiteral("The cloud could not be reached."));
    }
    if (status.toInt() == 200) {
        throwIfEncoded(reply.get());
        // The caller takes ownership of the reply, with its body not yet read.
        co_return std::move(reply);
    }

    // Read and drop the body so the connection can be reused, unless it is long or slow to come.
    armDeadline(reply.get(), requestLimit, m_network->time());
    qint64 dropped = 0;
    // Drains the body until it ends, but aborts once more than errorBodyDrop (64 KiB) has been
    // read.
    while (!reply->isFinished()) {
        dropped += reply->readAll().size();
        if (dropped > errorBodyDrop) {
            reply->abort();
            break;
        }
        co_await wake.next();
    }
    // 403 gets its own message. Any other status is named in the text, so 500 reads "The download
    // failed (500)."
    const QString message = status.toInt() == 403
                                ? QStringLiteral("You may not download this file.")
                                : QStringLiteral("The download failed (%1).").arg(status.toInt());
    throw ApiError(status.toInt(), message);
}

} // namespace cobaltine
