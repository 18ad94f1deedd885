// The drive watcher over a source the test changes between polls, which entries of a drive are
// copied, and the platform sources' pure parts: the "vol" label and which mounts are drives.
#include "errors.h"
#include "fake_time.h"
#include "platform/volumes.h"
#include "transfer/desktop/drives.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

class FakeVolumes : public VolumeSource {
public:
    QStringList drives;
    QStringList present() const override { return drives; }
    QCoro::Task<QString> label(QString) override { co_return QString(); }
    QString root(const QString& id) const override { return id + QStringLiteral(":\\"); }
    QString place(const QString& id) const override { return id + QLatin1Char(':'); }
    QString fallbackName(const QString& id) const override { return QStringLiteral("Drive ") + id; }
};

} // namespace

class DrivesTest : public QObject {
    Q_OBJECT

private slots:
    // Drive "E" is present when the watcher starts. Later polls never offer it. They offer only
    // drives that appear after the start, one drive at a time. Each change to the offer emits
    // changed exactly once.
    void onlyDrivesPluggedInLaterAreOffered() {
        FakeTimeSource time;
        auto volumes = std::make_shared<FakeVolumes>();
        volumes->drives = {QStringLiteral("E")};
        DriveWatcher watcher(volumes, time);
        QSignalSpy changed(&watcher, &DriveWatcher::changed);
        watcher.start();
        watcher.start(); // a second start neither resets what is known nor adds a poll
        // The fake time counts pending waits. One pending wait means the second start scheduled no
        // extra poll.
        QCOMPARE(time.waiting(), 1);

        // Present at start: never offered.
        time.advance(DriveWatcher::pollPeriod);
        // Only "E" is present, and it was known at start, so nothing is offered and nothing is
        // emitted.
        QVERIFY(!watcher.offered());
        QCOMPARE(changed.size(), 0);

        // Two in one tick: only the alphabetically first; the other is known from then on.
        volumes->drives = {QStringLiteral("E"), QStringLiteral("K"), QStringLiteral("G")};
        // The list holds "K" before "G", yet "G" is offered. So the pick is by name order, not by
        // the order present() returns. "K" is now known too.
        time.advance(DriveWatcher::pollPeriod);
        QCOMPARE(watcher.offered(), std::optional<QString>(QStringLiteral("G")));
        QCOMPARE(changed.size(), 1);
        // A further poll with the same drives changes nothing. "K" counts as known, not new, so it
        // is not offered after "G".
        time.advance(DriveWatcher::pollPeriod);
        QCOMPARE(watcher.offered(), std::optional<QString>(QStringLiteral("G")));
        QCOMPARE(changed.size(), 1);

        // "Not now".
        watcher.dismiss();
        // Dismissing clears the offer and emits changed, so the count goes from 1 to 2.
        QVERIFY(!watcher.offered());
        QCOMPARE(changed.size(), 2);

        // A drive pulled out and plugged in again is new again.
        volumes->drives = {QStringLiteral("E"), QStringLiteral("K")};
        // "G" is removed while nothing is offered, so no signal is emitted and the count stays at
        // 2.
        time.advance(DriveWatcher::pollPeriod);
        QCOMPARE(changed.size(), 2);
        volumes->drives = {QStringLiteral("E"), QStringLiteral("G"), QStringLiteral("K")};
        // "G" was forgotten when it was removed, so its return counts as new and it is offered
        // again. "K" is still known and is skipped.
        time.advance(DriveWatcher::pollPeriod);
        QCOMPARE(watcher.offered(), std::optional<QString>(QStringLiteral("G")));
        QCOMPARE(changed.size(), 3);
        // The last delay asked of the fake time is one poll period. Each tick schedules the next
        // poll at the same pace.
        QCOMPARE(time.requested().last(), DriveWatcher::pollPeriod);
    }

    // "F" appears after start and is offered. It is then removed before any answer. The offer
    // clears, but changed is not emitted.
    void anOfferedDriveThatIsPulledOutIsForgottenQuietly() {
        FakeTimeSource time;
        auto volumes = std::make_shared<FakeVolumes>();
        DriveWatcher watcher(volumes, time);
        watcher.start();
        volumes->drives = {QStringLiteral("F")};
        time.advance(DriveWatcher::pollPeriod);
        // The spy is made only after "F" is offered, so it counts just what the removal emits.
        QSignalSpy changed(&watcher, &DriveWatcher::changed);
        volumes->drives.clear();
        time.advance(DriveWatcher::pollPeriod);
        // The watcher forgets it without a notification, so the banner stays until answered.
        QVERIFY(!watcher.offered());
        QCOMPARE(changed.size(), 0);
    }

    // Each entry ending in "/" becomes a folder and the others become empty files. A row lists the
    // entries of the drive that driveImportRoots must return.
    void importRoots_data() {
        QTest::addColumn<QStringList>("entries"); // folders end in "/"
        QTest::addColumn<QStringList>("chosen");
        // When DCIM is present, only DCIM and PRIVATE are taken, in that order. MISC and loose
        // files such as readme.txt are left out.
        QTest::newRow("camera card") << QStringList{"DCIM/", "PRIVATE/", "MISC/", "readme.txt"}
                                     << QStringList{"DCIM", "PRIVATE"};
        QTest::newRow("camera card, any case, no PRIVATE")
            << QStringList{"Dcim/", "misc/"} << QStringList{"Dcim"};
        // The three system folders are dropped even when their case differs. Hidden entries, plain
        // files and other folders are kept.
        QTest::newRow("stick with system folders in any case")
            << QStringList{"system volume information/",
                           "$Recycle.Bin/",
                           "RECYCLER/",
                           "Photos/",
                           "notes.txt",
                           ".hidden"}
            << QStringList{".hidden", "notes.txt", "Photos"};
        // DCIM counts even as a file. Its presence alone turns the camera rule on, so folder "x"
        // is left out.
        QTest::newRow("a file named DCIM is a camera card too")
            << QStringList{"dcim", "x/"} << QStringList{"dcim"};
        QTest::newRow("empty drive") << QStringList{} << QStringList{};
    }
    // The test builds the entries in a temporary directory and turns each chosen name into its
    // full path under it. It then compares with what driveImportRoots lists.
    void importRoots() {
        QFETCH(QStringList, entries);
        QFETCH(QStringList, chosen);
        QTemporaryDir drive;
        for (const QString& entry : entries) {
            if (entry.endsWith('/')) {
                // Each folder gets a subfolder "inner", so no folder entry on the drive is empty.
                QVERIFY(QDir(drive.path()).mkpath(entry + QStringLiteral("inner")));
            } else {
                // Opening for writing creates the file with no content. The file closes when the
                // QFile goes out of scope.
                QFile file(drive.filePath(entry));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        QStringList expected;
        for (const QString& name : chosen)
            expected.append(drive.filePath(name));
        QStringList roots = driveImportRoots(drive.path());
        // Beyond a camera card's two, the order is the listing's.
        if (chosen.size() > 2) {
            roots.sort();
            expected.sort();
        }
        QCOMPARE(roots, expected);
    }

    // Only the real folder is returned, not the link. Listing a path that does not exist throws
    // FileError instead of returning an empty list.
    void importRootsLeaveLinksAndMissingDrivesOut() {
        QTemporaryDir drive, elsewhere;
        QVERIFY(QDir(drive.path()).mkdir(QStringLiteral("Photos")));
        // A link on the drive leads off it: nothing behind it is copied.
        QVERIFY(QFile::link(elsewhere.path(), drive.filePath(QStringLiteral("outside"))));
        QCOMPARE(driveImportRoots(drive.path()), QStringList{drive.filePath(QStringLiteral("Photos"))});

        // The path lies inside the temporary directory but is never created. It acts as a drive
        // that was pulled out.
        const QString gone = drive.filePath(QStringLiteral("pulled out"));
        try {
            driveImportRoots(gone);
            QFAIL("a missing drive was listed");
        } catch (const FileError& e) {
            // The message carries the path in native separators, so on Windows it shows
            // backslashes. The fixed tail follows it.
            QCOMPARE(e.message(), QDir::toNativeSeparators(gone) + QStringLiteral(" is not available."));
        }
    }

    // driveDestination returns four path parts. The second part is only checked to be non-empty.
    // The last part is the label, a space, and the date as four-digit year, two-digit month and
    // two-digit day joined by hyphens.
    void destinationIsDatedBelowTheHost() {
        const QStringList names = driveDestination(QStringLiteral("BACKUP 2"), QDate(2025, 3, 7));
        QCOMPARE(names.size(), 4);
        QCOMPARE(names[0], QStringLiteral("Backups"));
        QVERIFY(!names[1].isEmpty());
        QCOMPARE(names[2], QStringLiteral("Drives"));
        QCOMPARE(names[3], QStringLiteral("BACKUP 2 2025-03-07"));
    }

    // parseVolLabel takes text printed by the "vol" command. The label must keep its inner blank
    // but lose the trailing ones. Text saying there is no label, text in another language, and
    // empty text must each give an empty string.
    void volLabel_data() {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("label");
        QTest::newRow("label with inner blanks")
            << QStringLiteral(
                   "\r\n Volume in drive E is BACKUP 2  \r\n Volume Serial Number is 1A2B-3C4D\r\n")
            << QStringLiteral("BACKUP 2");
        QTest::newRow("no label")
            << QStringLiteral(" Volume in drive E has no label.\r\n Volume Serial Number is 1A2B-3C4D\r\n")
            << QString();
        QTest::newRow("another language")
            << QStringLiteral(" Datenträger in Laufwerk E: ist KAMERA\r\n Volumeseriennummer: 1A2B-3C4D\r\n")
            << QString();
        QTest::newRow("empty output") << QString() << QString();
    }
    void volLabel() {
        QFETCH(QString, output);
        QFETCH(QString, label);
        QCOMPARE(parseVolLabel(output), label);
    }

    // Each row gives a mount point, a file system type, the removable flag, and whether
    // isPluggedInDrive must call it a drive. Mounts below /media/ or /run/media/ count even when
    // not removable. Elsewhere only removable ones count. The root and /boot/efi never count, nor
    // tmpfs, nor /media itself.
    void mountsThatAreDrives_data() {
        QTest::addColumn<QString>("mountPoint");
        QTest::addColumn<QString>("fsType");
        QTest::addColumn<bool>("removable");
        QTest::addColumn<bool>("drive");
        QTest::newRow("desktop mount under /media") << "/media/ann/STICK"
                                                    << "vfat" << false << true;
        QTest::newRow("desktop mount under /run/media") << "/run/media/ann/CARD"
                                                        << "exfat" << false << true;
        QTest::newRow("removable device elsewhere") << "/mnt/usb"
                                                    << "ext4" << true << true;
        QTest::newRow("fixed disk elsewhere") << "/mnt/data"
                                              << "ext4" << false << false;
        QTest::newRow("root of a computer run from a stick") << "/"
                                                             << "ext4" << true << false;
        QTest::newRow("boot of a computer run from a stick") << "/boot/efi"
                                                             << "vfat" << true << false;
        QTest::newRow("/run") << "/run"
                              << "tmpfs" << false << false;
        QTest::newRow("/run/user") << "/run/user/1000"
                                   << "tmpfs" << true << false;
        QTest::newRow("/proc") << "/proc"
                               << "proc" << false << false;
        QTest::newRow("/sys") << "/sys"
                              << "sysfs" << false << false;
        QTest::newRow("/dev") << "/dev"
                              << "devtmpfs" << false << false;
        QTest::newRow("tmpfs under /media") << "/media/ram"
                                            << "tmpfs" << false << false;
        QTest::newRow("/media itself") << "/media"
                                       << "ext4" << false << false;
        // "/mediadata/x" shares the first six characters with "/media" but is not below it. This
        // row checks that the test is for a whole path segment.
        QTest::newRow("a name that merely starts like /media") << "/mediadata/x"
                                                               << "ext4" << false << false;
    }
    void mountsThatAreDrives() {
        QFETCH(QString, mountPoint);
        QFETCH(QString, fsType);
        QFETCH(bool, removable);
        QFETCH(bool, drive);
        // The braces build the mount from the three columns in this order: mount point, file
        // system type, removable.
        QCOMPARE(isPluggedInDrive({mountPoint, fsType, removable}), drive);
    }

#if !defined(Q_OS_WIN)
    // This test runs against the real platform source on this machine. No drive it reports may be
    // a tmpfs mount, the root, or one of the system paths or a path below them.
    void thisMachinesSystemMountsAreNoDrives() {
        const auto source = VolumeSource::platform();
        const QStringList drives = source->present();
        QStringList tmpfs;
        for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
            if (volume.fileSystemType() == "tmpfs") tmpfs.append(volume.rootPath());
        // The check holds whenever any volume is mounted at all. The tmpfs list may be empty.
        QVERIFY(!tmpfs.isEmpty() || QStorageInfo::mountedVolumes().size() > 0);
        for (const QString& drive : drives) {
            QVERIFY2(!tmpfs.contains(drive), qPrintable(drive));
            QVERIFY2(drive != QLatin1String("/"), "the root");
            // A drive fails if it equals a system path or lies below one. Paths under /run/media/
            // are exempt, since desktop mounts live there.
            for (const char* system : {"/proc", "/sys", "/dev", "/run"})
                QVERIFY2(!(drive == QLatin1String(system) ||
                           (drive.startsWith(QLatin1String(system) + QLatin1Char('/')) &&
                            !drive.startsWith(QLatin1String("/run/media/")))),
                         qPrintable(drive));
        }
        // A mount point names the drive when it has no label.
        QCOMPARE(source->fallbackName(QStringLiteral("/media/ann/disk")), QStringLiteral("Drive disk"));
        // On these platforms a drive's id is its mount point, so its root is the id unchanged.
        QCOMPARE(source->root(QStringLiteral("/media/ann/disk")), QStringLiteral("/media/ann/disk"));
    }
#endif
};

QTEST_GUILESS_MAIN(DrivesTest)
#include "test_drives.moc"
