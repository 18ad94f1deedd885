// Starting at login: the autostart entry written, valid and removed under a temporary config
// folder, and the Run key's command line.
#include "errors.h"
#include "platform/login_item.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;

class LoginItemTest : public QObject {
    Q_OBJECT

private slots:
    // The program path holds a space, a dollar sign, double quotes, a backslash and a percent
    // sign, so every kind of escaping is exercised at once.
    void theAutostartEntryIsWrittenValidAndRemoved() {
        QTemporaryDir config;
        // A path that needs the Exec key's quoting and escaping.
        const QString program = QStringLiteral("/opt/My Apps/co$t \"x\"\\50%/Cobaltine");
        // The entry lands at autostart/cobaltine.desktop under the given config folder.
        AutostartFile item(config.path(), program);
        QVERIFY(!item.enabled());
        item.setEnabled(false); // nothing to remove is no failure
        item.setEnabled(true);
        QVERIFY(item.enabled());
        QCOMPARE(item.path(), config.filePath(QStringLiteral("autostart/cobaltine.desktop")));
        QFile file(item.path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray entry = file.readAll();
        QVERIFY(entry.contains(R"(Exec="/opt/My Apps/co\\$t \\"x\\"\\\\50%%/Cobaltine")"));

        // The validator runs only where it is installed; elsewhere this check is skipped. Any
        // output containing "error" fails the test even when the exit code is 0.
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (!validator.isEmpty()) {
            QProcess validate;
            validate.start(validator, {item.path()});
            QVERIFY(validate.waitForFinished(20000));
            const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
            QVERIFY2(validate.exitCode() == 0 && !said.contains("error"), said.constData());
        }

        item.setEnabled(true); // again: still one entry
        item.setEnabled(false);
        QVERIFY(!item.enabled());
        QVERIFY(!QFile::exists(item.path()));
    }

    // A plain file named autostart stands where the folder must be created. setEnabled(true) must
    // then throw a FileError that mentions starting at login, and enabled() stays false.
    void anEntryThatCannotBeWrittenSaysWhy() {
        QTemporaryDir config;
        // A file where the autostart folder should be.
        QFile blocker(config.filePath(QStringLiteral("autostart")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AutostartFile item(config.path(), QStringLiteral("/usr/bin/cobaltine"));
        try {
            item.setEnabled(true);
            QFAIL("an entry was written under a file");
        } catch (const FileError& e) {
            QVERIFY(e.message().contains(QStringLiteral("start at login")));
        }
        QVERIFY(!item.enabled());
    }

    // Forward slashes become backslashes and the whole path is put in double quotes, so the space
    // in Program Files cannot split the command. A path already in native form is only quoted.
    void theRunKeyValueIsTheQuotedWindowsPath_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("command");
        QTest::newRow("spaces") << "C:/Program Files/Cobaltine/Cobaltine.exe"
                                << R"("C:\Program Files\Cobaltine\Cobaltine.exe")";
        QTest::newRow("native") << R"(D:\Apps\Cobaltine.exe)"
                                << R"("D:\Apps\Cobaltine.exe")";
    }
    void theRunKeyValueIsTheQuotedWindowsPath() {
        QFETCH(QString, program);
        QFETCH(QString, command);
        QCOMPARE(runKeyCommand(program), command);
    }
};

QTEST_GUILESS_MAIN(LoginItemTest)
#include "test_login_item.moc"
