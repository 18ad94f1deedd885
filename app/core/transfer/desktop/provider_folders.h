// The local folders that other storage services' sync programs keep on this PC, found from the
// environment, fixed places and the Dropbox client's settings file, so they can be watched in one
// tap.
#pragma once

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <functional>
#include <optional>

namespace cobaltine {

struct ProviderFolder {
    QString label; // also the name of the cloud folder that receives the copies
    QString path;  // as found, not normalised
    bool operator==(const ProviderFolder&) const = default;
};

using DirectoryExists = std::function<bool(const QString& path)>;
// A small file's bytes; none when it cannot be read.
using ReadFile = std::function<std::optional<QByteArray>(const QString& path)>;

std::optional<QByteArray> readSmallFile(const QString& path);
// A directory-existence test in which a file-system error counts as absent.
bool directoryExists(const QString& path);

// The Windows table: OneDrive variables, Google Drive letters and home folders, the Dropbox
// settings files under APPDATA and LOCALAPPDATA, then the fixed home folders.
QList<ProviderFolder> windowsProviderFolders(const QProcessEnvironment& environment, DirectoryExists exists,
                                             ReadFile read = readSmallFile);
// The same services at their clients' usual places in the Linux home folder.
QList<ProviderFolder> linuxProviderFolders(const QProcessEnvironment& environment, DirectoryExists exists,
                                           ReadFile read = readSmallFile);

// The platform's table over the process environment.
QList<ProviderFolder> findProviderFolders(DirectoryExists exists = directoryExists);

} // namespace cobaltine
