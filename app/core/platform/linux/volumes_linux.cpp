/*
 * Lists the mounted volumes that count as plugged-in drives on Linux. Each is identified by its
 * mount point, which is also its root and place. isPluggedInDrive first judges the mount alone,
 * and only a mount it rejects is checked again with the kernel's removable flag.
 */
#include "platform/volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

namespace cobaltine {

namespace {

// /sys/class/block/NAME/removable, read from the whole disk when NAME is one of its partitions.
bool removableDevice(const QByteArray& device) {
    // Only device nodes under /dev have a sysfs entry, so a device such as "tmpfs" gives false.
    if (!device.startsWith("/dev/")) return false;
    const QString name =
        QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath().section(QLatin1Char('/'), -1);
    if (name.isEmpty()) return false;
    QString node = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (node.isEmpty()) return false;
    // A partition such as sda1 has a "partition" file. Its parent sysfs node is the whole disk,
    // sda, which holds the removable flag.
    if (QFileInfo::exists(node + QStringLiteral("/partition"))) node = QFileInfo(node).path();
    QFile flag(node + QStringLiteral("/removable"));
    return flag.open(QIODevice::ReadOnly) && flag.readAll().trimmed() == "1";
}

class LinuxVolumes : public VolumeSource {
public:
    QStringList present() const override {
        QStringList points;
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
            // Volumes that are invalid or not ready are left out.
            if (!volume.isValid() || !volume.isReady()) continue;
            Mount mount{volume.rootPath(), QString::fromLatin1(volume.fileSystemType()), false};
            // The device is looked at only for mounts outside the desktop's folders.
            if (!isPluggedInDrive(mount)) {
                mount.removableDevice = removableDevice(volume.device());
                if (!isPluggedInDrive(mount)) continue;
            }
            points.append(mount.mountPoint);
        }
        // Sorting gives a stable order, and removeDuplicates drops a mount point listed twice.
        points.sort();
        points.removeDuplicates();
        return points;
    }

    QCoro::Task<QString> label(QString id) override {
        const QStorageInfo volume(id);
        // A label is given only when id is itself a mount root; a path inside a volume gives an
        // empty string.
        co_return volume.isValid() && volume.rootPath() == id ? volume.name().trimmed() : QString();
    }

    QString root(const QString& id) const override { return id; }
    QString place(const QString& id) const override { return id; }
    QString fallbackName(const QString& id) const override {
        // For example, "/media/user/USB/" gives "Drive USB", because empty sections are skipped.
        return QStringLiteral("Drive ") + id.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty);
    }
};

} // namespace

std::shared_ptr<VolumeSource> VolumeSource::platform() {
    return std::make_shared<LinuxVolumes>();
}

} // namespace cobaltine
