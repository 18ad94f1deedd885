/*
 * Turns raw paths into LocalItems and queues them as uploads. For each item, enqueue resolves the
 * item's relative folder to a cloud folder id, creating missing folders with a per-call cache. It
 * then reads the size and modification time of every file on the thread pool and builds one
 * UploadJob per file still present. The jobs go to the queue in a single add, after which the
 * queue is started without being awaited.
 */
#include "transfer/desktop/local_items.h"

#include "app_state.h"
#include "detached.h"
#include "transfer/upload/upload_queue.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QHash>
#include <QtConcurrent>

namespace cobaltine {

namespace {

// Both separators count and empty parts are dropped, so "C:\Photos\" gives "Photos" and "/" gives
// an empty string.
QString lastSegment(const QString& path) {
    const QStringList parts = QString(path)
                                  .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

// What enqueue needs to know of a file; none when it is gone.
struct FileFacts {
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

// One result per path in the same order, so indices match the items; nullopt for anything that is
// not a file now.
QList<std::optional<FileFacts>> factsOf(const QStringList& paths) {
    QList<std::optional<FileFacts>> facts;
    facts.reserve(paths.size());
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile()) {
            facts.append(std::nullopt);
            continue;
        }
        facts.append(FileFacts{info.size(), info.lastModified().toMSecsSinceEpoch()});
    }
    return facts;
}

} // namespace

QList<LocalItem> expandPaths(const QStringList& paths) {
    QList<LocalItem> items;
    for (const QString& path : paths) {
        const QFileInfo info(path); // follows links
        if (!info.isDir()) {
            // A top-level file gets an empty folder and lands directly in the destination.
            if (info.isFile()) items.append({path, QString(), false});
            continue;
        }
        const QString name = lastSegment(path);
        const QDir root(path);
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QFileInfo found = it.fileInfo();
            // Links are not followed, and pipes, sockets and devices are no files to upload.
            if (found.isSymLink() || !found.isFile()) continue;
            // Folder "/home/u/Trip" and file "/home/u/Trip/day1/a.jpg" give rel "day1/a.jpg" and
            // folder "Trip/day1"; a file directly inside gives just "Trip".
            const QString rel = QDir::fromNativeSeparators(root.relativeFilePath(file));
            const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
            const QString sub = slash < 0 ? QString() : rel.left(slash);
            items.append({file, sub.isEmpty() ? name : name + QLatin1Char('/') + sub, false});
        }
    }
    return items;
}

QCoro::Task<QList<LocalItem>> expandPathsInBackground(QStringList paths) {
    QFuture<QList<LocalItem>> listing = QtConcurrent::run(expandPaths, paths);
    co_return co_await listing;
}

QCoro::Task<int> enqueue(ApiPtr api, UploadQueue& queue, QList<LocalItem> items, QString parentId,
                         QString parentLabel, bool skipDuplicates) {
    // Relative folder ("/A", "/A/B") to its id in the cloud, for this call.
    QHash<QString, QString> folderIds;
    QStringList targets;
    targets.reserve(items.size());
    for (const LocalItem& item : items) {
        QString target = parentId;
        QString key;
        // "Trip/day1" builds the keys "/Trip" and then "/Trip/day1", each created under its
        // parent's id once per call and reused by sibling files.
        const QStringList segments = item.folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        for (const QString& segment : segments) {
            key += QLatin1Char('/') + segment;
            QString id = folderIds.value(key);
            if (id.isEmpty()) {
                // Folders are created one at a time; a thrown error leaves this coroutine before
                // queue.add, so nothing is queued.
                const Node folder = co_await api->ensureFolder(target, segment);
                id = folder.id();
                folderIds.insert(key, id);
            }
            target = id;
        }
        // targets stays parallel to items, so index i gives each file its folder.
        targets.append(target);
    }

    // Thousands of files are looked at off the UI thread.
    QStringList paths;
    paths.reserve(items.size());
    for (const LocalItem& item : items)
        paths.append(item.path);
    QFuture<QList<std::optional<FileFacts>>> looking = QtConcurrent::run(factsOf, paths);
    const QList<std::optional<FileFacts>> facts = co_await looking;

    QList<UploadJob> jobs;
    for (qsizetype i = 0; i < items.size(); ++i) {
        // Skipped files are not counted in the answer.
        if (!facts[i]) continue; // gone since it was handed over
        const LocalItem& item = items[i];
        UploadJob job;
        job.state = UploadState::Queued;
        job.sent = 0;
        job.verified = false;
        job.source = item.path;
        job.name = lastSegment(item.path);
        job.size = facts[i]->size;
        job.parentId = targets[i];
        job.parentLabel = parentLabel;
        job.isUri = false;
        // Temporary share copies leave modifiedAt unset; every other file keeps its local
        // modification time.
        if (!item.deleteAfter) job.modifiedAt = facts[i]->modifiedMs;
        job.replace = false;
        job.deleteSourceAfter = item.deleteAfter;
        job.skipDuplicates = skipDuplicates;
        jobs.append(std::move(job));
    }
    const int count = int(jobs.size());
    // With no jobs the queue is neither written nor started.
    if (count == 0) co_return 0;
    // QPointer turns null if the queue is destroyed during the await below.
    QPointer<UploadQueue> alive(&queue);
    co_await queue.add(std::move(jobs));
    // Gone with the window while the queue was written: nothing left to start.
    if (!alive) co_return count;
    // Not awaited: the count is answered while uploads run on.
    runDetached(queue.run(api));
    co_return count;
}

QCoro::Task<int> enqueue(AppState& state, QList<LocalItem> items, QString parentId, QString parentLabel,
                         bool skipDuplicates) {
    ApiPtr api = state.api();
    if (!api) throw ConnectError(QStringLiteral("No cloud is connected."));
    co_return co_await enqueue(api, state.uploads(), std::move(items), std::move(parentId),
                               std::move(parentLabel), skipDuplicates);
}

} // namespace cobaltine
