// Watched folders: PC folders copied one way into cloud folders and kept up to date while the
// program runs. Nothing is ever deleted on either side.
#pragma once

#include "api/api.h"
#include "platform/folder_watcher.h"
#include "platform/preferences.h"
#include "platform/support_dir.h"
#include "time_source.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

namespace cobaltine {

struct WatchedFolder {
    QString id;
    QString path;
    QString remoteId;
    QString remoteLabel;
    bool enabled = true;
    // Memory only; empty until the first pass touches the folder.
    QString status;
};

// What was copied of one file: size, modification time (ms), content hash, and the node the
// upload made (none when the file was found already present or unchanged).
struct WatchEntry {
    qint64 s = 0;
    qint64 m = 0;
    QString h;
    std::optional<QString> n;
    bool operator==(const WatchEntry&) const = default;
};

// Relative path ("/"-separated, case as on disk) to what was copied.
using WatchState = QHash<QString, WatchEntry>;

// The state file's content. Anything but a JSON object reads as empty; entries that are not
// objects with the expected types are left out.
WatchState parseWatchState(const QByteArray& json);
// The JSON object of the whole map, keys in the map's own order.
QByteArray watchStateJson(const WatchState& state);

struct FileChange {
    bool changed = false; // recorded before: copied once and changed since
    QString file;         // the local path
    QString rel;
};

// The sizes and modification times of a state, for a walk that asks once per file: a compact
// table that a pass over an unchanged folder reads instead of the state itself. A path is known by
// a 128-bit fingerprint of its text, so a lookup never reaches the state's scattered keys.
class WatchIndex {
public:
    struct Recorded {
        quint64 a = 0; // the fingerprint; 0 and 0 for an empty slot
        quint64 b = 0;
        qint64 s = 0;
        qint64 m = 0;
    };

    WatchIndex() = default;
    explicit WatchIndex(const WatchState& state);
    // What the state records for the relative path; none when it records nothing.
    const Recorded* find(QStringView rel) const;

private:
    std::vector<Recorded> m_slots;
    size_t m_mask = 0;
};

// Files below the folder that are new or differ in size or modification time from the state,
// sorted by relative path. Links are never followed and skipped names are left out at any depth.
// None for a folder that does not exist; FileError when the folder cannot be listed.
QList<FileChange> changedFiles(const QString& directory, const WatchIndex& index);
QList<FileChange> changedFiles(const QString& directory, const WatchState& state);

// Names that are never copied: shell and sync metadata, office lock files, temporary files.
bool skipLocalFile(const QString& name);

// The cloud folder names under "My files" that receive a copy of a PC path: "Backups", the host
// name, then the path's segments (a drive's colon dropped).
QStringList pcBackupPath(const QString& path, const QString& hostName = QString());

// The computer's name as the backups folder shows it.
QString pcHostName();

// Milliseconds since the epoch for a modification time in microseconds, rounded down.
qint64 floorMs(qint64 micros);

class WatchService : public QObject {
    Q_OBJECT
public:
    static constexpr milliseconds settleTime{5'000};
    static constexpr milliseconds period{600'000};
    // The state file is written after every this many files.
    static constexpr int saveEvery = 20;
    static const QString preferenceKey;
    static const QString upToDate;
    static const QString notAvailable;
    static const QString limitNote;
    static const QString pausedStatus;

    WatchService(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SupportDirectory> support,
                 TimeSource& time, FolderWatcherFactory watch = watchFolder, QObject* parent = nullptr);
    ~WatchService() override;

    const QList<WatchedFolder>& folders() const { return m_folders; }
    // The status line as shown: the folder's status, and a note when changes go unseen.
    QString statusLine(const WatchedFolder& folder) const;
    bool running() const { return m_api != nullptr && m_periodic != nullptr; }
    bool busy() const { return m_busy; }
    // Passes over all folders begun since creation, a repeated one included.
    int passes() const { return m_passes; }
    // State files written since creation.
    int stateWrites() const { return m_stateWrites; }

    void load();
    void add(const QString& path, const QString& remoteId, const QString& remoteLabel);
    void remove(const QString& id);
    void start(ApiPtr api);
    void stop();
    QCoro::Task<void> scanAll();
    QCoro::Task<void> scan(ApiPtr api, QString id);

    QString stateFile(const QString& id) const;

    static QString _newId(qint64 micros);

signals:
    void changed();
    // A pass over all folders ended, well or not.
    void passEnded();

private:
    void _save();
    void _subscribe(const WatchedFolder& folder);
    void _changeEvent(const QString& id);
    void _armPeriodic();
    WatchedFolder* _find(const QString& id);
    void _setStatus(const QString& id, const QString& text);
    QCoro::Task<void> _saveState(QString id, WatchState state);

    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<SupportDirectory> m_support;
    mutable QString m_supportPath;
    TimeSource& m_time;
    FolderWatcherFactory m_watch;
    QList<WatchedFolder> m_folders;
    std::map<QString, std::unique_ptr<FolderWatcher>> m_watchers;
    // Dropping a timer's context cancels it.
    std::map<QString, std::unique_ptr<QObject>> m_settle;
    std::unique_ptr<QObject> m_periodic;
    ApiPtr m_api;
    // The index of each state file as this process last read it, with the stamp of the file it
    // was read from: a pass over an unchanged folder reads no state file.
    struct KnownState {
        std::shared_ptr<const WatchIndex> index;
        QByteArray stamp;
    };
    std::map<QString, KnownState> m_known;
    bool m_busy = false;
    bool m_runAgain = false;
    int m_passes = 0;
    int m_stateWrites = 0;
    qint64 m_lastId = 0;
};

} // namespace cobaltine
