// The drives plugged into this computer, behind one interface: drive letters D to Z on Windows,
// the removable volumes the desktop mounts on Linux. The drive watcher polls it.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace cobaltine {

class VolumeSource {
public:
    virtual ~VolumeSource() = default;

    // The ids of the drives present now, sorted: letters on Windows, mount points on Linux. Cheap
    // and synchronous; a drive that cannot be tested counts as absent.
    virtual QStringList present() const = 0;
    // The volume's label, or empty when it has none or it cannot be read.
    virtual QCoro::Task<QString> label(QString id) = 0;
    // Where the drive's files start: "E:\" or the mount point.
    virtual QString root(const QString& id) const = 0;
    // How a message names the drive's place: "E:" or the mount point.
    virtual QString place(const QString& id) const = 0;
    // The name for a drive without a label: "Drive E", or "Drive " + the mount point's last segment.
    virtual QString fallbackName(const QString& id) const = 0;

    // This platform's drives.
    static std::shared_ptr<VolumeSource> platform();
};

// The label in the output of "cmd /c vol X:", or empty: no label, or output in another language.
QString parseVolLabel(const QString& output);

// One mounted file system as the Linux source judges it.
struct Mount {
    QString mountPoint;
    QString fsType;
    bool removableDevice = false; // its block device says it is removable
};

// Whether a mount is a plugged-in drive: a real file system mounted by the desktop (under /media
// or /run/media) or on a removable device, never the system's own mounts.
bool isPluggedInDrive(const Mount& mount);

} // namespace cobaltine
