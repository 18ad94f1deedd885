// Downloads: cloud files saved into the one download folder the user chose, under safe and unique
// names, with an in-memory list of this run's downloads and their progress.
#pragma once

#include "api/api.h"
#include "platform/preferences.h"
#include "time_source.h"

#include <QCoroTask>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace cobaltine {

// One file being or having been downloaded. Active while neither path nor error is set.
struct Download {
    QString name; // the node's name in the cloud, not the local file name
    qint64 received = 0;
    std::optional<qint64> total;
    std::optional<QString> path;  // set on success only
    std::optional<QString> error; // set on failure only

    bool active() const { return !path && !error; }
};

using DownloadPtr = std::shared_ptr<Download>;

class Downloads : public QObject {
    Q_OBJECT
public:
    static constexpr milliseconds progressInterval{200};
    // Bytes taken from the network per write to the file.
    static constexpr qint64 writeBlock = 1 << 20;
    // Asks the user for a folder, starting in the one given (which may be empty); none when the
    // user cancels. The UI installs the system's folder dialog.
    using FolderChooser = std::function<QCoro::Task<std::optional<QString>>(QString startIn)>;

    Downloads(std::shared_ptr<PreferenceStore> preferences, TimeSource& time = TimeSource::system(),
              QObject* parent = nullptr);

    void setFolderChooser(FolderChooser chooser) { m_chooser = std::move(chooser); }

    // Newest first.
    const QList<DownloadPtr>& list() const { return m_list; }
    int active() const;

    // The saved folder, read from the preference store each time.
    std::optional<QString> savedFolder() const;
    QCoro::Task<std::optional<QString>> folder();
    // Asks the user, saves the choice and answers it; none (and no change) when cancelled.
    QCoro::Task<std::optional<QString>> chooseFolder();
    // Downloads the file node into the folder (asking for one when none is saved). Null when no
    // folder is known and the user declined to choose one; otherwise the record, saved or failed.
    QCoro::Task<DownloadPtr> start(ApiPtr api, Node node);
    void clearFinished();

signals:
    void changed();

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    TimeSource& m_time;
    FolderChooser m_chooser;
    QList<DownloadPtr> m_list;
};

// The local form of a cloud name: no characters Windows refuses, no reserved device name, no
// trailing dots or spaces, at most 200 characters, never empty.
QString safeFileName(const QString& name);

// The first of "name.ext", "name (2).ext", "name (3).ext", ... in the folder for which neither the
// file nor the file plus ".part" exists.
QString uniquePath(const QString& folder, const QString& fileName);

} // namespace cobaltine
