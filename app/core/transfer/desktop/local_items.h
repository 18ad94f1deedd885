// Local files handed to the program from outside, and the expansion of raw paths into them.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace cobaltine {

struct LocalItem {
    QString path;   // absolute path of the local file
    QString folder; // sub-folder below the destination, "/"-separated; empty for the destination itself
    bool deleteAfter = false; // a temporary copy from the device's share channel

    bool operator==(const LocalItem&) const = default;
};

// Files as they are; folders walked recursively (without following links), each file keeping
// the folder's name and its sub-folder below it. Paths that are neither are skipped.
QList<LocalItem> expandPaths(const QStringList& paths);

} // namespace cobaltine
