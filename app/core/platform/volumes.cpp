/*
 * Holds the platform-neutral parts of drive detection: taking the label out of the Windows vol
 * command's text, and judging whether a Linux mount is a drive the user plugged in.
 */
#include "platform/volumes.h"

#include <QRegularExpression>

namespace cobaltine {

QString parseVolLabel(const QString& output) {
    // One line only: the dot stops at a line break (a "\r" before it is trimmed away).
    static const QRegularExpression volume(QStringLiteral("Volume in drive \\w is (.+)"));
    const QRegularExpressionMatch match = volume.match(output);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

namespace {

bool under(const QString& path, const QString& folder) {
    // The slash keeps "/media2" from counting as under "/media".
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

} // namespace

bool isPluggedInDrive(const Mount& mount) {
    static const QStringList pseudo = {QStringLiteral("tmpfs"),       QStringLiteral("devtmpfs"),
                                       QStringLiteral("proc"),        QStringLiteral("sysfs"),
                                       QStringLiteral("cgroup"),      QStringLiteral("cgroup2"),
                                       QStringLiteral("overlay"),     QStringLiteral("squashfs"),
                                       QStringLiteral("devpts"),      QStringLiteral("mqueue"),
                                       QStringLiteral("hugetlbfs"),   QStringLiteral("debugfs"),
                                       QStringLiteral("tracefs"),     QStringLiteral("securityfs"),
                                       QStringLiteral("pstore"),      QStringLiteral("autofs"),
                                       QStringLiteral("binfmt_misc"), QStringLiteral("fusectl"),
                                       QStringLiteral("configfs"),    QStringLiteral("bpf"),
                                       QStringLiteral("ramfs"),       QStringLiteral("nsfs"),
                                       QStringLiteral("efivarfs"),    QStringLiteral("rpc_pipefs"),
                                       QStringLiteral("fuse.portal"), QStringLiteral("fuse.gvfsd-fuse"),
                                       QStringLiteral("nfsd")};
    const QString& point = mount.mountPoint;
    // Empty points, the root and virtual or overlay types never count. Then system trees are
    // refused even on a removable disk, e.g. "/boot/efi"; /run/media lies under /run but is
    // spared, as the desktop mounts drives there.
    if (point.isEmpty() || point == QLatin1String("/") || pseudo.contains(mount.fsType)) return false;
    // The system's own trees, even when the computer runs from a removable disk.
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/boot", "/usr", "/var", "/etc", "/snap"})
        if (under(point, QLatin1String(system)) && !under(point, QStringLiteral("/run/media"))) return false;
    // Only mounts below /media and /run/media count, not those folders themselves; e.g.
    // "/run/media/user/STICK" is a drive.
    if (under(point, QStringLiteral("/media")) && point != QLatin1String("/media")) return true;
    if (under(point, QStringLiteral("/run/media")) && point != QLatin1String("/run/media")) return true;
    // Elsewhere, e.g. "/mnt/data", only the device's removable flag decides.
    return mount.removableDevice;
}

} // namespace cobaltine
