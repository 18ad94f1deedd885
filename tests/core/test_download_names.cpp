// The local naming rules of downloads: safe names and unique paths, and that no cloud name can
// lead out of the download folder.
#include "downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;

class DownloadNamesTest : public QObject {
    Q_OBJECT

private slots:
    // Rows cover characters replaced by underscores, Windows device names that gain a leading
    // underscore, the fallback name download and the cut to 200 characters.
    void safeFileName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("safe");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("refused characters") << "a:b?.txt"
                                            << "a_b_.txt";
        QTest::newRow("every refused character") << "a<b>c\"d|e*f\\g/h"
                                                 << "a_b_c_d_e_f_g_h";
        // Tab and other characters below 0x20 each become one underscore.
        QTest::newRow("control characters") << QStringLiteral("tab\there\x01\x1f") << "tab_here__";
        QTest::newRow("DEL and C1 controls") << QStringLiteral("a\x7f"
                                                               "b\u0085"
                                                               "c\u009f.txt")
                                             << "a_b_c_.txt";
        QTest::newRow("reserved with extension") << "con.txt"
                                                 << "_con.txt";
        QTest::newRow("reserved, mixed case") << "Com1"
                                              << "_Com1";
        QTest::newRow("reserved before the first dot") << "AUX.tar.gz"
                                                       << "_AUX.tar.gz";
        QTest::newRow("lpt9 and nul") << "lpt9"
                                      << "_lpt9";
        // Only a digit from 1 to 9 makes a COM or LPT name reserved, so COM10 and COM0 pass
        // unchanged.
        QTest::newRow("not reserved: COM10") << "COM10.txt"
                                             << "COM10.txt";
        QTest::newRow("not reserved: COM0") << "COM0"
                                            << "COM0";
        QTest::newRow("only dots and spaces") << ". . ."
                                              << "download";
        QTest::newRow("empty") << ""
                               << "download";
        // Leading spaces are trimmed, and trailing dots and spaces are dropped until another
        // character ends the name.
        QTest::newRow("trimmed, trailing dots and spaces") << "  notes. . "
                                                           << "notes";
        QTest::newRow("parent folder") << ".."
                                       << "download";
        // Slashes become underscores but dots stay, so with no separator left the .. parts are
        // ordinary characters of a single name.
        QTest::newRow("climbing path") << "../../etc/passwd"
                                       << ".._.._etc_passwd";
        QTest::newRow("windows path") << "C:\\Windows\\win.ini"
                                      << "C__Windows_win.ini";
        QTest::newRow("unicode kept") << QStringLiteral("Fotos für Oma \u2600 \U0001F600.jpg")
                                      << QStringLiteral("Fotos für Oma \u2600 \U0001F600.jpg");
        QTest::newRow("300 characters") << QString(300, 'a') << QString(200, 'a');
        // The cut would leave half of the emoji's surrogate pair.
        QTest::newRow("cut before a surrogate pair")
            << QString(199, 'a') + QStringLiteral("\U0001F600tail") << QString(199, 'a');
        // Windows would drop the dot the cut leaves, and the saved name would differ.
        QTest::newRow("cut leaves a dot") << QString(199, 'a') + QStringLiteral(".txt") << QString(199, 'a');
        // The cut keeps 200 dots, and a name of only dots falls back to download.
        QTest::newRow("cut leaves only dots") << QString(250, '.') + QStringLiteral("x") << "download";
        // The cut keeps 199 letters and the ideographic space, which is then trimmed like an
        // ordinary trailing space.
        QTest::newRow("cut leaves a blank")
            << QString(199, 'a') + QStringLiteral("\u3000tail") << QString(199, 'a');
        // The cut leaves CON followed by spaces, trimming bares CON, and the device check still
        // adds the underscore, so the check must come after the cut and the trim.
        QTest::newRow("cut bares a device name")
            << QStringLiteral("CON") + QString(300, QChar(0x2000)) + QStringLiteral("x") << "_CON";
#ifndef Q_OS_WIN
        // Names are bytes here: 300 bytes of CJK characters are cut at a character to 198 bytes.
        QTest::newRow("multibyte cut") << QString(100, QChar(0x65E5)) << QString(66, QChar(0x65E5));
#endif
    }
    // Every row also checks that uniquePath keeps the file directly inside the folder and that a
    // new file can really be created under that name.
    void safeFileName() {
        QFETCH(QString, name);
        QFETCH(QString, safe);
        QCOMPARE(cobaltine::safeFileName(name), safe);

        // Whatever the cloud's name, the file lands directly in the download folder.
        QTemporaryDir folder;
        const QString path = cobaltine::uniquePath(folder.path(), cobaltine::safeFileName(name));
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(folder.path()).absoluteFilePath());
        QFile file(path);
        // NewOnly fails if the path already exists, so the returned name must be free and accepted
        // by the file system.
        QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::NewOnly), qPrintable(path));
    }

    // Each row lists what already lies in the folder; a counter in parentheses goes before the
    // last dot, and a .part file of a running download blocks its final name.
    void uniquePath_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("free") << "report.pdf" << QStringList{} << "report.pdf";
        QTest::newRow("third copy") << "report.pdf" << QStringList{"report.pdf", "report (2).pdf"}
                                    << "report (3).pdf";
        QTest::newRow("a running download reserves its name")
            << "a.txt" << QStringList{"a.txt.part"} << "a (2).txt";
        QTest::newRow("a running second copy too")
            << "a.txt" << QStringList{"a.txt", "a (2).txt.part"} << "a (3).txt";
        // A leading dot begins the name, not an extension, so the counter goes at the very end.
        QTest::newRow("leading dot is no extension") << ".bashrc" << QStringList{".bashrc"} << ".bashrc (2)";
        QTest::newRow("no extension") << "notes" << QStringList{"notes"} << "notes (2)";
        QTest::newRow("last dot splits")
            << "archive.tar.gz" << QStringList{"archive.tar.gz"} << "archive.tar (2).gz";
        QTest::newRow("a folder takes the name") << "Photos" << QStringList{"Photos/"} << "Photos (2)";
        // A link to a missing target still takes its name, so the check must look at the entry
        // itself rather than at what it points to.
        QTest::newRow("a dangling link takes the name") << "l.txt" << QStringList{"l.txt@"} << "l (2).txt";
        QTest::newRow("unicode") << QStringLiteral("Größe.txt") << QStringList{QStringLiteral("Größe.txt")}
                                 << QStringLiteral("Größe (2).txt");
    }
    void uniquePath() {
        QFETCH(QString, fileName);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);
        QTemporaryDir folder;
        for (const QString& entry : existing) {
            // "name/" is a folder, "name@" a link to nothing, anything else a file.
            if (entry.endsWith('/')) {
                QVERIFY(QDir(folder.path()).mkdir(entry.chopped(1)));
            } else if (entry.endsWith('@')) {
                // The link points at a name that never exists in the folder, making it dangling.
                QVERIFY(QFile::link(folder.filePath("nowhere"), folder.filePath(entry.chopped(1))));
            } else {
                QFile file(folder.filePath(entry));
                QVERIFY(file.open(QIODevice::WriteOnly));
            }
        }
        // The expected path uses native separators, so on Windows uniquePath must return
        // backslashes.
        QCOMPARE(cobaltine::uniquePath(folder.path(), fileName),
                 QDir::toNativeSeparators(folder.filePath(expected)));
    }
};

QTEST_GUILESS_MAIN(DownloadNamesTest)
#include "test_download_names.moc"
