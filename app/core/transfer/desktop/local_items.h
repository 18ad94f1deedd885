// Local files handed to the program from outside, the expansion of raw paths into them, and their
// enqueueing as uploads under recreated folders.
#pragma once

#include "api/api.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

namespace cobaltine {

class AppState;
class UploadQueue;

struct LocalItem {
    QString path;   // absolute path of the local file
    QString folder; // sub-folder below the destination, "/"-separated; empty for the destination itself
    bool deleteAfter = false; // a temporary copy from the device's share channel

    bool operator==(const LocalItem&) const = default;
};

// Files as they are; folders walked recursively (without following links), each file keeping
// the folder's name and its sub-folder below it. Paths that are neither are skipped. Blocks while
// it lists: see expandPathsInBackground.
QList<LocalItem> expandPaths(const QStringList& paths);

// The same on the thread pool, so that a folder of many thousands of files leaves the window
// responsive.
QCoro::Task<QList<LocalItem>> expandPathsInBackground(QStringList paths);

// Creates each distinct sub-folder once, builds one upload job per file that still exists, adds
// them to the queue in one step and starts the queue without waiting. Answers the number of jobs.
// A failure (a folder that cannot be created, a lost connection) ends it before anything is added.
QCoro::Task<int> enqueue(ApiPtr api, UploadQueue& queue, QList<LocalItem> items, QString parentId,
                         QString parentLabel, bool skipDuplicates = false);
// Into the application's main upload queue with its client.
QCoro::Task<int> enqueue(AppState& state, QList<LocalItem> items, QString parentId, QString parentLabel,
                         bool skipDuplicates = false);

} // namespace cobaltine
