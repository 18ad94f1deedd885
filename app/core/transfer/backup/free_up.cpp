/*
 * Picks backed-up ledger entries that may leave the device, sorts them into named groups, deletes
 * them after the cloud confirms once more that it holds each one, and brings a freed item back
 * from its cloud copy. freeable filters the ledger, and freeGroups buckets that output by the
 * first rule in groupOf that an item meets. freeUpSpace asks the cloud by hash, reads each named
 * node once, deletes only confirmed items and marks them freed in the shared ledger before saving
 * it. recentlyFreed lists those marks newest first, and putBack downloads through downloadInto,
 * checks the hash, saves into the media library and moves the ledger entry to the new uri.
 */
#include "transfer/backup/free_up.h"

#include "downloads.h"
#include "net/deadline.h"
#include "net/reply_wake.h"
#include "transfer/upload/byte_source.h"
#include "vesp_transfer/transfer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace cobaltine {

namespace {

constexpr qint64 largeVideo = 104857599;
constexpr qint64 yearMs = 365 * dayMs;
// The most bytes taken from the reply per read in downloadInto (1 << 20).
constexpr qint64 writeBlock = 1 << 20;

// Falls back to the file's modified time when no capture time was recorded, so the age and
// keep-back checks always have a time.
qint64 capturedAt(const LedgerEntry& entry) {
    return entry.taken.value_or(entry.modified);
}

// The checks run in groupOrder's order and the first match wins: a two-year-old image whose path
// mentions "whatsapp" lands in the chat group, not the over-a-year group, and a large duplicate
// video lands in "Large videos".
QString groupOf(const LedgerEntry& entry, qint64 nowMs) {
    static const QRegularExpression chat(QStringLiteral("whatsapp|telegram|signal"),
                                         QRegularExpression::CaseInsensitiveOption);
    const bool video = entry.mime.startsWith(QStringLiteral("video/"));
    if (video && entry.size > largeVideo) return QStringLiteral("Large videos");
    if (chat.match(entry.path).hasMatch()) return QStringLiteral("WhatsApp and other chat media");
    // Only a path that begins with "download", in any case, counts; "Pictures/Downloads" does not.
    if (entry.path.toLower().startsWith(QStringLiteral("download"))) return QStringLiteral("Downloads");
    if (entry.duplicate) return QStringLiteral("Already in your cloud elsewhere");
    if ((video || entry.mime.startsWith(QStringLiteral("image/"))) && nowMs - capturedAt(entry) > yearMs)
        return QStringLiteral("Photos and videos over a year old");
    return QStringLiteral("Everything else");
}

// Names must equal the strings groupOf returns, since freeGroups finds each bucket with indexOf.
const QStringList groupOrder{
    QStringLiteral("Large videos"),
    QStringLiteral("WhatsApp and other chat media"),
    QStringLiteral("Downloads"),
    QStringLiteral("Already in your cloud elsewhere"),
    QStringLiteral("Photos and videos over a year old"),
    QStringLiteral("Everything else"),
};

// Whether a cloud file is the recorded content: same size, and the same hash when the record
// names one (the hash lookup already matched it).
bool holds(const Node& node, const LedgerEntry& entry) {
    if (node.isFolder() || node.size() != entry.size) return false;
    return node.sha256().isEmpty() || node.sha256().compare(entry.sha256, Qt::CaseInsensitive) == 0;
}

// The node's content into the file; NetworkError when the answer breaks off.
QCoro::Task<void> downloadInto(ApiPtr api, Node node, QString path) {
    // The write loop below trusts the Content-Length header only when the server sent one.
    ReplyPtr reply = co_await api->download(node);
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileError(
            QStringLiteral("Could not write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    qint64 received = 0;
    // Wakes the coroutine when more data arrives or the reply ends; the loop drains all buffered
    // data before it checks isFinished, so no tail bytes are lost.
    ReplyWake wake(reply.get());
    for (;;) {
        const QByteArray block = reply->read(writeBlock);
        if (!block.isEmpty()) {
            if (file.write(block) != block.size()) {
                // Aborts so the reply stops receiving data that can no longer be written.
                reply->abort();
                throw FileError(QStringLiteral("Could not write %1: %2")
                                    .arg(QDir::toNativeSeparators(path), file.errorString()));
            }
            received += block.size();
            continue;
        }
        if (reply->isFinished()) break;
        co_await wake.next();
    }
    throwIfNetworkFailure(reply.get(), false);
    // A reply that ended without a network error but delivered fewer or more bytes than announced
    // is still treated as broken.
    if (length.isValid() && received != length.toLongLong())
        throw NetworkError(QStringLiteral("The cloud's answer broke off."));
    if (!file.flush())
        throw FileError(QStringLiteral("Could not write %1.").arg(QDir::toNativeSeparators(path)));
    file.close();
}

} // namespace

bool Freeable::isLibrary() const {
    return uri.startsWith(QStringLiteral("content://media/")) || uri.startsWith(QStringLiteral("ph://"));
}

qint64 FreeGroup::bytes() const {
    qint64 total = 0;
    for (const Freeable& item : items)
        total += item.entry.size;
    return total;
}

QList<Freeable> freeable(const Ledger& ledger, qint64 keepDays, qint64 nowMs) {
    QList<Freeable> out;
    // Example: keepDays 30 makes keepFrom 30 days before nowMs, so an item captured 10 days ago is
    // skipped and one captured 40 days ago is returned.
    const qint64 keepFrom = nowMs - keepDays * dayMs;
    // Entries that could not be read are not in ledger.entry, so they are never offered.
    for (const QString& uri : ledger.uris()) {
        const LedgerEntry* entry = ledger.entry(uri);
        if (!entry || !entry->verified || entry->freed) continue;
        if (keepDays != 0 && capturedAt(*entry) >= keepFrom) continue;
        out.append({uri, *entry});
    }
    return out;
}

QList<FreeGroup> freeGroups(const QList<Freeable>& items, qint64 nowMs) {
    QList<FreeGroup> groups;
    // All six buckets are made first so the output keeps the fixed order regardless of item order.
    for (const QString& name : groupOrder)
        groups.append({name, {}});
    for (const Freeable& item : items)
        groups[groupOrder.indexOf(groupOf(item.entry, nowMs))].items.append(item);
    groups.removeIf([](const FreeGroup& group) { return group.items.isEmpty(); });
    return groups;
}

QList<std::pair<QString, LedgerEntry>> recentlyFreed(const Ledger& ledger, qint64 nowMs) {
    QList<std::pair<QString, LedgerEntry>> out;
    for (const QString& uri : ledger.uris()) {
        const LedgerEntry* entry = ledger.entry(uri);
        // An entry with no freedAt counts as time 0 and so falls outside the 30-day window.
        if (entry && entry->freed && entry->freedAt.value_or(0) >= nowMs - recentlyFreedMs)
            out.append({uri, *entry});
    }
    // stable_sort keeps ledger order among entries freed at the same moment.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.second.freedAt.value_or(0) > b.second.freedAt.value_or(0);
    });
    return out;
}

QCoro::Task<int> freeUpSpace(ApiPtr api, LedgerPtr ledger, QList<Freeable> items, TimeSource& time) {
    if (items.isEmpty()) co_return 0;

    // Ask the cloud again, now: which of these contents it holds, and in which file.
    QStringList hashes;
    // Items with the same content share one hash, so each hash is asked about once.
    QSet<QString> asked;
    for (const Freeable& item : items) {
        if (asked.contains(item.entry.sha256)) continue;
        asked.insert(item.entry.sha256);
        hashes << item.entry.sha256;
    }
    const QHash<QString, QString> held = co_await api->hashNodes(hashes);

    // Each named file is read once; only one of the recorded size (and hash) confirms an item.
    QHash<QString, std::optional<Node>> files;
    QList<Freeable> confirmed;
    for (const Freeable& item : items) {
        // An empty id means the cloud holds no file with this hash, so the item stays on the
        // device.
        const QString nodeId = held.value(item.entry.sha256);
        if (nodeId.isEmpty()) continue;
        // Many items may name one node; the map caches its answer, including a missing node, so it
        // is fetched once.
        if (!files.contains(nodeId)) {
            const std::optional<Node> node = co_await api->nodeOrNull(nodeId);
            files.insert(nodeId, node);
        }
        const std::optional<Node>& node = files[nodeId];
        if (node && holds(*node, item.entry)) confirmed.append(item);
    }

    const qint64 freedAt = time.nowMs();
    const auto mark = [&](const Freeable& item) {
        LedgerEntry entry = item.entry;
        // Starts from the ledger's current entry, not the copy taken when the list was built, so
        // changes made since are kept.
        if (const LedgerEntry* current = ledger->entry(item.uri)) entry = *current;
        entry.freed = true;
        entry.freedAt = freedAt;
        // Records the file the cloud named now, which putBack tries first.
        entry.nodeId = held.value(item.entry.sha256);
        ledger->put(item.uri, std::move(entry));
    };

    int removed = 0;
    QStringList library, folders;
    QList<Freeable> libraryItems, folderItems;
    for (const Freeable& item : confirmed) {
        if (item.isLibrary()) {
            library << item.uri;
            libraryItems << item;
        } else {
            folders << item.uri;
            folderItems << item;
        }
    }
    if (!library.isEmpty()) {
        // The library deletion answers all or nothing, so on true every item sent is marked and on
        // false none is.
        const bool deleted = co_await Transfer::deleteLibraryItems(library);
        if (deleted) {
            removed += int(libraryItems.size());
            for (const Freeable& item : libraryItems)
                mark(item);
        }
    }
    if (!folders.isEmpty()) {
        const int deleted = co_await Transfer::deleteFolderItems(folders);
        // The count still includes a partial deletion even though no folder item is then marked.
        removed += deleted;
        // Which of them went is not known when only some did: none is marked, so they come again.
        if (deleted == folders.size())
            for (const Freeable& item : folderItems)
                mark(item);
    }
    // Saved even when nothing was deleted.
    co_await ledger->save();
    co_return removed;
}

namespace {

// The cloud file that holds the entry's content: its recorded file while that still exists with
// that content, else the one the hash lookup names; none when the cloud has it nowhere.
QCoro::Task<std::optional<Node>> cloudCopy(ApiPtr api, LedgerEntry entry) {
    // The recorded file is tried first and accepted only if it still matches the recorded size and
    // hash.
    if (entry.nodeId && !entry.nodeId->isEmpty()) {
        const QString id = *entry.nodeId;
        std::optional<Node> recorded = co_await api->nodeOrNull(id);
        if (recorded && holds(*recorded, entry)) co_return recorded;
    }
    const QStringList hashes{entry.sha256};
    const QHash<QString, QString> held = co_await api->hashNodes(hashes);
    const QString id = held.value(entry.sha256);
    // No file holds this hash, so there is nothing to put back.
    if (id.isEmpty()) co_return std::optional<Node>();
    std::optional<Node> found = co_await api->nodeOrNull(id);
    co_return found;
}

} // namespace

QCoro::Task<void> putBack(ApiPtr api, LedgerPtr ledger, QString uri, TimeSource& time, QString tempFolder) {
    const LedgerEntry* listed = ledger->entry(uri);
    if (!listed) throw FreeUpError(QStringLiteral("This item is no longer in the backup records."));
    const LedgerEntry entry = *listed;
    // A fallback so the messages and the temporary file name never have an empty name.
    const QString name = entry.name.isEmpty() ? QStringLiteral("item") : entry.name;

    const std::optional<Node> node = co_await cloudCopy(api, entry);
    if (!node) throw FreeUpError(QStringLiteral("The cloud copy of %1 is no longer there.").arg(name));

    if (tempFolder.isEmpty()) tempFolder = QDir::tempPath();
    // A per-run prefix for the temporary file name, so a leftover file of an earlier attempt is
    // not reused.
    const qint64 micros = time.nowMs() * 1000;
    const QString path =
        QDir(tempFolder).filePath(QStringLiteral("putback-%1-%2").arg(micros).arg(safeFileName(name)));
    // The error is held and rethrown only after the temporary file is removed, so the file is
    // deleted whether the steps succeed or fail.
    std::exception_ptr failure;
    try {
        co_await downloadInto(api, *node, path);
        FileByteSource bytes(path);
        const QString hash = co_await bytes.hash();
        co_await bytes.close();
        // The node from the hash lookup was not checked by size, so the content hash decides
        // whether the download is the recorded item.
        if (hash.compare(entry.sha256, Qt::CaseInsensitive) != 0)
            throw FreeUpError(
                QStringLiteral("The copy of %1 that came from the cloud was damaged on the way, "
                               "so it was not put back. Try again.")
                    .arg(name));
        const QString mime = entry.mime.isEmpty() ? node->mime() : entry.mime;
        // Returns the uri of the new library item; none or empty means this device cannot save it.
        const std::optional<QString> saved = co_await Transfer::saveToMedia(mime, name, path, entry.path);
        if (!saved || saved->isEmpty())
            throw FreeUpError(QStringLiteral("Putting files back is not available on this device."));

        LedgerEntry back = entry;
        back.size = QFileInfo(path).size();
        // Ledger::done compares modified with the device item's time (0 when the item has none),
        // so this entry counts as done only for an item without one.
        back.modified = 0;
        back.nodeId = node->id();
        back.verified = true;
        back.freed = false;
        back.freedAt.reset();
        back.duplicate = false;
        // The freed item's old uri is dropped and the entry is stored under the new uri, so the
        // item is no longer listed as freed.
        ledger->remove(uri);
        ledger->put(*saved, std::move(back));
        co_await ledger->save();
    } catch (...) {
        failure = std::current_exception();
    }
    QFile::remove(path);
    if (failure) std::rethrow_exception(failure);
}

} // namespace cobaltine
