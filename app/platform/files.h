// Local file helpers shared by every store of whole files.
#pragma once

#include <QByteArray>
#include <QString>

namespace cobaltine {

// Writes path + ".tmp", flushes and syncs it, renames it over path and syncs the folder, so a
// crash leaves the old or the new file, never a torn one. Throws FileError on failure.
void writeFileAtomically(const QString& path, const QByteArray& data);

} // namespace cobaltine
