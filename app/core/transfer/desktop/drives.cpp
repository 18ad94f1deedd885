/*
 * DriveWatcher polls its VolumeSource every pollPeriod through the TimeSource once start() is
 * called, compares each poll's drive ids with the previous poll's, and when new ones appear stores
 * one of them as the offer and emits changed(). The import side works on the drive the user
 * accepts. driveImportRoots picks the top-level entries to copy. listDrive expands them on the
 * thread pool. importDrive then creates the dated destination folder chain and hands the files to
 * enqueue with duplicate skipping on.
 */
#include "transfer/desktop/drives.h"

#include "app_state.h"
#include "errors.h"
#include "transfer/desktop/local_items.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <QtConcurrent>
#include <algorithm>

namespace cobaltine {

DriveWatcher::DriveWatcher(std::shared_ptr<VolumeSource> source, TimeSource& time, QObject* parent)
    : QObject(parent), m_source(std::move(source)), m_time(time) {}

// Drives present at start go into m_known, so check() never sees them as new; the m_started guard
// keeps a second call from starting a second polling chain.
void DriveWatcher::start() {
    if (m_started) return;
    m_started = true;
    const QStringList present = m_source->present();
    m_known = QSet<QString>(present.begin(), present.end());
    schedule();
}

void DriveWatcher::schedule() {
    // Each shot runs check() and then re-arms itself, so polling goes on for the watcher's
    // lifetime without a repeating timer.
    m_time.singleShot(pollPeriod, this, [this] {
        check();
        schedule();
    });
}

void DriveWatcher::check() {
    const QStringList present = m_source->present();
    const QSet<QString> now(present.begin(), present.end());
    QStringList appeared;
    // Known {A, B} and present {B, C, D} gives appeared C and D; A's removal needs nothing beyond
    // the reset below.
    for (const QString& id : present)
        if (!m_known.contains(id)) appeared.append(id);
    // The banner of a drive pulled out stays until answered; the watcher just forgets it.
    if (m_offered && !now.contains(*m_offered)) m_offered.reset();
    m_known = now;
    // With nothing new, an earlier offer stays unless its drive left; a new arrival replaces any
    // earlier offer.
    if (appeared.isEmpty()) return;
    // Smallest by QString comparison: with "F:" and "E:" appearing together, "E:" is offered.
    m_offered = *std::min_element(appeared.begin(), appeared.end());
    emit changed();
}

// Emits changed() even when there was no offer.
void DriveWatcher::dismiss() {
    m_offered.reset();
    emit changed();
}

namespace {

QString notAvailable(const QString& root) {
    return QStringLiteral("%1 is not available.").arg(QDir::toNativeSeparators(root));
}

// The files to copy, or why the drive could not be read.
struct DriveListing {
    QList<LocalItem> items;
    QString error;
};

// Any Error thrown while listing becomes text, and importDrive turns it back into a FileError.
DriveListing listDrive(const QString& root) {
    DriveListing listing;
    try {
        listing.items = expandPaths(driveImportRoots(root));
    } catch (const Error& e) {
        listing.error = e.message();
        return listing;
    }
    // Pulled out while it was listed: what was found is not the drive's content.
    if (!QFileInfo(root).isDir()) listing.error = notAvailable(root);
    return listing;
}

} // namespace

QStringList driveImportRoots(const QString& root) {
    const QFileInfo info(root);
    if (!info.isDir() || !info.isReadable()) throw FileError(notAvailable(root));
    const QFileInfoList entries = QDir(root).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    QStringList paths;
    QString dcim, privateFolder;
    // Entries come sorted by name ignoring case, so the returned paths keep that order.
    for (const QFileInfo& entry : entries) {
        // A link could lead off the drive; only what is on it is copied.
        if (entry.isSymLink()) continue;
        const QString name = entry.fileName().toUpper();
        if (name == QLatin1String("DCIM"))
            dcim = entry.filePath();
        else if (name == QLatin1String("PRIVATE"))
            privateFolder = entry.filePath();
        // DCIM and PRIVATE were already appended above; that matters only without DCIM, when
        // PRIVATE is copied like any other entry.
        if (name == QLatin1String("SYSTEM VOLUME INFORMATION") || name == QLatin1String("$RECYCLE.BIN") ||
            name == QLatin1String("RECYCLER"))
            continue;
        paths.append(entry.filePath());
    }
    if (!dcim.isEmpty()) {
        // Top level DCIM, MISC, PRIVATE gives [DCIM, PRIVATE]; everything else on the card is left
        // out.
        QStringList camera = {dcim};
        if (!privateFolder.isEmpty()) camera.append(privateFolder);
        return camera;
    }
    return paths;
}

QStringList driveDestination(const QString& name, const QDate& date) {
    QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) host = QStringLiteral("This computer");
    // Month 3 and day 5 become "03" and "05", so the folder names sort by date.
    const QString day = QStringLiteral("%1-%2-%3")
                            .arg(date.year())
                            .arg(date.month(), 2, 10, QLatin1Char('0'))
                            .arg(date.day(), 2, 10, QLatin1Char('0'));
    return {QStringLiteral("Backups"), host, QStringLiteral("Drives"), name + QLatin1Char(' ') + day};
}

QCoro::Task<int> importDrive(ApiPtr api, UploadQueue& queue, QString root, QString name, QDate date) {
    // A card of many thousands of files is listed off the UI thread.
    QFuture<DriveListing> listing = QtConcurrent::run(listDrive, root);
    DriveListing listed = co_await listing;
    if (!listed.error.isEmpty()) throw FileError(listed.error);

    const QStringList names = driveDestination(name, date);
    Node top = co_await api->root();
    QString folderId = top.id();
    // Four ensureFolder calls, each below the previous id, starting at the cloud's root node.
    for (const QString& folder : names) {
        const Node made = co_await api->ensureFolder(folderId, folder);
        folderId = made.id();
    }
    const QString label = names.join(QStringLiteral(" › "));
    // Duplicate skipping is on: content the cloud already holds is not uploaded again.
    co_return co_await enqueue(api, queue, std::move(listed.items), folderId, label, true);
}

QCoro::Task<int> importDrive(AppState& state, QString root, QString name) {
    ApiPtr api = state.api();
    if (!api) throw ConnectError(QStringLiteral("No cloud is connected."));
    // The date is taken from the TimeSource in local time, not from the system clock.
    const QDate today = QDateTime::fromMSecsSinceEpoch(state.environment().time->nowMs()).date();
    co_return co_await importDrive(api, state.uploads(), std::move(root), std::move(name), today);
}

} // namespace cobaltine
