// The downloads dialog and button: every text, a row for each state (saved, failed, active with a
// known and an unknown length), "Show in folder", "Clear finished", "Change folder…" and the badge.
#include "detached.h"
#include "fake_time.h"
#include "run_sync.h"
#include "screens/downloads.h"
#include "scripted_server.h"
#include "test_api.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// A file node with the given id, name and size. Size defaults to 0, as for "Endless stream.bin",
// which the test expects to show a moving bar.
Node file(const QString& id, const QString& name, qint64 size = 0) {
    return Node(QJsonObject{{"id", id}, {"name", name}, {"kind", "file"}, {"size", size}});
}

// Returns an empty string when the label is missing or hidden within parent, so a hidden label
// compares equal to QString().
QString labelText(QWidget* parent, const char* name) {
    auto* label = parent->findChild<QLabel*>(QLatin1String(name));
    return label && label->isVisibleTo(parent) ? label->text() : QString();
}

} // namespace

// Its tests share the fake clock, a temporary download folder and one preference store.
class DownloadsUiTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    QTemporaryDir folder;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();

private slots:
    void dialogShowsEveryState() {
        // Two answers that stop midway and stay open: one with a length, one without.
        auto server = std::make_unique<ScriptedServer>();
        // Five bytes of body, matching the node's size of 5.
        server->script("GET", "/api/v1/content/saved", ScriptedAnswer::json(200, "hello", "text/plain"));
        // Refused with 403, which the dialog shows as "You may not download this file."
        server->script("GET", "/api/v1/content/refused", ScriptedAnswer::json(403, "{}"));
        ScriptedAnswer half;
        // Announces 1000 bytes but sends 400 and keeps the connection open. The download stays
        // active with 400 received.
        half.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + QByteArray(400, 'h');
        server->script("GET", "/api/v1/content/half", half);
        ScriptedAnswer open;
        // Has no length and closes the connection when done. It sends 100 bytes and ends only when
        // the server goes, then counts as saved.
        open.raw = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(100, 'o');
        server->script("GET", "/api/v1/content/open", open);
        Connector connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        const ApiPtr api = apiAt(server->base(), connector, QStringLiteral("tok"));
        // With a folder already set, no download needs to ask for one.
        preferences->setString(QStringLiteral("download_folder"), folder.path());
        Downloads downloads(preferences, time);

        QWidget window;
        window.resize(1280, 800);
        QStringList revealed;
        // Records each path the row's "Show in folder" hands to the callback.
        auto* button = new DownloadsButton(
            downloads, [&](const QString& path) { revealed << path; }, &window);
        window.show();
        QVERIFY(!button->badge()->isVisible());
        QCOMPARE(button->toolTip(), QStringLiteral("Downloads"));

        // Each download runs detached, so the test goes on while two of them stay open.
        const auto start = [&](Node node) {
            runDetached([](Downloads* d, ApiPtr a, Node n) -> QCoro::Task<void> {
                co_await d->start(a, n);
            }(&downloads, api, node));
        };
        start(file("saved", "Shopping list.txt", 5));
        start(file("refused", "Secret plans.pdf", 9));
        start(file("half", "Holiday film.mp4", 5000));
        start(file("open", "Endless stream.bin"));
        // Newest first: entry 0 is "open" with 100 bytes and entry 1 is "half" with 400. Only
        // these two are still active.
        QTRY_VERIFY(downloads.list().size() == 4 && downloads.active() == 2 &&
                    downloads.list()[0]->received == 100 && downloads.list()[1]->received == 400);
        QTRY_VERIFY(button->badge()->isVisible());
        // The badge shows the number of active downloads.
        QCOMPARE(button->badge()->text(), QStringLiteral("2"));

        DownloadsDialog* dialog = button->openDialog();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Downloads"));
        QCOMPARE(labelText(dialog, "folderLine"),
                 QStringLiteral("Saving to ") + QDir::toNativeSeparators(folder.path()));
        QCOMPARE(labelText(dialog, "emptyText"), QString());
        const QList<DownloadRow*> rows = dialog->rows();
        QCOMPARE(rows.size(), 4);
        QStringList names;
        for (DownloadRow* row : rows)
            names << row->findChild<QLabel*>(QStringLiteral("downloadName"))->accessibleName();
        // The rows follow the list's newest-first order, the reverse of the start order.
        QCOMPARE(names, (QStringList{"Endless stream.bin", "Holiday film.mp4", "Secret plans.pdf",
                                     "Shopping list.txt"}));
        // No length and no size: a moving bar. A length: received over it.
        auto* moving = rows[0]->findChild<QProgressBar*>();
        QVERIFY(moving->isVisibleTo(rows[0]));
        // With a maximum of 0 the bar shows as busy, since no length is known.
        QCOMPARE(moving->maximum(), 0);
        auto* filling = rows[1]->findChild<QProgressBar*>();
        // 400 received over the announced 1000 gives 0.4. The node's size of 5000 plays no part.
        QCOMPARE(filling->value() * 1.0 / filling->maximum(), 0.4);
        QCOMPARE(labelText(rows[2], "downloadError"), QStringLiteral("You may not download this file."));
        QVERIFY(!rows[2]->findChild<QProgressBar*>()->isVisibleTo(rows[2]));
        QVERIFY(!rows[2]->findChild<QToolButton*>(QStringLiteral("showInFolder"))->isVisibleTo(rows[2]));
        QCOMPARE(labelText(rows[3], "downloadSaved"), QStringLiteral("Saved"));
        auto* show = rows[3]->findChild<QToolButton*>(QStringLiteral("showInFolder"));
        QCOMPARE(show->accessibleName(), QStringLiteral("Show in folder"));
        QTest::mouseClick(show, Qt::LeftButton);
        QCOMPARE(revealed, QStringList{*downloads.list()[3]->path});

        QStringList buttons;
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            buttons << b->text();
        QCOMPARE(buttons, (QStringList{"Change folder…", "Clear finished", "Close"}));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("clearFinishedButton")),
                          Qt::LeftButton);
        // Clears the saved and refused rows, leaving the two still active.
        QCOMPARE(dialog->rows().size(), 2);

        // The server goes: the answer without a length ends there, the one with a length breaks
        // off and leaves nothing; the badge goes.
        server.reset();
        // Losing the server ends both open downloads.
        QTRY_COMPARE(downloads.active(), 0);
        QVERIFY(!button->badge()->isVisible());
        // The one with no length counts as saved once its connection closes.
        QCOMPARE(labelText(dialog->rows()[0], "downloadSaved"), QStringLiteral("Saved"));
        QVERIFY(labelText(dialog->rows()[1], "downloadError")
                    .startsWith(QStringLiteral("The cloud's answer broke off")));
        // Only the completed files are left. The broken-off download leaves no file and the
        // refused one wrote none.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
                 (QStringList{"Endless stream.bin", "Shopping list.txt"}));
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("closeButton")), Qt::LeftButton);
        QTRY_VERIFY(!dialog->isVisible());
    }

    // Starts with empty preferences, so no folder has been chosen yet.
    void withoutFolderOrDownloads() {
        auto empty = std::make_shared<MemoryPreferenceStore>();
        Downloads downloads(empty, time);
        QStringList asked;
        // The chooser records where it was asked to start and always picks the test's folder.
        downloads.setFolderChooser([&](QString startIn) -> QCoro::Task<std::optional<QString>> {
            asked << startIn;
            std::optional<QString> chosen = folder.path();
            co_return chosen;
        });
        QWidget window;
        window.resize(480, 800);
        // Passes no reveal callback, since this test never shows a file in its folder.
        DownloadsDialog dialog(downloads, {}, &window);
        dialog.show();
        QCOMPARE(labelText(&dialog, "folderLine"),
                 QStringLiteral("No folder chosen yet: you are asked on the first download."));
        QCOMPARE(labelText(&dialog, "emptyText"), QStringLiteral("Nothing downloaded yet."));
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("changeFolderButton")),
                          Qt::LeftButton);
        // The chosen folder is stored and shown once the chooser returns.
        QTRY_COMPARE(labelText(&dialog, "folderLine"),
                     QStringLiteral("Saving to ") + QDir::toNativeSeparators(folder.path()));
        // One click asks the chooser exactly once.
        QCOMPARE(asked.size(), 1);
        // Narrow windows get a narrower dialog.
        QVERIFY(dialog.width() <= 480);
    }
};

QTEST_MAIN(DownloadsUiTest)
#include "test_downloads_ui.moc"
