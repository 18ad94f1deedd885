/*
 * Runs one backup pass from the phone's media library and picked folders into a per-device folder
 * in the cloud. run loads settings, checks conditions and takes a file lock; _work then lists
 * items, filters them through plan against the ledger and the pending queue, hashes them in
 * batches, and splits them into uploads and server-side copies of content the cloud already holds.
 * Copies are placed at once, uploads go through the persistent UploadQueue, and _finish writes the
 * summary into BackupStatus. The ledger, queue, folder caches and m_result are member state filled
 * in that order during one run.
 */
#include "transfer/backup/engine.h"

#include "errors.h"
#include "platform/files.h"
#include "size_text.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#ifdef Q_OS_UNIX
#include <cstdio>
#endif

namespace cobaltine {

namespace {

// Together with "external", the volume names that get no removable-storage prefix in libraryPath.
const QString builtInVolume = QStringLiteral("external_primary");
const QString removablePrefix = QStringLiteral("SD card or USB ");

// An item with no name is stored and labelled as "item".
QString nameOf(const PhoneItem& item) {
    const QString name = item.name();
    return name.isEmpty() ? QStringLiteral("item") : name;
}

// Stored millisecond times become UTC date-times; an absent time stays absent rather than becoming
// the epoch.
std::optional<QDateTime> timeOf(const std::optional<qint64>& ms) {
    if (!ms) return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
}

// A plain rename, atomic: of the runs that try to move the same file, exactly one succeeds.
bool renameAtomically(const QString& from, const QString& to) {
#ifdef Q_OS_UNIX
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
#else
    return QFile::rename(from, to);
#endif
}

// Zero-pads to two digits: 7 gives "07", 12 stays "12".
QString two(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

BackupEngine::BackupEngine(ApiPtr api, std::shared_ptr<PreferenceStore> preferences,
                           std::shared_ptr<SupportDirectory> support, TimeSource& time)
    : m_api(std::move(api)), m_preferences(std::move(preferences)), m_support(std::move(support)),
      m_time(time) {}

QString BackupEngine::lockPath() const {
    return QDir(m_support->path()).filePath(QString::fromLatin1(lockName));
}

// Each run starts from an empty result and freshly loaded settings. A disabled backup and a held
// lock return a message without writing status; a run blocked by conditions records its reason
// through _finish.
QCoro::Task<BackupResult> BackupEngine::run(StatusCallback onStatus) {
    m_result = BackupResult();
    m_settings = co_await BackupSettings::load(m_preferences);
    if (!m_settings.enabled) {
        m_result.message = QStringLiteral("Backup is off.");
        co_return m_result;
    }
    const bool go = co_await allowed();
    if (!go) {
        // allowed() has already put the waiting reason into m_result.message; _finish records it
        // with no ledger or queue.
        BackupResult finished = co_await _finish(m_result, nullptr, nullptr);
        co_return finished;
    }
    const std::optional<QString> lock = co_await _lock();
    if (!lock) {
        m_result.message = QStringLiteral("A backup is already running.");
        co_return m_result;
    }
    // The lock's own text, so that a run only ever deletes the lock it wrote.
    QFile written(*lock);
    const QByteArray mine = written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray();
    written.close();

    // A failure of the work is held until the lock is dealt with, then rethrown, so an error does
    // not leave this run's lock behind.
    std::exception_ptr failure;
    BackupResult result;
    try {
        result = co_await _work(std::move(onStatus));
    } catch (...) {
        failure = std::current_exception();
    }
    QFile held(*lock);
    if (held.open(QIODevice::ReadOnly) && held.readAll() == mine) {
        held.close();
        held.remove();
    }
    if (failure) std::rethrow_exception(failure);
    co_return result;
}

QCoro::Task<BackupResult> BackupEngine::_work(StatusCallback onStatus) {
    const auto status = [&onStatus](const QString& text) {
        if (onStatus) onStatus(text);
    };
    // A ledger problem is reported among the errors but does not stop the run.
    m_ledger = co_await Ledger::open(m_support);
    if (!m_ledger->problem().isEmpty()) m_result.errors << m_ledger->problem();
    m_queue = std::make_unique<UploadQueue>(QString::fromLatin1(queueName), m_support, m_time);
    co_await m_queue->load();
    status(QStringLiteral("Looking for new items…"));

    QList<PhoneItem> media;
    bool permitted = false;
    if (m_settings.media) permitted = co_await Transfer::hasMediaPermission();
    if (permitted) {
        // With newOnly only media from the backup's start time on are listed; otherwise 0 lists
        // all.
        const qint64 since = m_settings.newOnly ? m_settings.startedAt : 0;
        media = co_await Transfer::listMedia(since);
    }

    QList<QList<PhoneItem>> folderItems;
    for (const BackupFolder& folder : m_settings.folders) {
        QList<PhoneItem> items;
        try {
            // An unreadable folder adds an error and an empty list, so folderItems stays
            // index-aligned with settings.folders for plan.
            items = co_await Transfer::listFolder(folder.uri);
        } catch (const Error& e) {
            m_result.errors << QStringLiteral("%1: the folder can no longer be read (%2). Add it again.")
                                   .arg(folder.name, e.message());
        }
        folderItems.append(items);
    }

    QSet<QString> inQueue;
    // Keys of unfinished queued jobs; plan skips them so an item already waiting is not queued
    // twice.
    for (const UploadQueue::JobPtr& job : m_queue->jobs()) {
        if (job->finished()) continue;
        inQueue.insert(job->meta ? job->meta->value(QStringLiteral("key")).toString() : QString());
    }

    QList<Planned> planned = plan(m_settings, *m_ledger, media, folderItems, inQueue);
    co_await _hashAndClassify(std::move(planned), onStatus);

    // Room needed: every new upload and copy at full size plus the unsent rest of each unfinished
    // queued job, e.g. a 10 MB job with 4 MB sent adds 6 MB.
    qint64 need = 0;
    for (const Upload& upload : m_uploads)
        need += upload.planned.item.size();
    for (const Copy& copy : m_copies)
        need += copy.planned.item.size();
    for (const UploadQueue::JobPtr& job : m_queue->jobs())
        if (!job->finished()) need += std::max<qint64>(0, job->size - job->sent);
    if (need > 0) {
        const SpaceCheck room = co_await m_api->spaceCheck(need);
        if (!room.fits) {
            // A negative quotaFree is read as no quota, leaving the storage figure; otherwise the
            // smaller of the two is reported.
            const qint64 free =
                room.quotaFree < 0 ? room.storageFree : std::min(room.quotaFree, room.storageFree);
            m_result.message =
                QStringLiteral("Not enough room in your cloud: this backup needs %1, %2 is free.")
                    .arg(_size(need), _size(free));
            BackupResult finished = co_await _finish(m_result, &*m_ledger, m_queue.get());
            co_return finished;
        }
    }

    // The device folder must exist before placing or queuing, because folderFor starts every path
    // from m_deviceFolder.
    const Node root = co_await m_api->root();
    const Node backups = co_await m_api->ensureFolder(root.id(), QStringLiteral("Backups"));
    const Node device = co_await m_api->ensureFolder(backups.id(), m_settings.deviceLabel);
    m_deviceFolder = device.id();

    co_await _place(onStatus);
    co_await _queueUploads();

    // Each finished job updates the ledger and counts through _finished; between jobs the queue
    // asks allowed(), which also writes its reason into m_result.message.
    m_queue->onFinished = [this, onStatus](const UploadJob& job) { _finished(job, onStatus); };
    UploadQueue::ShouldContinue goOn = [this] { return allowed(); };
    co_await m_queue->run(m_api, std::move(goOn));
    if (m_queue->stopMessage()) m_result.message = *m_queue->stopMessage();
    co_await m_ledger->save();

    BackupResult finished = co_await _finish(m_result, &*m_ledger, m_queue.get());
    co_return finished;
}

QCoro::Task<void> BackupEngine::_hashAndClassify(QList<Planned> planned, StatusCallback onStatus) {
    // Items are hashed batchSize at a time and the ledger is saved after each batch, so entries of
    // finished batches survive an interrupted run.
    for (qsizetype start = 0; start < planned.size(); start += batchSize) {
        const QList<Planned> batch = planned.mid(start, batchSize);
        QList<std::pair<Planned, QString>> hashed;
        QStringList distinct;
        QSet<QString> asked;
        for (const Planned& p : batch) {
            const QString name = nameOf(p.item);
            if (onStatus) onStatus(QStringLiteral("Checking %1…").arg(name));
            QString hash;
            // A file that cannot be read or hashed counts as failed and drops out of the batch;
            // the others go on.
            try {
                hash = (co_await Transfer::sha256(p.item.uri())).first;
            } catch (const PlatformException& e) {
                ++m_result.failed;
                m_result.errors << QStringLiteral("%1: %2").arg(name, e.message());
                continue;
            } catch (const FormatError& e) {
                ++m_result.failed;
                m_result.errors << QStringLiteral("%1: %2").arg(name, e.message());
                continue;
            }
            hashed.append({p, hash});
            // Each hash is asked about once per batch even when several items share it.
            if (!asked.contains(hash)) {
                asked.insert(hash);
                distinct << hash;
            }
        }
        QHash<QString, QString> held;
        if (!distinct.isEmpty()) held = co_await m_api->hashNodes(distinct);

        QSet<QString> seen;
        // Three outcomes per item: the first item of a hash the cloud lacks is uploaded; a hash
        // the cloud holds under a node id is copied from that node; anything else, a later item
        // with the same new hash in this batch or a held hash with an empty id, is only recorded
        // as a duplicate. E.g. two identical new photos in one batch: the first is uploaded, the
        // second recorded.
        for (const auto& [p, h] : hashed) {
            if (!held.contains(h) && !seen.contains(h)) {
                seen.insert(h);
                m_uploads.append({p, h});
            } else if (!held.value(h).isEmpty()) {
                m_copies.append({p, h, held.value(h)});
            } else {
                m_ledger->put(p.item.uri(), _entry(p, h, true));
            }
        }
        co_await m_ledger->save();
    }
}

QCoro::Task<void> BackupEngine::_place(StatusCallback onStatus) {
    // A file already in the target folder with the same name, ignoring case, and the same size
    // counts as placed; otherwise the node is copied there with the item's times. Each folder is
    // listed once and the list extended with each new copy, so two equal copies into one folder
    // land once.
    for (const Copy& copy : m_copies) {
        const QString name = nameOf(copy.planned.item);
        if (onStatus) onStatus(QStringLiteral("Placing %1…").arg(name));
        const QString folder = co_await folderFor(copy.planned.path);
        if (!m_children.contains(folder)) {
            const QList<Node> children = co_await m_api->children(folder);
            m_children.insert(folder, children);
        }
        QList<Node>& children = m_children[folder];
        QString id;
        for (const Node& child : children) {
            if (!child.isFolder() && child.name().compare(name, Qt::CaseInsensitive) == 0 &&
                child.size() == copy.planned.item.size()) {
                id = child.id();
                break;
            }
        }
        if (id.isEmpty()) {
            const std::optional<QDateTime> modified = timeOf(copy.planned.item.modified());
            const std::optional<QDateTime> taken = timeOf(copy.planned.item.taken());
            const Node made = co_await m_api->copyNode(copy.nodeId, folder, name, modified, taken);
            m_children[folder].append(made);
            id = made.id();
        }
        // Copies go into the ledger as verified duplicates with the node they ended at.
        m_ledger->put(copy.planned.item.uri(), _entry(copy.planned, copy.hash, true, id, true));
        ++m_result.placed;
    }
    if (!m_copies.isEmpty()) co_await m_ledger->save();
}

QCoro::Task<void> BackupEngine::_queueUploads() {
    QList<UploadJob> jobs;
    for (const Upload& upload : m_uploads) {
        const PhoneItem& item = upload.planned.item;
        UploadJob job;
        job.source = item.uri();
        job.isUri = true;
        job.name = nameOf(item);
        job.size = item.size();
        // Folders are created now, before queuing, so every job carries a real parent id.
        job.parentId = co_await folderFor(upload.planned.path);
        QStringList label{QStringLiteral("Backups"), m_settings.deviceLabel};
        label << upload.planned.path;
        job.parentLabel = label.join(QStringLiteral(" › "));
        job.sha256 = upload.hash;
        job.takenAt = item.taken();
        job.modifiedAt = item.modified();
        job.replace = false;
        job.deleteSourceAfter = false;
        job.skipDuplicates = false;
        // The meta carries the ledger entry the job completes, keyed by the item's uri; _finished
        // rebuilds the entry from it and _work's in-queue check reads key.
        QJsonObject meta = _entry(upload.planned, upload.hash).toJson().toObject();
        meta.insert(QStringLiteral("key"), item.uri());
        meta.insert(QStringLiteral("copy"), false);
        job.meta = meta;
        jobs.append(std::move(job));
    }
    co_await m_queue->add(std::move(jobs));
    // The queue's active count after adding is the total shown in progress text.
    m_total = m_queue->active();
}

void BackupEngine::_finished(const UploadJob& job, const StatusCallback& onStatus) {
    // Jobs without meta carry no ledger entry and are ignored.
    if (!job.meta) return;
    if (job.state == UploadState::Done || job.state == UploadState::Duplicate) {
        try {
            // A Duplicate counts as copied too; the entry from meta gains the node id and
            // verification the queue reports.
            LedgerEntry entry = LedgerEntry::fromJson(*job.meta);
            entry.nodeId = job.nodeId;
            entry.verified = job.verified;
            m_ledger->put(job.meta->value(QStringLiteral("key")).toString(), std::move(entry));
        } catch (const FormatError&) {
            // A record changed outside the program: the item is simply planned again next time.
        }
        ++m_result.copied;
    } else if (job.state == UploadState::Failed) {
        ++m_result.failed;
        m_result.errors << QStringLiteral("%1: %2").arg(job.name,
                                                        job.error.value_or(QStringLiteral("failed")));
    }
    // Sent after every finished job, e.g. "Copied 3 of 10…"; failed jobs do not raise the first
    // number.
    if (onStatus) onStatus(QStringLiteral("Copied %1 of %2…").arg(m_result.copied).arg(m_total));
}

// Checked in this order, so only the first unmet condition is reported: offline and not charging
// gives only the connection text.
QCoro::Task<bool> BackupEngine::allowed() {
    const Conditions now = co_await Transfer::conditions();
    if (!now.connected) {
        m_result.message = QStringLiteral("Waiting for a connection.");
        co_return false;
    }
    if (m_settings.wifiOnly && !now.unmetered) {
        m_result.message = QStringLiteral("Waiting for Wi-Fi.");
        co_return false;
    }
    if (m_settings.chargingOnly && !now.charging) {
        m_result.message = QStringLiteral("Waiting for the device to charge.");
        co_return false;
    }
    co_return true;
}

QList<Planned> BackupEngine::plan(const BackupSettings& settings, const Ledger& ledger,
                                  const QList<PhoneItem>& media, const QList<QList<PhoneItem>>& folderItems,
                                  const QSet<QString>& inQueue) {
    // An item is skipped with no uri, when already queued or done in the ledger, or under newOnly
    // when its time is before startedAt. Media pass their added time, folder items their modified
    // milliseconds divided by 1000, e.g. 5000 ms becomes 5.
    const auto skipped = [&](const PhoneItem& item, qint64 time) {
        const QString uri = item.uri();
        if (uri.isEmpty() || inQueue.contains(uri) || ledger.done(item)) return true;
        return settings.newOnly && time < settings.startedAt;
    };
    QList<Planned> planned;
    for (const PhoneItem& item : media)
        if (!skipped(item, item.added().value_or(0))) planned.append({item, libraryPath(item)});
    // Bounded by both lists; the shared index ties each folder's items to its settings entry.
    for (qsizetype f = 0; f < settings.folders.size() && f < folderItems.size(); ++f) {
        const QStringList base = treeBase(settings.folders[f].uri);
        for (const PhoneItem& item : folderItems[f]) {
            if (skipped(item, item.modified().value_or(0) / 1000)) continue;
            // Only the directory part of rel becomes the path: "DCIM/Trip/a.jpg" gives DCIM, Trip
            // under the folder's base; empty pieces from doubled slashes are dropped, and an item
            // without rel lands at the base.
            QString rel = item.rel();
            if (rel.isEmpty()) rel = nameOf(item);
            QStringList parts = rel.split(QLatin1Char('/'));
            parts.removeLast();
            parts.removeAll(QString());
            planned.append({item, base + parts});
        }
    }
    return planned;
}

// An item without a relative path goes under "Other"; one on any other volume is put under "SD
// card or USB " plus the volume, e.g. volume "abc" with rel "DCIM/Camera" gives SD card or USB
// abc, DCIM, Camera.
QStringList BackupEngine::libraryPath(const PhoneItem& item) {
    QStringList parts = item.rel().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) parts << QStringLiteral("Other");
    const QString volume = item.volume();
    if (!volume.isEmpty() && volume != builtInVolume && volume != QStringLiteral("external"))
        parts.prepend(removablePrefix + volume);
    return parts;
}

// Reads the percent-decoded id after /tree/ as volume:path. "primary:Pictures/Trips" gives
// Pictures, Trips; "abc:Music" gives SD card or USB abc, Music; an id without a colon is a path on
// primary; a uri without /tree/ goes under "Picked folder".
QStringList BackupEngine::treeBase(const QString& uri) {
    static const QRegularExpression tree(QStringLiteral("/tree/([^/]+)"));
    const QRegularExpressionMatch match = tree.match(uri);
    if (!match.hasMatch()) return {QStringLiteral("Picked folder")};
    const QString id = QUrl::fromPercentEncoding(match.captured(1).toUtf8());
    const qsizetype colon = id.indexOf(QLatin1Char(':'));
    const QString volume = colon < 0 ? QStringLiteral("primary") : id.left(colon);
    const QString rest = colon < 0 ? id : id.mid(colon + 1);
    QStringList parts = rest.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (volume != QStringLiteral("primary")) parts.prepend(removablePrefix + volume);
    return parts;
}

// Walks the path down from the device folder, ensuring each level once per run: ids are cached by
// the joined path, e.g. /DCIM then /DCIM/Camera, so later items in the same folder make no
// requests. An empty path answers the device folder itself.
QCoro::Task<QString> BackupEngine::folderFor(QStringList path) {
    QString parent = m_deviceFolder;
    QString key;
    for (const QString& name : path) {
        key += QLatin1Char('/') + name;
        const auto cached = m_folders.constFind(key);
        if (cached != m_folders.cend()) {
            parent = *cached;
            continue;
        }
        const Node folder = co_await m_api->ensureFolder(parent, name);
        parent = folder.id();
        m_folders.insert(key, parent);
    }
    co_return parent;
}

// dup marks content the cloud already holds; uploads pass false and leave nodeId empty until
// _finished fills it.
LedgerEntry BackupEngine::_entry(const Planned& planned, const QString& hash, bool dup,
                                 std::optional<QString> nodeId, bool verified) {
    LedgerEntry entry;
    entry.size = planned.item.size();
    entry.modified = planned.item.modified().value_or(0);
    entry.sha256 = hash;
    entry.nodeId = std::move(nodeId);
    entry.verified = verified;
    entry.name = nameOf(planned.item);
    entry.path = planned.path.join(QLatin1Char('/'));
    entry.mime = planned.item.mime();
    entry.taken = planned.item.taken();
    entry.duplicate = dup;
    return entry;
}

// Answers the lock's path when this run created it, null when another run holds a fresh one; other
// creation failures and a partial write throw.
QCoro::Task<std::optional<QString>> BackupEngine::_lock() {
    const QString path = lockPath();
    // A few rounds: a lock released or moved aside by another run meanwhile is tried again.
    for (int round = 0; round < 3; ++round) {
        QFile file;
        QString why;
        const CreateOutcome made = createExclusively(file, path, &why);
        if (made == CreateOutcome::Created) {
            // The lock holds its time and a fresh id, so two runs write different texts and run's
            // comparison tells them apart.
            const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_time.nowMs());
            const QByteArray text =
                now.toString(Qt::ISODate).toUtf8() + "\n" + UploadJob::_newId().toLatin1();
            const bool whole = file.write(text) == text.size() && file.flush();
            file.close();
            if (!whole) {
                QFile::remove(path);
                throw FileError(QStringLiteral("Could not start the backup: %1 could not be written.")
                                    .arg(QDir::toNativeSeparators(path)));
            }
            co_return path;
        }
        if (made != CreateOutcome::NameTaken)
            throw FileError(QStringLiteral("Could not start the backup: %1").arg(why));
        const QFileInfo info(path);
        // The holder removed it between the create and this check: the next round tries to create
        // again.
        if (!info.exists()) continue;
        // Younger than lockMaxAgeMs means a running backup holds it.
        if (m_time.nowMs() - info.lastModified().toMSecsSinceEpoch() < lockMaxAgeMs) co_return std::nullopt;

        // A stale lock is moved out of the way; of the runs that saw it, only one can move it.
        const QString aside = path + QStringLiteral(".stale-") + UploadJob::_newId();
        // Another run moved it first; the next round starts over.
        if (!renameAtomically(path, aside)) continue;
        const QFileInfo moved(aside);
        // The moved file is checked again, since between the age check and the rename another run
        // may have put a fresh lock in its place.
        if (m_time.nowMs() - moved.lastModified().toMSecsSinceEpoch() < lockMaxAgeMs) {
            // Another run had already replaced the stale lock with its own: it goes back.
            if (moveWithoutReplacing(aside, path) != MoveOutcome::Moved) QFile::remove(aside);
            co_return std::nullopt;
        }
        // The stale lock is deleted and the next round creates this run's own.
        QFile::remove(aside);
    }
    // Three rounds of contention end as if the lock were held.
    co_return std::nullopt;
}

// Writes one summary into BackupStatus: with a queue, finished jobs are removed first and left
// counts what remains. lastSuccess moves only when the result has no message, so a run that waited
// or stopped keeps the previous success time.
QCoro::Task<BackupResult> BackupEngine::_finish(BackupResult result, const Ledger* ledger,
                                                UploadQueue* queue) {
    if (queue) {
        co_await queue->removeFinished();
        result.left = int(queue->jobs().size());
    }
    BackupStatus status = co_await BackupStatus::load(m_preferences);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_time.nowMs());
    // Local time as year-month-day hour:minute, each field after the year zero-padded to two
    // digits.
    const QString when = QStringLiteral("%1-%2-%3 %4:%5")
                             .arg(now.date().year())
                             .arg(two(now.date().month()), two(now.date().day()), two(now.time().hour()),
                                  two(now.time().minute()));
    status.lastRun = when;
    status.message = result.text();
    status.uploaded = result.copied;
    status.duplicates = result.placed;
    status.failed = result.failed;
    status.left = result.left;
    // At most maxErrors errors are kept; the rest are dropped.
    status.errors = result.errors.mid(0, BackupStatus::maxErrors);
    if (!result.message) status.lastSuccess = when;
    if (ledger) status.verified = ledger->verifiedCount();
    co_await status.save(m_preferences);
    // m_result is replaced so the engine's result matches what was saved.
    m_result = result;
    co_return result;
}

} // namespace cobaltine
