// The folder watcher on Windows: one ReadDirectoryChangesW with its recursive flag covers the
// whole tree. A thread of its own waits for the changes and hands them to the owner's thread.
#include "platform/folder_watcher.h"

#include "errors.h"

#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <windows.h>

namespace cobaltine {

namespace {

// Owns a folder handle, a stop event and a worker thread; the thread turns each completed change
// notification into changed() on the watcher's own thread, without saying what changed.
class WindowsFolderWatcher : public FolderWatcher {
public:
    explicit WindowsFolderWatcher(const QString& path) {
        const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
        // Backup semantics let CreateFileW open a folder; overlapped mode lets the wait also watch
        // the stop event; the share flags let others keep renaming and deleting inside it.
        m_dir = ::CreateFileW(native.c_str(), FILE_LIST_DIRECTORY,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
        if (m_dir == INVALID_HANDLE_VALUE) throw FileError(QStringLiteral("This folder is not available."));
        // Manual reset, so once set it stays signalled for the loop's wait.
        m_stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        QPointer<WindowsFolderWatcher> self(this);
        m_thread = QThread::create([this, self] { run(self); });
        m_thread->start();
    }

    // Stop is signalled and the thread joined before the handles close, as the thread uses the
    // folder handle until it returns.
    ~WindowsFolderWatcher() override {
        ::SetEvent(m_stop);
        m_thread->wait();
        delete m_thread;
        ::CloseHandle(m_stop);
        ::CloseHandle(m_dir);
    }

    bool limited() const override { return false; }

private:
    void run(QPointer<WindowsFolderWatcher> self) {
        // ReadDirectoryChangesW needs a DWORD-aligned buffer; its contents are never parsed here.
        alignas(DWORD) char buffer[64 * 1024];
        OVERLAPPED overlapped{};
        overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const DWORD filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                             FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE |
                             FILE_NOTIFY_CHANGE_CREATION;
        for (;;) {
            ::ResetEvent(overlapped.hEvent);
            // TRUE watches the whole tree below the folder, not only its direct entries.
            if (!::ReadDirectoryChangesW(m_dir, buffer, sizeof buffer, TRUE, filter, nullptr, &overlapped,
                                         nullptr))
                break; // errors of the subscription are ignored: the periodic pass remains
            const HANDLE waits[2] = {overlapped.hEvent, m_stop};
            const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            // The stop event or a failed wait ends the loop.
            if (which != WAIT_OBJECT_0) {
                ::CancelIoEx(m_dir, &overlapped);
                // Waiting for the cancelled read to end means the system no longer writes into
                // this frame's buffer and OVERLAPPED after return.
                DWORD ignored = 0;
                ::GetOverlappedResult(m_dir, &overlapped, &ignored, TRUE);
                break;
            }
            DWORD bytes = 0;
            // A completed read is queued to the watcher's thread, where the signal is emitted.
            if (!::GetOverlappedResult(m_dir, &overlapped, &bytes, FALSE)) break;
            // Zero bytes: the buffer overflowed; something changed all the same.
            QMetaObject::invokeMethod(
                this,
                [self] {
                    // The pointer is cleared when the watcher is deleted, so a late queued
                    // notification is dropped.
                    if (self) emit self->changed();
                },
                Qt::QueuedConnection);
        }
        ::CloseHandle(overlapped.hEvent);
    }

    HANDLE m_dir = INVALID_HANDLE_VALUE;
    HANDLE m_stop = nullptr;
    QThread* m_thread = nullptr;
};

} // namespace

std::unique_ptr<FolderWatcher> watchFolder(const QString& path) {
    return std::make_unique<WindowsFolderWatcher>(path);
}

} // namespace cobaltine
