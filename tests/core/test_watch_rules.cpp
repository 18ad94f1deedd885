// The watched folders' rules that need no server: skipped names, the backup path of a PC folder,
// the state file's reading, the local listing against the state, the folder watcher, and the
// Send to entry and the other services' sync folders on both platforms.
#include "platform/linux/inotify_folder_watcher.h"
#include "run_sync.h"
#include "transfer/desktop/provider_folders.h"
#include "transfer/desktop/send_to.h"
#include "transfer/desktop/watch_service.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>
#include <sys/stat.h>
#include <utime.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Makes the parent folders first; a failing QVERIFY or QCOMPARE returns from this helper only, and
// its caller goes on.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// lstat reads the entry itself and never a link's target; the time goes through floorMs as
// microseconds, so 1 999 µs gives 1 ms.
qint64 mtimeMs(const QString& path) {
    struct stat st;
    ::lstat(QFile::encodeName(path).constData(), &st);
    return floorMs(qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000);
}

// Relative paths of the changes in the listing's order, for a single comparison.
QStringList rels(const QList<FileChange>& changes) {
    QStringList out;
    for (const FileChange& c : changes)
        out << c.rel;
    return out;
}

// Starts from an empty environment rather than the process's, so only the given variables exist.
QProcessEnvironment environment(std::initializer_list<std::pair<const char*, const char*>> values) {
    QProcessEnvironment env;
    for (const auto& [key, value] : values)
        env.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return env;
}

} // namespace

class WatchRulesTest : public QObject {
    Q_OBJECT

private slots:
    void skippedNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("skipped");
        QTest::newRow("shell settings") << "Desktop.INI" << true;
        QTest::newRow("thumbnails") << "Thumbs.db" << true;
        QTest::newRow("mac folder settings") << ".DS_Store" << true;
        // A "~$" prefix is skipped, while "tilde without dollar" below is kept.
        QTest::newRow("office lock") << "~$Budget.xlsx" << true;
        QTest::newRow("temporary, any case") << "Report.TMP" << true;
        QTest::newRow("partial download") << "movie.mkv.part" << true;
        QTest::newRow("sync marker") << ".dropbox" << true;
        QTest::newRow("sync cache folder") << ".dropbox.cache" << true;
        // Skipped only with the trailing carriage return; plain "Icon" stays.
        QTest::newRow("mac icon") << "Icon\r" << true;
        QTest::newRow("shortcut") << "Notes.LNK" << true;
        QTest::newRow("tmp inside the name") << "tmp.notes.txt" << false;
        QTest::newRow("icon without return") << "Icon" << false;
        QTest::newRow("tilde without dollar") << "~notes.txt" << false;
        QTest::newRow("ordinary") << "Photo.jpg" << false;
        // A name that is not ASCII still matches the case-insensitive ending.
        QTest::newRow("not ASCII") << QString::fromUtf8("Café.TMP") << true;
        QTest::newRow("not ASCII, kept") << QString::fromUtf8("Ünïcode.txt") << false;
    }
    void skippedNames() {
        QFETCH(QString, name);
        QFETCH(bool, skipped);
        QCOMPARE(skipLocalFile(name), skipped);
        // The walk reads names from the disk its own way; it must agree, in a folder and below.
        QTemporaryDir dir;
        // Three places: the name as a file at the top, as a folder holding below.txt, and as a
        // file in a subfolder; a skipped folder name drops everything beneath it.
        write(dir.filePath(name), "x");
        write(dir.filePath(QStringLiteral("folder/") + name + QStringLiteral("/below.txt")), "x");
        write(dir.filePath(QStringLiteral("sub/") + name), "x");
        // So the count is either 0 or all 3.
        QCOMPARE(changedFiles(dir.path(), WatchState()).size(), skipped ? 0 : 3);
    }

    void backupPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("names");
        // The drive letter loses its colon and becomes a folder name, and every result starts with
        // Backups and the given name.
        QTest::newRow("drive") << R"(D:\Photos\2024)" << QStringList{"Backups", "pc", "D", "Photos", "2024"};
        // Both kinds of separator split the path, and the empty pieces from doubled or trailing
        // separators are dropped.
        QTest::newRow("mixed and doubled separators")
            << R"(C:\Users\\Ann/Documents\)"
            << QStringList{"Backups", "pc", "C", "Users", "Ann", "Documents"};
        QTest::newRow("unix") << "/home/ann/Pictures"
                              << QStringList{"Backups", "pc", "home", "ann", "Pictures"};
        // Of "a::" only the last colon is removed.
        QTest::newRow("only the last colon goes")
            << "/data/a::" << QStringList{"Backups", "pc", "data", "a:"};
        // An empty path leaves just the prefix.
        QTest::newRow("empty") << "" << QStringList{"Backups", "pc"};
    }
    void backupPath() {
        QFETCH(QString, path);
        QFETCH(QStringList, names);
        QCOMPARE(pcBackupPath(path, QStringLiteral("pc")), names);
    }

    void stateFileReadsWholeOrEmpty() {
        WatchState state;
        // Quotes, a backslash and a tab in the key test the escaping in both directions.
        state.insert(QStringLiteral("a/\"quoted\" \\ name\t.txt"),
                     {12, 1'700'000'000'123, "ab", QStringLiteral("n1")});
        // Zero, a negative time and a missing node must all survive the round trip.
        state.insert(QStringLiteral("Ünï/b.txt"), {0, -1, "cd", std::nullopt});
        const QByteArray json = watchStateJson(state);
        QCOMPARE(parseWatchState(json), state);
        // Plain names take the quick reader: it must read the same.
        WatchState plain;
        plain.insert(QStringLiteral("Fotos für Oma/IMG 1.jpg"),
                     {9'007'199'254'740'993, -5, "ef", QStringLiteral("n")});
        // An empty hash and zeros must round-trip as well.
        plain.insert(QStringLiteral("x"), {0, 0, "", std::nullopt});
        QCOMPARE(parseWatchState(watchStateJson(plain)), plain);
        QVERIFY(parseWatchState(watchStateJson(plain) + " ").size() ==
                2); // other spacing: the general reader
        // A torn write or garbage reads as an empty state, never as a part of one.
        QVERIFY(parseWatchState(json.left(json.size() / 2)).isEmpty());
        // A JSON array instead of an object.
        QVERIFY(parseWatchState("[1,2]").isEmpty());
        // Three zero bytes.
        QVERIFY(parseWatchState(QByteArray("\0\0\0", 3)).isEmpty());
        // Entries of the wrong shape are left out; the others stay.
        const WatchState mixed =
            parseWatchState("{\"x\":{\"s\":\"1\",\"m\":2,\"h\":\"a\"},\"y\":{\"s\":1,\"m\":2,\"h\":\"b\"}}");
        QCOMPARE(mixed.keys(), QStringList{"y"});
    }

    void roundsModificationTimesDown() {
        // floorMs divides by 1000 rounding toward minus infinity: −1 gives −1 and −1 001 gives −2,
        // not −1.
        QCOMPARE(floorMs(1'999), 1);
        QCOMPARE(floorMs(-1), -1);
        QCOMPARE(floorMs(-1'000), -1);
        QCOMPARE(floorMs(-1'001), -2);
    }

    void listingComparesWithTheState() {
        QTemporaryDir dir;
        const auto at = [&](const char* rel) { return dir.filePath(QString::fromUtf8(rel)); };
        write(at("b.txt"), "b");
        write(at("A/z.txt"), "z");
        write(at("A/same.txt"), "same");
        write(at("A/grown.txt"), "grown");
        // Inside a folder whose name is skipped, so x.txt is left out.
        write(at("deep/er/.dropbox.cache/x.txt"), "x");
        // The same holds for a folder starting with "~$".
        write(at("deep/~$owner/y.txt"), "y");
        write(at("deep/er/Report.TMP"), "t");
        write(at("deep/er/kept.txt"), "k");
        // A real folder, which is listed; the link to it below is not.
        write(at("outside/secret.txt"), "s");
        // Links are never followed: one to the folder's parent would walk the disk.
        QVERIFY(QFile::link(QFileInfo(dir.path()).absolutePath(), at("A/up")));
        // If this link were followed, secret.txt would be listed twice; it appears once.
        QVERIFY(QFile::link(at("outside"), at("deep/elsewhere")));
        // A link to a file is not listed either.
        QVERIFY(QFile::link(at("b.txt"), at("b-link.txt")));
        // A named pipe is neither file nor folder and is left out.
        QCOMPARE(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);

        WatchState state;
        // Size and time match the disk, so same.txt is not listed.
        state.insert(QStringLiteral("A/same.txt"), {4, mtimeMs(at("A/same.txt")), "h", std::nullopt});
        // A size of 4 against the five bytes on disk lists grown.txt as changed.
        state.insert(QStringLiteral("A/grown.txt"), {4, mtimeMs(at("A/grown.txt")), "h", std::nullopt});
        // One millisecond older in the state than on disk, so b.txt counts as changed though its
        // size is the same.
        state.insert(QStringLiteral("b.txt"), {1, mtimeMs(at("b.txt")) - 1, "h", std::nullopt});

        const QList<FileChange> changes = changedFiles(dir.path(), state);
        // Sorted by code unit: upper case before lower case.
        QCOMPARE(rels(changes),
                 (QStringList{"A/grown.txt", "A/z.txt", "b.txt", "deep/er/kept.txt", "outside/secret.txt"}));
        QCOMPARE(changes[0].changed, true);
        // z.txt is not in the state, so it is listed as new, with changed false.
        QCOMPARE(changes[1].changed, false);
        QCOMPARE(changes[2].changed, true);
        // file holds the absolute path, next to rel's relative one.
        QCOMPARE(changes[3].file, at("deep/er/kept.txt"));

        // A missing folder lists nothing rather than failing.
        QVERIFY(changedFiles(at("missing"), state).isEmpty());
    }

    void watcherSeesChangesAtAnyDepth() {
        QTemporaryDir dir;
        write(dir.filePath("a/b/c/file.txt"), "1");
        InotifyFolderWatcher watcher(dir.path());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.ready().isFinished(), 10000);
        // The root, a, a/b and a/b/c make four watched folders.
        QCOMPARE(watcher.watches(), 4);
        QSignalSpy changed(&watcher, &FolderWatcher::changed);
        write(dir.filePath("a/b/c/file.txt"), "22");
        QVERIFY(changed.wait(10000));
        // A folder made later is watched too.
        QVERIFY(QDir().mkpath(dir.filePath("a/new/inner")));
        // a/new and a/new/inner add two more.
        QTRY_COMPARE_WITH_TIMEOUT(watcher.watches(), 6, 10000);
        changed.clear();
        write(dir.filePath("a/new/inner/f.txt"), "x");
        QVERIFY(changed.wait(10000));
        QVERIFY(!watcher.limited());

        // A missing folder throws when the watcher is made.
        QVERIFY_THROWS_EXCEPTION(FileError, InotifyFolderWatcher(dir.filePath("missing")));
    }

    void watcherAtTheSystemLimitKeepsWhatItHas() {
        QTemporaryDir dir;
        // The root, five f folders and five g folders make 11 folders in all.
        for (int i = 0; i < 5; ++i)
            QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("f%1/g").arg(i))));
        // The second argument caps the watches at 3, far below the 11 folders.
        InotifyFolderWatcher watcher(dir.path(), 3);
        QSignalSpy reached(&watcher, &FolderWatcher::limitReached);
        QVERIFY(reached.wait(10000));
        QVERIFY(watcher.limited());
        // It keeps the three watches it made and adds no more.
        QCOMPARE(watcher.watches(), 3);
        // The root is still watched.
        QSignalSpy changed(&watcher, &FolderWatcher::changed);
        write(dir.filePath("top.txt"), "t");
        QVERIFY(changed.wait(10000));
    }

    void windowsShortcutScript() {
        // APPDATA followed by Microsoft\Windows\SendTo and the shortcut's name.
        QCOMPARE(sendToShortcutPath(environment({{"APPDATA", R"(C:\Users\Ann\AppData\Roaming)"}})),
                 QStringLiteral(R"(C:\Users\Ann\AppData\Roaming\Microsoft\Windows\SendTo\Cobaltine.lnk)"));
        // A missing or empty APPDATA yields no path at all.
        QCOMPARE(sendToShortcutPath(QProcessEnvironment()), QString());
        QCOMPARE(sendToShortcutPath(environment({{"APPDATA", ""}})), QString());

        // The link path holds an ASCII apostrophe; the program path holds U+2019, U+2018, U+201A
        // and U+201B.
        const QString script =
            sendToScript(QStringLiteral(R"(C:\Users\O'Brien\SendTo\Cobaltine.lnk)"),
                         QStringLiteral("C:\\Users\\O\u2019Brien \u2018x\u201a\u201b\\Cobaltine.exe"));
        // Each of those characters is written twice in the output, while plain backslashes stay
        // single.
        QCOMPARE(
            script,
            QStringLiteral(
                "$s = (New-Object -ComObject WScript.Shell).CreateShortcut('C:\\Users\\O''Brien\\SendTo\\"
                "Cobaltine.lnk'); $s.TargetPath = 'C:\\Users\\O\u2019\u2019Brien \u2018\u2018x\u201a\u201a"
                "\u201b\u201b\\Cobaltine.exe'; $s.Description = 'Copy to your Cobaltine cloud'; "
                "$s.Save()"));
        // Inside the quoted values every quote character comes in pairs: nothing ends a string early.
        QCOMPARE(powerShellQuoted(QStringLiteral("\u201cnot a single quote\u201d")),
                 QStringLiteral("\u201cnot a single quote\u201d"));
        // The whole script goes as one argument after -Command.
        QCOMPARE(sendToArguments(script), (QStringList{"-NoProfile", "-NonInteractive", "-Command", script}));
    }

    void desktopSendToEntries() {
        QTemporaryDir home;
        // The program path holds a space, a dollar sign and double quotes, to test both quoting
        // styles.
        DesktopSendTo sendTo(home.filePath("data"), QStringLiteral("/opt/my apps/co$t \"x\"/Cobaltine"));
        QVERIFY(!sendTo.has());
        QVERIFY(runSync(sendTo.add()));
        QVERIFY(sendTo.has());
        for (const QString& file : sendTo.files())
            QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));
        // In the Exec line the path is double-quoted, $ and " get a backslash that is itself
        // written doubled, and %F follows for the chosen files.
        QCOMPARE(sendTo.execLine(), QStringLiteral(R"("/opt/my apps/co\\$t \\"x\\"/Cobaltine" %F)"));
        QFile entry(sendTo.files()[0]);
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("\nExec=" + sendTo.execLine().toUtf8() + "\n"));
        // The second file is a script and must be executable.
        QVERIFY(QFileInfo(sendTo.files()[1]).isExecutable());
        QFile script(sendTo.files()[1]);
        QVERIFY(script.open(QIODevice::ReadOnly));
        // The script single-quotes the path, where $ and " need no escape, and passes every
        // argument on with "$@".
        QVERIFY(script.readAll().contains("exec '/opt/my apps/co$t \"x\"/Cobaltine' \"$@\""));

        // Removing takes exactly those files away and leaves the rest of the data folder.
        write(home.filePath("data/applications/other.desktop"), "keep");
        runSync(sendTo.remove());
        QVERIFY(!sendTo.has());
        for (const QString& file : sendTo.files())
            QVERIFY(!QFileInfo::exists(file));
        QVERIFY(QFileInfo::exists(home.filePath("data/applications/other.desktop")));

        // A data folder that cannot be made: no entry, and add says so.
        write(home.filePath("blocked"), "a file where a folder should be");
        DesktopSendTo blocked(home.filePath("blocked"), QStringLiteral("/usr/bin/true"));
        QVERIFY(!runSync(blocked.add()));
        QVERIFY(!blocked.has());
    }

    void windowsProviderTable() {
        // The folders that exist for this test; every other path is absent.
        const QSet<QString> folders{R"(C:\Users\Ann\OneDrive)",
                                    R"(C:\Users\Ann\OneDrive - Work)",
                                    R"(G:\My Drive)",
                                    R"(C:\Users\Ann\Google Drive)",
                                    R"(D:\Dropbox)",
                                    R"(D:\Dropbox (Firm))",
                                    R"(C:\Users\Ann\Dropbox)",
                                    R"(C:\Users\Ann\iCloudDrive)",
                                    R"(C:\Users\Ann\Pictures\iCloud Photos\Photos)"};
        const auto exists = [&](const QString& path) { return folders.contains(path); };
        const auto read = [](const QString& path) -> std::optional<QByteArray> {
            // The Roaming info.json cannot be read as JSON and is ignored.
            if (path == R"(C:\Users\Ann\AppData\Roaming\Dropbox\info.json)") return QByteArray("not json");
            // The Local copy names a personal and a business folder.
            if (path == R"(C:\Users\Ann\AppData\Local\Dropbox\info.json)")
                return QByteArray("{\"personal\": {\"path\": \"d:/dropbox\"}, "
                                  "\"business\": {\"path\": \"D:\\\\Dropbox (Firm)\"}}");
            return std::nullopt;
        };
        // OneDrive repeats the consumer folder with other case and separators; d:/dropbox exists
        // only through the lambda's extra check.
        const QList<ProviderFolder> found = windowsProviderFolders(
            environment({{"USERPROFILE", R"(C:\Users\Ann)"},
                         {"OneDriveConsumer", R"(C:\Users\Ann\OneDrive)"},
                         {"OneDriveCommercial", R"(C:\Users\Ann\OneDrive - Work)"},
                         {"OneDrive", R"(c:/users/ann/onedrive)"},
                         {"APPDATA", R"(C:\Users\Ann\AppData\Roaming)"},
                         {"LOCALAPPDATA", R"(C:\Users\Ann\AppData\Local)"}}),
            [&](const QString& p) { return exists(p) || p == "d:/dropbox"; }, read);
        // D:\Dropbox exists too but matches d:/dropbox once case and separators are ignored, so
        // only the info.json spelling is listed, and OneDrive appears once.
        QCOMPARE(found, (QList<ProviderFolder>{
                            {"OneDrive", R"(C:\Users\Ann\OneDrive)"},
                            {"OneDrive (work or school)", R"(C:\Users\Ann\OneDrive - Work)"},
                            {"Google Drive", R"(G:\My Drive)"},
                            {"Google Drive", R"(C:\Users\Ann\Google Drive)"},
                            {"Dropbox", "d:/dropbox"},
                            {"Dropbox (business)", R"(D:\Dropbox (Firm))"},
                            {"Dropbox", R"(C:\Users\Ann\Dropbox)"},
                            {"iCloud Drive", R"(C:\Users\Ann\iCloudDrive)"},
                            {"iCloud Photos", R"(C:\Users\Ann\Pictures\iCloud Photos\Photos)"},
                        }));

        // Without USERPROFILE the home candidates hang off the drive's root and usually vanish.
        QStringList asked;
        // Here the read function is left out.
        windowsProviderFolders(QProcessEnvironment(), [&](const QString& p) {
            asked << p;
            return false;
        });
        // Without USERPROFILE the Dropbox candidate becomes \Dropbox.
        QVERIFY(asked.contains(R"(\Dropbox)"));
        // All 28 candidates are still asked about when none of them exists.
        QCOMPARE(asked.size(), 23 + 5);
    }

    void linuxProviderFolders() {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath("OneDrive")));
        QVERIFY(QDir().mkpath(home.filePath("Dropbox")));
        QVERIFY(QDir().mkpath(home.filePath("Work Box")));
        const QByteArray info = "{\"personal\": {\"path\": \"" + home.filePath("Dropbox").toUtf8() +
                                "\"}, \"business\": {\"path\": \"" + home.filePath("Work Box").toUtf8() +
                                "\"}}";
        // info.json names Dropbox as the personal folder and Work Box as the business one.
        write(home.filePath(".dropbox/info.json"), info);
        const QList<ProviderFolder> found = cobaltine::linuxProviderFolders(
            environment({{"HOME", qPrintable(home.path())}}), directoryExists);
        // Dropbox, found both in the home folder and in info.json, is listed once.
        QCOMPARE(found, (QList<ProviderFolder>{{"OneDrive", home.filePath("OneDrive")},
                                               {"Dropbox", home.filePath("Dropbox")},
                                               {"Dropbox (business)", home.filePath("Work Box")}}));
        // Without HOME nothing is found.
        QVERIFY(cobaltine::linuxProviderFolders(QProcessEnvironment(), directoryExists).isEmpty());
    }
};

QTEST_GUILESS_MAIN(WatchRulesTest)
#include "test_watch_rules.moc"
