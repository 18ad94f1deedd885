/*
 * Watches a folder tree with inotify by giving each folder its own watch, recorded in m_paths by
 * watch descriptor. The constructor watches the root at once and walks the folders below it from
 * the thread pool. readEvents runs on the owner's thread whenever the descriptor is readable: it
 * watches folders that appear and forgets watches the kernel drops. m_mutex guards m_paths and
 * m_limited, because both threads change them. Once m_limited turns true it never turns false, and
 * addOne adds nothing more.
 */
#include "platform/linux/inotify_folder_watcher.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QtConcurrent>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cobaltine {

namespace {

constexpr uint32_t eventMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                               IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

InotifyFolderWatcher::InotifyFolderWatcher(const QString& path, int maxWatches) : m_maxWatches(maxWatches) {
    const QString notAvailable = QStringLiteral("This folder is not available.");
    // The descriptor is non-blocking, so readEvents can drain every queued event and stop when
    // none is left instead of waiting.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) throw FileError(notAvailable);
    const QByteArray root = QFile::encodeName(QDir::cleanPath(path));
    // The watched folder itself may be a link the user chose; links below it are never followed.
    const int wd = ::inotify_add_watch(m_fd, root.constData(), eventMask);
    if (wd < 0) {
        const int error = errno;
        // ENOSPC means the watch limit is already used up: the watcher is still built but is
        // limited from the start. Any other error means the folder cannot be watched.
        if (error != ENOSPC) {
            ::close(m_fd);
            throw FileError(notAvailable);
        }
        m_limited = true;
    } else {
        m_paths.insert(wd, root);
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InotifyFolderWatcher::readEvents);
    // When the limit is hit during the initial walk, limitReached is emitted here, on the owner's
    // thread, once the walk ends.
    connect(&m_initialWatcher, &QFutureWatcher<void>::finished, this, [this] {
        if (limited()) emit limitReached();
    });
    if (m_limited) return;
    // A big tree takes a while to walk: the folders below are watched from the thread pool.
    m_initial = QtConcurrent::run([this, root] {
        DIR* dir = ::opendir(root.constData());
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            const QByteArray child = root + '/' + entry->d_name;
            // d_type is used when the file system fills it in. For DT_UNKNOWN, lstat decides;
            // lstat does not follow links, so linked folders are skipped.
            bool isDir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                isDir = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            if (isDir && !addTree(child)) break;
        }
        ::closedir(dir);
    });
    m_initialWatcher.setFuture(m_initial);
}

InotifyFolderWatcher::~InotifyFolderWatcher() {
    // The walk uses this object: it ends before the object does.
    m_initial.waitForFinished();
    if (m_fd >= 0) ::close(m_fd);
}

bool InotifyFolderWatcher::limited() const {
    QMutexLocker lock(&m_mutex);
    return m_limited;
}

int InotifyFolderWatcher::watches() const {
    QMutexLocker lock(&m_mutex);
    return int(m_paths.size());
}

bool InotifyFolderWatcher::addOne(const QByteArray& path, bool followLink) {
    QMutexLocker lock(&m_mutex);
    if (m_limited) return false;
    int wd = -1;
    // The test cap imitates the kernel's limit by setting ENOSPC, so both take the same path
    // below. For example, with maxWatches 3 and three folders watched, the fourth is refused and
    // the watcher becomes limited.
    if (m_maxWatches >= 0 && m_paths.size() >= m_maxWatches) {
        errno = ENOSPC;
    } else {
        // IN_DONT_FOLLOW keeps a link below the root from being watched as the folder it points
        // to. IN_ONLYDIR in eventMask refuses anything that is not a folder.
        wd = ::inotify_add_watch(m_fd, path.constData(), eventMask | (followLink ? 0 : IN_DONT_FOLLOW));
    }
    if (wd >= 0) {
        m_paths.insert(wd, path);
        return true;
    }
    // Any other failure means the path vanished or cannot be read, so true lets the walk go on.
    if (errno == ENOSPC) {
        m_limited = true;
        return false;
    }
    // Gone or unreadable by now: nothing to watch there.
    return true;
}

bool InotifyFolderWatcher::addTree(const QByteArray& path) {
    if (!addOne(path, false)) return false;
    DIR* dir = ::opendir(path.constData());
    if (!dir) return true;
    bool more = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        const QByteArray child = path + '/' + entry->d_name;
        bool isDir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isDir = ::lstat(child.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (isDir && !addTree(child)) {
            more = false;
            break;
        }
    }
    ::closedir(dir);
    return more;
}

void InotifyFolderWatcher::readEvents() {
    alignas(inotify_event) char buffer[16 * 1024];
    bool any = false;
    bool reachedLimit = false;
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // Each record is the fixed header followed by len bytes of name, so the next record
            // starts right after that.
            at += ssize_t(sizeof(inotify_event) + event->len);
            // IN_IGNORED follows the removal of a watch, for example when its folder was deleted,
            // so its path is forgotten.
            if (event->mask & IN_IGNORED) {
                QMutexLocker lock(&m_mutex);
                m_paths.remove(event->wd);
                continue;
            }
            any = true;
            // A folder that is created or moved in is walked at once, so folders made inside it
            // before its own watch existed also get watches.
            if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && event->len > 0) {
                QByteArray parent;
                {
                    QMutexLocker lock(&m_mutex);
                    parent = m_paths.value(event->wd);
                }
                // Reading the flag before addTree means only the call that turned the limit on
                // raises limitReached; later refusals stay silent.
                const bool wasLimited = limited();
                if (!parent.isEmpty() && !addTree(parent + '/' + event->name) && !wasLimited)
                    reachedLimit = true;
            }
        }
    }
    if (reachedLimit) emit limitReached();
    // changed is emitted once per call, however many events arrived.
    if (any) emit changed();
}

std::unique_ptr<FolderWatcher> watchFolder(const QString& path) {
    return std::make_unique<InotifyFolderWatcher>(path);
}

} // namespace cobaltine
