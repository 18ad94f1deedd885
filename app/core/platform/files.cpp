/*
 * Saves, creates and renames files so that an existing file is never torn or silently replaced,
 * with one implementation per platform behind the same functions. writeFileAtomically runs
 * writeAndSync, replace and syncFolder in that order. The temporary file must be on disk before it
 * takes the name, and the folder is synced after the rename so the new name survives a crash. Once
 * the temporary file exists, a failed write or rename removes it before fail throws FileError.
 * createExclusively and moveWithoutReplacing return outcomes instead of throwing, with the
 * system's reason in why.
 */
#include "platform/files.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#else
#include <io.h>
#include <windows.h>
#endif

namespace cobaltine {

namespace {

[[noreturn]] void fail(const QString& path, const QString& why) {
    throw FileError(QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why));
}

#ifdef Q_OS_UNIX

// A full quota reads like a full disk: both give "No space left on the disk". Other codes take the
// C library's text.
QString systemError(int code) {
    if (code == ENOSPC || code == EDQUOT) return QStringLiteral("No space left on the disk");
    return QString::fromLocal8Bit(strerror(code));
}

// Every step's result counts: a full disk often shows only at fsync or close.
void writeAndSync(const QString& tmp, const QString& path, const QByteArray& data) {
    const QByteArray name = QFile::encodeName(tmp);
    // O_TRUNC empties a temporary file left over from an earlier failed save. The 0666 mode is
    // narrowed by the process umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(path, systemError(errno));
    const char* next = data.constData();
    qsizetype left = data.size();
    int error = 0;
    // A short write advances past the bytes already written and loops for the rest. EINTR retries
    // without advancing, and any other error stops the loop. For example, 10 000 bytes taken 4096
    // at a time need three calls.
    while (left > 0 && !error) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        next += written;
        left -= written;
    }
    // fsync runs only when every byte was written, so the data is on disk before the rename makes
    // it the file.
    if (!error && ::fsync(fd) != 0) error = errno;
    // The descriptor is closed in every case. An EINTR from close is not counted, and close never
    // overrides an earlier error.
    if (::close(fd) != 0 && !error && errno != EINTR) error = errno;
    if (error) {
        ::unlink(name.constData());
        fail(path, systemError(error));
    }
}

void replace(const QString& tmp, const QString& path) {
    // POSIX rename replaces the target in one step, so readers see either the old file or the new
    // one. errno is saved before QFile::remove can change it.
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        QFile::remove(tmp);
        fail(path, systemError(error));
    }
}

// Syncing the folder makes the rename itself durable; without it, the rename might not survive a
// crash.
void syncFolder(const QString& folder, const QString& path) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(path, systemError(errno));
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot sync a folder; that is no failure of this write.
    if (error && error != EINVAL && error != EROFS) fail(path, systemError(error));
}

#else

void writeAndSync(const QString& tmp, const QString& path, const QByteArray& data) {
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(path, file.errorString());
    bool ok = file.write(data) == data.size() && file.flush();
    // FlushFileBuffers on the handle behind QFile plays the part fsync plays on Unix.
    if (ok && !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())))) ok = false;
    QString why = file.errorString();
    file.close();
    // Closing can still report an error. It replaces the reason only when every earlier step
    // succeeded.
    if (ok && file.error() != QFileDevice::NoError) {
        ok = false;
        why = file.errorString();
    }
    if (!ok) {
        QFile::remove(tmp);
        fail(path, why);
    }
}

void replace(const QString& tmp, const QString& path) {
    // MOVEFILE_REPLACE_EXISTING lets the move take the old file's name. MOVEFILE_WRITE_THROUGH
    // returns only once the move is on disk.
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(tmp.utf16()), reinterpret_cast<LPCWSTR>(path.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        QFile::remove(tmp);
        fail(path, QStringLiteral("the file could not be replaced"));
    }
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
void syncFolder(const QString&, const QString&) {}

#endif

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data) {
    const QString tmp = path + QStringLiteral(".tmp");
    writeAndSync(tmp, path, data);
    replace(tmp, path);
    syncFolder(QFileInfo(path).absolutePath(), path);
}

#ifdef Q_OS_UNIX

CreateOutcome createExclusively(QFile& file, const QString& path, QString* why) {
    // O_EXCL makes the existence check and the creation one step. From then on the descriptor
    // belongs to QFile, which closes it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        file.setFileName(path);
        // If QFile cannot take the descriptor, the file that was just created is removed, so the
        // name stays free.
        if (file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) return CreateOutcome::Created;
        ::close(fd);
        ::unlink(QFile::encodeName(path).constData());
        if (why) *why = file.errorString();
        return CreateOutcome::Failed;
    }
    const int error = errno;
    if (why) *why = systemError(error);
    // For example, ENOENT for "/missing/a.txt" gives FolderMissing, and EDQUOT gives DiskFull.
    switch (error) {
    case EEXIST:
        return CreateOutcome::NameTaken;
    case ENOENT:
    case ENOTDIR:
        return CreateOutcome::FolderMissing;
    case EACCES:
    case EPERM:
    case EROFS:
        return CreateOutcome::NotWritable;
    case ENOSPC:
    case EDQUOT:
        return CreateOutcome::DiskFull;
    default:
        return CreateOutcome::Failed;
    }
}

MoveOutcome moveWithoutReplacing(const QString& from, const QString& to, QString* why) {
    const QByteArray source = QFile::encodeName(from), target = QFile::encodeName(to);
    int error = 0;
#ifdef RENAME_NOREPLACE
    // RENAME_NOREPLACE has the kernel fail with EEXIST instead of replacing, in the same step as
    // the rename.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return MoveOutcome::Moved;
    error = errno;
#else
    error = EINVAL;
#endif
    // File systems without the flag: a hard link cannot replace either, then the old name goes.
    if (error == EINVAL || error == ENOSYS) {
        // link also fails with EEXIST when the target exists, so this path keeps the same
        // guarantee. The old name is unlinked only once the new one exists.
        if (::link(source.constData(), target.constData()) == 0) {
            ::unlink(source.constData());
            return MoveOutcome::Moved;
        }
        error = errno;
    }
    // why stays untouched for NameTaken; it is filled only for Failed.
    if (error == EEXIST) return MoveOutcome::NameTaken;
    if (why) *why = systemError(error);
    return MoveOutcome::Failed;
}

#else

CreateOutcome createExclusively(QFile& file, const QString& path, QString* why) {
    file.setFileName(path);
    // NewOnly fails when the file exists. The outcome is then worked out from what is found at the
    // path afterwards.
    if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return CreateOutcome::Created;
    if (why) *why = file.errorString();
    const QFileInfo info(path);
    // isSymLink catches a dangling link, which exists() reports as missing.
    if (info.exists() || info.isSymLink()) return CreateOutcome::NameTaken;
    if (!QFileInfo(info.absolutePath()).isDir()) return CreateOutcome::FolderMissing;
    if (file.error() == QFileDevice::PermissionsError) return CreateOutcome::NotWritable;
    return CreateOutcome::Failed;
}

MoveOutcome moveWithoutReplacing(const QString& from, const QString& to, QString* why) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (MoveFileExW(reinterpret_cast<LPCWSTR>(from.utf16()), reinterpret_cast<LPCWSTR>(to.utf16()),
                    MOVEFILE_WRITE_THROUGH))
        return MoveOutcome::Moved;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return MoveOutcome::NameTaken;
    if (why) *why = QStringLiteral("the file could not be renamed (error %1)").arg(error);
    return MoveOutcome::Failed;
}

#endif

QString keepAside(const QString& path) {
    // Names are tried in turn: "a.json.corrupt", then "a.json.corrupt-2", "-3" and so on, until
    // one is free.
    QString target = path + QStringLiteral(".corrupt");
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-%1").arg(n);
    // A copy is made only when renaming fails, and it leaves the original in place.
    if (QFile::rename(path, target) || QFile::copy(path, target)) return target;
    return {};
}

} // namespace cobaltine
