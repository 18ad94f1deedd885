// The viewer: its bar and side buttons at the ends of the list, paging by key and button, what
// each kind of file shows, the download button, and zooming a photo.
#include "connect.h"
#include "file_tree_cloud.h"
#include "kit/theme.h"
#include "screens/viewer.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// sRGB relative luminance: each channel is linearized, with a linear segment near black, then the
// channels are weighted with green the heaviest. Black gives 0 and white gives 1.
qreal luminance(QColor c) {
    const auto channel = [](qreal v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The result runs from 1 (same colour) to 21: black against white gives (1 + 0.05) / (0 + 0.05) =
// 21. Order of the two colours does not matter.
qreal contrast(QColor a, QColor b) {
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class ViewerTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FileTreeCloud> cloud;
    std::unique_ptr<Connector> connector;
    ApiPtr api;

    // Wraps the raw records as Nodes and opens the viewer at `start`. An empty `download` action
    // leaves the download button hidden, as `downloadButton` checks.
    std::unique_ptr<ViewerScreen> viewer(QList<QJsonObject> records, int start,
                                         ViewerScreen::DownloadAction download = {}) {
        QList<Node> items;
        for (const auto& r : records)
            items << Node(r);
        auto screen = std::make_unique<ViewerScreen>(api, items, start, std::move(download));
        screen->resize(900, 600);
        screen->show();
        return screen;
    }

    // Ids are "d0", "d1"… and names "doc0.pdf"…; `barAndSideButtons` relies on the names to check
    // the title of the start page.
    static QList<QJsonObject> pdfs(int count) {
        QList<QJsonObject> records;
        for (int i = 0; i < count; ++i)
            records << fileRecord(QStringLiteral("d%1").arg(i), QStringLiteral("doc%1.pdf").arg(i),
                                  "application/pdf");
        return records;
    }

    // Counts the fake server's requests for one file's content path, so tests can see whether and
    // how often a page fetched its bytes.
    int contentRequests(const QString& id) const {
        int n = 0;
        for (const auto& r : cloud->server.requests())
            n += r.path == QStringLiteral("/api/v1/content/") + id;
        return n;
    }

private slots:
    // The application's dark theme is what the text panel must stand out from.
    void initTestCase() { Ag::theme(false); }

    void init() {
        cloud = std::make_unique<FileTreeCloud>();
        // The connector's own address is a local port, and the API is sent to the fake cloud
        // through the profile's address list. Token "tok" is checked later in the photo request's
        // header.
        connector = std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"));
        auto profile = std::make_shared<CloudProfile>();
        profile->addresses = {cloud->server.base()};
        api =
            std::make_shared<Api>(profile, connector.get(), QStringLiteral("tok"), QStringLiteral("desktop"));
    }

    void barAndSideButtons_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("counter"); // empty: hidden
        QTest::addColumn<bool>("previous");
        QTest::addColumn<bool>("next");
        QTest::newRow("one file") << 1 << 0 << "" << false << false;
        QTest::newRow("first of three") << 3 << 0 << "1 of 3" << false << true;
        QTest::newRow("middle") << 3 << 1 << "2 of 3" << true << true;
        QTest::newRow("last of three") << 3 << 2 << "3 of 3" << true << false;
    }
    void barAndSideButtons() {
        QFETCH(int, count);
        QFETCH(int, start);
        QFETCH(QString, counter);
        QFETCH(bool, previous);
        QFETCH(bool, next);
        auto screen = viewer(pdfs(count), start);
        auto* label = screen->findChild<QLabel*>("viewerCounter");
        QCOMPARE(label->isVisible(), !counter.isEmpty());
        if (!counter.isEmpty()) QCOMPARE(label->text(), counter);
        QCOMPARE(screen->findChild<QToolButton*>("previousButton")->isVisible(), previous);
        QCOMPARE(screen->findChild<QToolButton*>("nextButton")->isVisible(), next);
        // The title's accessible name must follow the start index, not the first file.
        QCOMPARE(screen->findChild<QLabel*>("viewerTitle")->accessibleName(),
                 QStringLiteral("doc%1.pdf").arg(start));
    }

    void sideButtonsStandOutOnEveryKindOfPage_data() {
        QTest::addColumn<QString>("mime");
        QTest::newRow("text on white") << "text/plain";
        QTest::newRow("json on white") << "application/json";
        QTest::newRow("message on black") << "application/pdf";
    }
    void sideButtonsStandOutOnEveryKindOfPage() {
        QFETCH(QString, mime);
        // The same body goes to all three files; text and JSON pages render it as text, while a
        // PDF page shows a message.
        for (const char* id : {"a", "b", "c"})
            cloud->content.insert(QString::fromLatin1(id), "{\n}\n");
        auto screen =
            viewer({fileRecord("a", "a", mime), fileRecord("b", "b", mime), fileRecord("c", "c", mime)}, 1);
        QWidget* page = screen->pageAt(1);
        // Page content arrives asynchronously, so the test waits for either kind of page before
        // grabbing pixels.
        QTRY_VERIFY(page->findChild<QPlainTextEdit*>("textView") || page->findChild<QLabel*>("pageMessage"));
        const QImage shot = screen->grab().toImage();
        for (const char* name : {"previousButton", "nextButton"}) {
            auto* button = screen->findChild<QToolButton*>(name);
            QVERIFY(button->isVisible());
            const QRect area(button->mapTo(screen.get(), QPoint(0, 0)), button->size());
            // The page beside the button, and how much of the button stands out 3:1 from it.
            const QColor around = shot.pixelColor(area.center().x(), area.top() - 6);
            int standing = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    standing += contrast(shot.pixelColor(x, y), around) >= 3.0;
            QVERIFY2(standing >= 60, qPrintable(QStringLiteral("%1: %2 pixels").arg(name).arg(standing)));
        }
    }

    void aFileNameShowsAsItIs() {
        // Markup in a file name must show literally; plain text format keeps the label from
        // rendering tags or loading the image.
        const QString name = QStringLiteral("<b>x</b><img src=\"file:///etc/hostname\">.pdf");
        auto screen = viewer({fileRecord("h", name, "application/pdf")}, 0);
        auto* title = screen->findChild<QLabel*>("viewerTitle");
        QCOMPARE(title->textFormat(), Qt::PlainText);
        QCOMPARE(title->text(), name);
    }

    void pagingByKeysAndButtonsStopsAtTheEnds() {
        // Starting on the last of three files lets the test check the right end first.
        auto screen = viewer(pdfs(3), 2);
        QTRY_VERIFY(screen->hasFocus());
        QSignalSpy changed(screen.get(), &ViewerScreen::pageChanged);

        // Right on the last page is ignored: no slide starts and the index stays 2.
        QTest::keyClick(screen.get(), Qt::Key_Right);
        QVERIFY(!screen->isSliding());
        QCOMPARE(screen->currentIndex(), 2);

        QTest::keyClick(screen.get(), Qt::Key_Left);
        // Left starts a slide animation; the index changes only when `pageChanged` fires.
        QVERIFY(screen->isSliding());
        QVERIFY(changed.wait(2000));
        QCOMPARE(screen->currentIndex(), 1);
        QCOMPARE(screen->findChild<QLabel*>("viewerCounter")->text(), QStringLiteral("2 of 3"));
        // Only the page on screen stays built.
        QTRY_VERIFY(!screen->pageAt(2));

        // A side button keeps the keyboard focus on the screen.
        auto* previous = screen->findChild<QToolButton*>("previousButton");
        QCOMPARE(previous->focusPolicy(), Qt::NoFocus);
        QTest::mouseClick(previous, Qt::LeftButton);
        QVERIFY(changed.wait(2000));
        QCOMPARE(screen->currentIndex(), 0);
        QVERIFY(screen->hasFocus());
        // On the first page the previous button hides, and Left then does nothing.
        QVERIFY(!previous->isVisible());

        QTest::keyClick(screen.get(), Qt::Key_Left);
        QVERIFY(!screen->isSliding());
        QCOMPARE(screen->currentIndex(), 0);

        QSignalSpy closed(screen.get(), &ViewerScreen::closeRequested);
        QTest::keyClick(screen.get(), Qt::Key_Escape);
        // Escape only asks to close; the screen emits `closeRequested` once and leaves the closing
        // to its owner.
        QCOMPARE(closed.size(), 1);
    }

    void whatEachKindShows_data() {
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QByteArray>("content"); // empty: the server has none (404)
        QTest::addColumn<QString>("shows");      // "text:…", "message:…", "photo" or "progress"
        const QString other = QStringLiteral("message:This kind of file opens on a computer for now. Photos, "
                                             "videos, music and text open here.");
        QTest::newRow("json") << "application/json" << QByteArray(R"({"a":1})") << R"(text:{"a":1})";
        // Valid UTF-8 decodes (é) and the invalid byte 0xFF becomes U+FFFD instead of failing the
        // page.
        QTest::newRow("plain text") << "text/plain" << QByteArray("caf\xc3\xa9 \xff")
                                    << QString::fromUtf8("text:café \uFFFD");
        // No content for a text type means a 404, which shows a generic message rather than an
        // empty text view.
        QTest::newRow("text refused")
            << "text/markdown" << QByteArray() << "message:Could not open the file.";
        QTest::newRow("pdf") << "application/pdf" << QByteArray("%PDF-1.4") << other;
        QTest::newRow("no type") << "" << QByteArray("x") << other;
        QTest::newRow("photo") << "image/png" << pngBytes(QSize(64, 48), Qt::red) << "photo";
        QTest::newRow("photo broken")
            << "image/jpeg" << QByteArray("not an image") << "message:This photo could not be shown.";
        QTest::newRow("photo missing")
            << "image/jpeg" << QByteArray() << "message:This photo could not be shown.";
        // A video page shows a progress bar and, as the else branch checks, makes no content
        // request of its own.
        QTest::newRow("video") << "video/mp4" << QByteArray("v") << "progress";
    }
    void whatEachKindShows() {
        QFETCH(QString, mime);
        QFETCH(QByteArray, content);
        QFETCH(QString, shows);
        if (!content.isEmpty()) cloud->content.insert(QStringLiteral("x1"), content);
        auto screen = viewer({fileRecord("x1", "file", mime)}, 0);
        QWidget* page = screen->pageAt(0);
        if (shows.startsWith(QStringLiteral("text:"))) {
            QPlainTextEdit* text = nullptr;
            QTRY_VERIFY((text = page->findChild<QPlainTextEdit*>("textView")));
            QCOMPARE(text->toPlainText(), shows.mid(5));
            QVERIFY(text->isReadOnly());
            // The text view's background is white, so it stands apart from the dark theme set in
            // `initTestCase`.
            QCOMPARE(text->viewport()->grab().toImage().pixelColor(2, 2), QColor(Qt::white));
            // Monospaced as the user sees it; fontconfig's own flag is wrong for some fonts.
            const QFontMetricsF metrics(text->font());
            QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")),
                     metrics.horizontalAdvance(QStringLiteral("WWWW")));
        } else if (shows.startsWith(QStringLiteral("message:"))) {
            QLabel* message = nullptr;
            QTRY_VERIFY((message = page->findChild<QLabel*>("pageMessage")));
            QCOMPARE(message->text(), shows.mid(8));
        } else if (shows == QStringLiteral("photo")) {
            ZoomArea* photo = nullptr;
            QTRY_VERIFY((photo = page->findChild<ZoomArea*>("photo")));
            // The photo's fetch carries the API's bearer token, judged from the last request the
            // fake server saw.
            QCOMPARE(cloud->server.requests().last().headers.value("authorization"),
                     QByteArray("Bearer tok"));
        } else {
            QVERIFY(page->findChild<QProgressBar*>("pageProgress"));
            QCOMPARE(contentRequests(QStringLiteral("x1")), 0);
        }
    }

    void textIsFetchedAgainEachTimeItsPageIsBuilt() {
        cloud->content.insert(QStringLiteral("t1"), "one");
        cloud->content.insert(QStringLiteral("t2"), "two");
        auto screen =
            viewer({fileRecord("t1", "a.txt", "text/plain"), fileRecord("t2", "b.txt", "text/plain")}, 0);
        QSignalSpy changed(screen.get(), &ViewerScreen::pageChanged);
        QTRY_COMPARE(contentRequests(QStringLiteral("t1")), 1);
        // Moving away and back rebuilds page 0, since only the page on screen stays built. Its
        // text is not cached, so t1 is requested a second time.
        screen->_go(1);
        QVERIFY(changed.wait(2000));
        screen->_go(-1);
        QVERIFY(changed.wait(2000));
        QTRY_COMPARE(contentRequests(QStringLiteral("t1")), 2);
        QTRY_VERIFY(screen->pageAt(0)->findChild<QPlainTextEdit*>("textView"));
    }

    void downloadButton() {
        QList<Node> asked;
        const auto record = [](const char* caps) {
            return fileRecord("d", "d.pdf", "application/pdf", caps);
        };
        // With the "download" capability and an action given, the button shows and hands the
        // viewer's node to the action.
        auto with = viewer({record("preview,download")}, 0, [&](const Node& n) { asked << n; });
        auto* button = with->findChild<QToolButton*>("downloadButton");
        QVERIFY(button->isVisible());
        QCOMPARE(button->accessibleName(), QStringLiteral("Download"));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked[0].id(), QStringLiteral("d"));

        // Capabilities are matched exactly: "preview, download" with a space does not count as
        // "download", so the button stays hidden.
        QVERIFY(!viewer({record("preview, download")}, 0, [](const Node&) {})
                     ->findChild<QToolButton*>("downloadButton")
                     ->isVisible());
        // Without a download action the button stays hidden even when the file allows downloading.
        QVERIFY(
            !viewer({record("preview,download")}, 0)->findChild<QToolButton*>("downloadButton")->isVisible());
    }

    void photoZoomsAroundThePointerAndPansWithinItself() {
        // A 400×200 image in a 400×400 area fits at zoom 1 and is centred vertically, which puts
        // its top at y = 100.
        ZoomArea area(QImage(400, 200, QImage::Format_RGB32));
        area.resize(400, 400);
        area.show();
        QCOMPARE(area.imageRect(), QRectF(0, 100, 400, 200));

        const QPointF anchor(300, 200);
        // The image point under (300, 200) is (300, 100). At zoom 2 the image is 800×400, so its
        // left edge becomes 300 − 600 = −300 and its top becomes 200 − 200 = 0.
        area.zoomBy(2.0, anchor);
        QCOMPARE(area.zoom(), 2.0);
        // The image point under the pointer stays there.
        QCOMPARE(area.imageRect(), QRectF(-300, 0, 800, 400));

        // The drag moves the image by (+380, +190), which would put it at (80, 190). The clamp
        // stops the left edge at 0, and y stays 0 because the 400 px height equals the area's
        // height.
        QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(10, 200));
        QTest::mouseMove(&area, QPoint(390, 390));
        QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(390, 390));
        // Dragging stops where the image's edge meets the area's edge.
        QCOMPARE(area.imageRect(), QRectF(0, 0, 800, 400));

        // 2.0 × 0.1 would be 0.2, but zoom does not go below 1.0, and at 1.0 the image returns to
        // its fitted, centred rectangle.
        area.zoomBy(0.1, anchor);
        QCOMPARE(area.zoom(), 1.0);
        QCOMPARE(area.imageRect(), QRectF(0, 100, 400, 200));
    }
};

QTEST_MAIN(ViewerTest)
#include "test_viewer.moc"
