#include "downloads.h"

#include "errors.h"
#include "net/deadline.h"
#include "net/reply_wake.h"
#include "platform/files.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStorageInfo>

namespace cobaltine {

namespace {

const QString folderKey = QStringLiteral("download_folder");
const QString partSuffix = QStringLiteral(".part");

// How often a claimed name may be lost to another writer before the download gives up.
constexpr int claimAttempts = 100;

bool taken(const QString& path) {
    const QFileInfo info(path);
    // A dangling link is taken too: writing through it would land elsewhere.
    return info.exists() || info.isSymLink();
}

bool isReserved(const QString& stem) {
    static const QStringList plain = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL")};
    if (plain.contains(stem)) return true;
    if (stem.size() != 4) return false;
    const QChar digit = stem.at(3);
    return (stem.startsWith(QStringLiteral("COM")) || stem.startsWith(QStringLiteral("LPT"))) &&
           digit >= QLatin1Char('1') && digit <= QLatin1Char('9');
}

void dropTrailingDotsAndSpaces(QString& name) {
    qsizetype end = name.size();
    while (end > 0 && (name.at(end - 1) == QLatin1Char('.') || name.at(end - 1) == QLatin1Char(' ')))
        --end;
    name.truncate(end);
}

// Cuts to at most `length` code units without leaving half of a surrogate pair.
void cutAt(QString& name, qsizetype length) {
    if (name.size() <= length) return;
    if (length > 0 && name.at(length - 1).isHighSurrogate()) --length;
    name.truncate(length);
}

// Blanks at either end and dots or spaces at the end go, until none is left: dropping one kind
// can bare the other.
void tidy(QString& name) {
    for (;;) {
        const qsizetype before = name.size();
        name = name.trimmed();
        dropTrailingDotsAndSpaces(name);
        if (name.size() == before) return;
    }
}

// At most 200 characters, and where names are bytes, at most 200 of them: room is left for
// " (n)" and ".part".
void fit(QString& name) {
    cutAt(name, 200);
#ifndef Q_OS_WIN
    while (QFile::encodeName(name).size() > 200)
        cutAt(name, name.size() - 1);
#endif
}

QString displayed(const QString& folder) {
    return QDir::toNativeSeparators(folder);
}

QString writeFailure(const QString& folder, const QFile& file) {
    const QStorageInfo volume(folder);
    if (volume.isValid() && volume.bytesAvailable() <= 0)
        return QStringLiteral("The disk of %1 is full.").arg(displayed(folder));
    return QStringLiteral("The file could not be written in %1 (%2).")
        .arg(displayed(folder), file.errorString());
}

// Creates target + ".part" exclusively, moving on to the next free name when another download or
// program takes a candidate first. Answers the target path; the file is left open.
QString claim(const QString& folder, const QString& fileName, QFile& part) {
    for (int attempt = 0; attempt < claimAttempts; ++attempt) {
        const QString target = uniquePath(folder, fileName);
        QString why;
        switch (createExclusively(part, target + partSuffix, &why)) {
        case CreateOutcome::Created:
            return target;
        case CreateOutcome::NameTaken:
            continue;
        case CreateOutcome::FolderMissing:
            throw FileError(QStringLiteral("The download folder %1 is not there any more. Choose another "
                                           "one with \"Change folder…\".")
                                .arg(displayed(folder)));
        case CreateOutcome::NotWritable:
            throw FileError(
                QStringLiteral("The download folder %1 cannot be written to.").arg(displayed(folder)));
        case CreateOutcome::DiskFull:
            throw FileError(QStringLiteral("The disk of %1 is full.").arg(displayed(folder)));
        case CreateOutcome::Failed:
            throw FileError(
                QStringLiteral("The file could not be created in %1 (%2).").arg(displayed(folder), why));
        }
    }
    throw FileError(
        QStringLiteral("No free name for %1 could be found in %2.").arg(fileName, displayed(folder)));
}

// Moves the finished ".part" file to the target, or to the next free name when a file took the
// target meanwhile; an existing file is never replaced. Answers the final path.
QString settle(const QString& folder, const QString& fileName, const QString& partPath, QString target) {
    for (int attempt = 0; attempt < claimAttempts; ++attempt) {
        QString why;
        switch (moveWithoutReplacing(partPath, target, &why)) {
        case MoveOutcome::Moved:
            return target;
        case MoveOutcome::NameTaken:
            target = uniquePath(folder, fileName);
            continue;
        case MoveOutcome::Failed:
            throw FileError(QStringLiteral("The finished file could not be renamed in %1 (%2).")
                                .arg(displayed(folder), why));
        }
    }
    throw FileError(
        QStringLiteral("No free name for %1 could be found in %2.").arg(fileName, displayed(folder)));
}

} // namespace

QString safeFileName(const QString& name) {
    QString safe = name;
    for (QChar& c : safe) {
        const char16_t u = c.unicode();
        // Control characters (C0, DEL and C1) are invisible in a name, and Windows refuses C0.
        if (c.category() == QChar::Other_Control || u == u'<' || u == u'>' || u == u':' || u == u'"' ||
            u == u'/' || u == u'\\' || u == u'|' || u == u'?' || u == u'*')
            c = QLatin1Char('_');
    }
    tidy(safe);
    fit(safe);
    // The cut may leave blanks, dots or spaces at the end: Windows drops those, and the saved name
    // would differ.
    tidy(safe);
    if (safe.isEmpty()) return QStringLiteral("download");
    const qsizetype dot = safe.indexOf(QLatin1Char('.'));
    if (isReserved((dot < 0 ? safe : safe.left(dot)).toUpper())) {
        safe.prepend(QLatin1Char('_'));
        fit(safe);
        tidy(safe);
    }
    return safe;
}

QString uniquePath(const QString& folder, const QString& fileName) {
    const QDir dir(folder);
    const auto path = [&](const QString& name) { return QDir::toNativeSeparators(dir.filePath(name)); };
    QString candidate = path(fileName);
    if (!taken(candidate) && !taken(candidate + partSuffix)) return candidate;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot >= 1 ? fileName.left(dot) : fileName;
    const QString extension = dot >= 1 ? fileName.mid(dot) : QString();
    for (int n = 2;; ++n) {
        candidate = path(stem + QStringLiteral(" (%1)").arg(n) + extension);
        if (!taken(candidate) && !taken(candidate + partSuffix)) return candidate;
    }
}

Downloads::Downloads(std::shared_ptr<PreferenceStore> preferences, TimeSource& time, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)), m_time(time) {}

int Downloads::active() const {
    return int(std::count_if(m_list.begin(), m_list.end(), [](const DownloadPtr& d) { return d->active(); }));
}

std::optional<QString> Downloads::savedFolder() const {
    const std::optional<QString> saved = m_preferences->getString(folderKey);
    if (!saved || saved->isEmpty()) return std::nullopt;
    return saved;
}

QCoro::Task<std::optional<QString>> Downloads::folder() {
    co_return savedFolder();
}

QCoro::Task<std::optional<QString>> Downloads::chooseFolder() {
    std::optional<QString> start = savedFolder();
    if (!start) {
        const QString system = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        if (!system.isEmpty()) start = system;
    }
    if (!m_chooser) co_return std::optional<QString>();
    const QString startIn = start.value_or(QString());
    const std::optional<QString> chosen = co_await m_chooser(startIn);
    if (!chosen || chosen->isEmpty()) co_return std::optional<QString>();
    m_preferences->setString(folderKey, *chosen);
    emit changed();
    co_return chosen;
}

QCoro::Task<DownloadPtr> Downloads::start(ApiPtr api, Node node) {
    std::optional<QString> folder = savedFolder();
    if (!folder) folder = co_await chooseFolder();
    if (!folder) co_return DownloadPtr();

    auto download = std::make_shared<Download>();
    download->name = node.name();
    m_list.prepend(download);
    emit changed();

    QFile part;
    QString partPath; // set once this download created it
    try {
        ReplyPtr reply = co_await api->download(node);
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            download->total = length.toLongLong();
        else if (node.size() >= 1)
            download->total = node.size();

        const QString fileName = safeFileName(node.name());
        const QString target = claim(*folder, fileName, part);
        partPath = target + partSuffix;
        qint64 noted = m_time.nowMs();
        ReplyWake wake(reply.get());
        bool failedWrite = false;
        for (;;) {
            const QByteArray block = reply->read(writeBlock);
            if (!block.isEmpty()) {
                if (part.write(block) != block.size()) {
                    failedWrite = true;
                    break;
                }
                download->received += block.size();
                const qint64 now = m_time.nowMs();
                if (now - noted > progressInterval.count()) {
                    noted = now;
                    emit changed();
                }
                continue;
            }
            if (reply->isFinished()) break;
            co_await wake.next();
        }
        if (failedWrite) {
            const QString why = writeFailure(*folder, part);
            reply->abort();
            throw FileError(why);
        }
        throwIfNetworkFailure(reply.get(), false);
        if (length.isValid() && download->received != length.toLongLong())
            throw NetworkError(QStringLiteral("The cloud's answer broke off."));
        if (!part.flush()) throw FileError(writeFailure(*folder, part));
        part.close();
        if (part.error() != QFileDevice::NoError) throw FileError(writeFailure(*folder, part));
        download->path = settle(*folder, fileName, partPath, target);
    } catch (const Error& error) {
        download->error = error.message();
    } catch (const std::exception& error) {
        download->error = QString::fromUtf8(error.what());
    }
    if (download->error && !partPath.isEmpty()) {
        // Only the ".part" this download created; a failure to remove it changes nothing more.
        part.close();
        QFile::remove(partPath);
    }
    emit changed();
    co_return download;
}

void Downloads::clearFinished() {
    m_list.removeIf([](const DownloadPtr& d) { return !d->active(); });
    emit changed();
}

} // namespace cobaltine
