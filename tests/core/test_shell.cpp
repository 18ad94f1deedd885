// Showing a file in the file manager on Linux: the FileManager1 call on the session bus with the
// file's address, and the fallback when no file manager answers. Runs inside a private bus.
#include "platform/shell.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace cobaltine;

namespace {

// Stands in for the desktop's file manager on the private bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QList<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        Q_UNUSED(startupId)
        shown << uris;
    }
};

} // namespace

class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside dbus-run-session");
    }

    void withoutAFileManagerTheFallbackRuns() {
        int fallbacks = 0;
        showInFileManager(QStringLiteral("/tmp/x.txt"), [&] { ++fallbacks; });
        QTRY_COMPARE(fallbacks, 1);
    }

    void theFileManagerIsAskedToSelectTheFile() {
        // A connection of its own, as a file manager would have.
        QDBusConnection manager =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fileManager"));
        FakeFileManager fake;
        QVERIFY(manager.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        int fallbacks = 0;
        showInFileManager(QStringLiteral("/home/ann/Downloads/Fotos für Oma #1.jpg"), [&] { ++fallbacks; });
        QTRY_COMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown.first(),
                 QStringList{QStringLiteral("file:///home/ann/Downloads/Fotos%20f%C3%BCr%20Oma%20%231.jpg")});
        QCOMPARE(fallbacks, 0);
        manager.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fileManager"));
    }
};

QTEST_GUILESS_MAIN(ShellTest)
#include "test_shell.moc"
