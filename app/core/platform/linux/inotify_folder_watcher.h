// The folder watcher on Linux: inotify watches folders one by one, so every folder below the
// watched one gets a watch of its own, and folders that appear later get theirs as they appear.
#pragma once

#include "platform/folder_watcher.h"

#include <QFutureWatcher>
#include <QHash>
#include <QMutex>

class QSocketNotifier;

namespace cobaltine {

class InotifyFolderWatcher : public FolderWatcher {
    Q_OBJECT
public:
    // maxWatches < 0: as many as the system allows; otherwise the system's limit is taken to be
    // reached after that many (for tests).
    explicit InotifyFolderWatcher(const QString& path, int maxWatches = -1);
    ~InotifyFolderWatcher() override;

    bool limited() const override;
    // Folders watched right now.
    int watches() const;
    // Resolves once the folders that existed at the start are all watched.
    QFuture<void> ready() const { return m_initial; }

private:
    void readEvents();
    // Watches the folder and, recursively, every folder below it; false once the limit is reached.
    bool addTree(const QByteArray& path);
    // Returns false when the limit is reached; throws nothing.
    bool addOne(const QByteArray& path, bool followLink);

    int m_fd = -1;
    int m_maxWatches;
    QSocketNotifier* m_notifier = nullptr;
    // The initial walk adds watches from the thread pool.
    mutable QMutex m_mutex;
    QHash<int, QByteArray> m_paths;
    bool m_limited = false;
    QFuture<void> m_initial;
    QFutureWatcher<void> m_initialWatcher;
};

} // namespace cobaltine
