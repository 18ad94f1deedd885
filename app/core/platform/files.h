// Local file helpers shared by every store of whole files.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace cobaltine {

// Writes path + ".tmp", flushes and syncs it, renames it over path and syncs the folder, so a
// crash leaves the old or the new file, never a torn one. Throws FileError on failure, with the
// system's reason ("No space left on the disk" for a full one).
void writeFileAtomically(const QString& path, const QByteArray& data);

// Moves a file that could not be read out of the way, to path + ".corrupt" (or ".corrupt-2", ...
// when that exists), so the next save cannot overwrite it. Returns the new path, or empty when
// the file could be neither renamed nor copied.
QString keepAside(const QString& path);

// Creates a file that did not exist (O_EXCL: no other writer can have created it too) and opens
// it for writing in `file`. On failure, why it failed.
enum class CreateOutcome { Created, NameTaken, FolderMissing, NotWritable, DiskFull, Failed };
CreateOutcome createExclusively(QFile& file, const QString& path, QString* why = nullptr);

// Renames a file unless the new name is taken: an existing file there is never replaced, not even
// one that appears while the rename runs.
enum class MoveOutcome { Moved, NameTaken, Failed };
MoveOutcome moveWithoutReplacing(const QString& from, const QString& to, QString* why = nullptr);

} // namespace cobaltine
