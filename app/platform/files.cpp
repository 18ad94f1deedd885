/*
 * Saves a whole file by writing a sibling temporary file, forcing it to disk and swapping it over
 * the target with the platform's replacing rename. On Unix the containing folder is then synced.
 * Every failure goes through one helper that throws FileError naming the target path.
 */
#include "platform/files.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace cobaltine {

namespace {

// Names the target path, in native separators, rather than the .tmp sibling.
[[noreturn]] void fail(const QString& path, const QString& why) {
    throw FileError(QStringLiteral("Could not save %1: %2").arg(QDir::toNativeSeparators(path), why));
}

// A rename only lasts once the folder holding the entry is synced, so the folder is opened
// read-only as a directory to get a descriptor for fsync. If it cannot be opened, the save still
// counts as done.
void syncFolder([[maybe_unused]] const QString& folder) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& data) {
    // The temporary sits beside the target, so the rename stays within one folder. Truncate drops
    // what an earlier interrupted save left behind.
    const QString tmp = path + QStringLiteral(".tmp");
    QFile file(tmp);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(path, file.errorString());
    // A short write counts as a failure, and the partial temporary is removed before throwing.
    if (file.write(data) != data.size() || !file.flush()) {
        const QString why = file.errorString();
        file.close();
        QFile::remove(tmp);
        fail(path, why);
    }
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
    // Closed before the rename, so the buffered data is in the file when it takes the target's
    // name.
    file.close();
    // QFile::rename refuses to replace; the platform rename replaces atomically.
#ifdef Q_OS_UNIX
    if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
        QFile::remove(tmp);
        fail(path, QString::fromLocal8Bit(strerror(errno)));
    }
#else
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(tmp.utf16()), reinterpret_cast<LPCWSTR>(path.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        QFile::remove(tmp);
        fail(path, QStringLiteral("the file could not be replaced"));
    }
#endif
    syncFolder(QFileInfo(path).absolutePath());
}

} // namespace cobaltine
