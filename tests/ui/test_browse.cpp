// The browse screen over a small cloud: tabs and the folder stack, keys, layouts and
// breadcrumbs, failures, and thumbnails fetched only for what is on screen.
#include "connect.h"
#include "file_tree_cloud.h"
#include "platform/device_info.h"
#include "platform/method_channel.h"
#include "screens/browse.h"
#include "screens/viewer.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Folder names from the stack in order, tab root first, so a test can compare the whole path at
// once, e.g. {"My files", "Photos"} one level down.
QStringList stackNames(const BrowseScreen* screen) {
    QStringList names;
    for (const auto& folder : screen->folderStack())
        names << folder.name;
    return names;
}

// A name with no matching child counts as hidden rather than crashing. isVisible is also false
// while any ancestor is hidden.
bool visible(QWidget* root, const QString& name) {
    auto* w = root->findChild<QWidget*>(name);
    return w && w->isVisible();
}

// Keys as the user types them: to whatever has the focus.
void type(Qt::Key key) {
    // QVERIFY inside a void helper records the failure and returns from this helper only. The
    // calling test goes on to its next line.
    QWidget* focus = QApplication::focusWidget();
    QVERIFY(focus);
    QTest::keyClick(focus, key);
}

// Display text of the view's current index. With no current index the invalid QVariant gives an
// empty string, so the comparison fails cleanly.
QString currentName(const NodeView* view) {
    return view->currentIndex().data().toString();
}

// Each 8-bit channel is scaled to 0..1, made linear (the small-value branch is a straight line,
// the rest a 2.4 power curve), then weighted, green most. White gives 1.0 and black 0.0.
qreal luminance(QRgb c) {
    const auto channel = [](int v) {
        const qreal s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Symmetric in its arguments and always between 1 and 21. Black against white gives (1 + 0.05) /
// (0 + 0.05) = 21, and a colour against itself gives 1.
qreal contrastOf(QRgb a, QRgb b) {
    const qreal la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The largest contrast ratio between two pictures of the same widget, pixel by pixel.
qreal largestContrast(const QImage& a, const QImage& b) {
    // Starts at 1, the ratio of two identical pixels, so equal pictures give exactly 1. Only the
    // area both images share is compared when their sizes differ.
    qreal largest = 1;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            largest = std::max(largest, contrastOf(a.pixel(x, y), b.pixel(x, y)));
    return largest;
}

} // namespace

// Every test gets a fresh in-memory cloud from init and opens its own signed-in app over it with
// open. cleanup drops the app before the cloud it refers to.
class BrowseTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FileTreeCloud> cloud;
    // Replaced on each call to open; the old app is destroyed first.
    std::unique_ptr<SignedInApp> signedIn;

    // The browse screen once its first listing is on screen.
    BrowseScreen* open(QSize size = QSize(1280, 800)) {
        // The app is built over a reference to *cloud, so the cloud must outlive it, as cleanup's
        // order ensures.
        signedIn = std::make_unique<SignedInApp>(*cloud, size);
        CloudApp& app = *signedIn->app;
        // QTRY_COMPARE and QTRY_VERIFY give up with a bare return, which cannot compile in a
        // function that returns a pointer. Wrapping them in a void lambda lets a failure be
        // recorded while open still returns whatever screen there is.
        [&] { QTRY_COMPARE(app.rootKind(), RootKind::Browse); }();
        // Null if the root page is not a browse screen; every test checks this before using the
        // screen.
        auto* screen = qobject_cast<BrowseScreen*>(app.rootPage());
        // A listing or an error both count as loaded, so tests of failures get their screen too.
        if (screen) [&] { QTRY_VERIFY(screen->listing() || screen->errorText()); }();
        return screen;
    }

    // Used after a reload so the next step does not act on a listing still in flight.
    void waitListed(BrowseScreen* screen) { QTRY_VERIFY(screen->listing() || screen->errorText()); }

private slots:
    // Root holds the folder Photos and notes.txt. Photos holds the empty folder 2024 and
    // beach.jpg. The shared list puts zz.txt before aa.txt, so keeping the server's order can be
    // told apart from sorting by name.
    void init() {
        cloud = std::make_unique<FileTreeCloud>();
        cloud->folders[QStringLiteral("root")] = {folderRecord("p", "Photos"),
                                                  fileRecord("f1", "notes.txt", "text/plain")};
        cloud->folders[QStringLiteral("p")] = {folderRecord("p2", "2024"),
                                               fileRecord("i1", "beach.jpg", "image/jpeg")};
        cloud->folders[QStringLiteral("p2")] = {};
        cloud->shared = {fileRecord("s2", "zz.txt", "text/plain"), fileRecord("s1", "aa.txt", "text/plain")};
    }
    // The app goes first because it holds a reference into the cloud.
    void cleanup() {
        signedIn.reset();
        cloud.reset();
    }

    void tabsAndTheFolderStack() {
        BrowseScreen* screen = open();
        QVERIFY(screen);
        // A fresh screen shows only the tab's root.
        QCOMPARE(stackNames(screen), QStringList{"My files"});
        // Two entries: the folder Photos and the file notes.txt.
        QCOMPARE(screen->listing()->size(), 2);
        QVERIFY(!visible(screen, "backButton"));

        screen->_open(screen->listing()->at(0));
        // While the new folder loads, listing() can be null. The -1 fallback keeps the retried
        // comparison from dereferencing it.
        QTRY_COMPARE(screen->listing() ? screen->listing()->size() : -1, 2);
        QCOMPARE(stackNames(screen), (QStringList{"My files", "Photos"}));
        // _here names the id of the folder on screen, here the Photos folder's "p".
        QCOMPARE(screen->_here(), std::optional<QString>("p"));
        QVERIFY(visible(screen, "backButton"));

        // F5 and Ctrl+R reload the folder on screen.
        const int before = cloud->listingRequests;
        // The request count is taken before the key, so each key must cause exactly one new
        // listing request.
        QTest::keyClick(screen, Qt::Key_F5);
        QTRY_COMPARE(cloud->listingRequests, before + 1);
        waitListed(screen);
        // Waiting for the first reload to finish keeps the second from overlapping it.
        QTest::keyClick(screen, Qt::Key_R, Qt::ControlModifier);
        QTRY_COMPARE(cloud->listingRequests, before + 2);
        waitListed(screen);
        QCOMPARE(stackNames(screen), (QStringList{"My files", "Photos"}));

        // Choosing the tab already selected returns to its root.
        QTest::mouseClick(screen->findChild<QToolButton*>("myFilesTab"), Qt::LeftButton);
        QTRY_COMPARE(stackNames(screen), QStringList{"My files"});
        QTRY_VERIFY(screen->listing());
        // Back at the root, its listing and not Photos' is on screen.
        QCOMPARE(screen->listing()->at(0).name(), QStringLiteral("Photos"));

        // "Shared with me": no real folder, the server's order, nowhere to upload.
        QTest::mouseClick(screen->findChild<QToolButton*>("sharedTab"), Qt::LeftButton);
        // Index 1 is the "Shared with me" tab; waiting on both the listing and the tab index
        // avoids reading the old tab's listing.
        QTRY_VERIFY(screen->listing() && screen->tab() == 1);
        QCOMPARE(stackNames(screen), QStringList{"Shared with me"});
        QCOMPARE(screen->listing()->at(0).name(), QStringLiteral("zz.txt"));
        QVERIFY(!screen->_here());
    }

    // Slow's listing is held back 200 ms. The test leaves Slow before it arrives and checks that
    // the late answer never replaces the root listing. Every model reset is recorded by the name
    // of its first row.
    void aListingThatArrivesAfterTheUserMovedOnIsDropped() {
        cloud->folders[QStringLiteral("root")] = {folderRecord("slow", "Slow")};
        cloud->folders[QStringLiteral("slow")] = {fileRecord("x", "inside slow.txt", "text/plain")};
        cloud->listingDelay[QStringLiteral("slow")] = std::chrono::milliseconds(200);
        BrowseScreen* screen = open();
        // The first name of every listing put on screen from here on.
        QStringList shown;
        // Connected before any navigation, so every reset from here on is seen.
        QAbstractItemModel* model = screen->findChild<NodeView*>("fileList")->model();
        connect(model, &QAbstractItemModel::modelReset, this,
                [&] { shown << model->index(0, 0).data().toString(); });

        // Into Slow, and back out before its listing arrives.
        screen->_open(Node(folderRecord("slow", "Slow")));
        // Sent while Slow's listing is still on its way.
        QTest::keyClick(screen, Qt::Key_Backspace);
        // The first reset is the root listing again after going back. Its first row is the folder
        // Slow itself.
        QTRY_COMPARE(shown, QStringList{"Slow"});
        // A reload answered after Slow's late listing marks the end.
        cloud->listingDelay[QStringLiteral("root")] = std::chrono::milliseconds(400);
        QTest::keyClick(screen, Qt::Key_F5);
        QTRY_COMPARE(shown.size(), 2);
        // Both resets are root listings. Had Slow's late listing been applied, "inside slow.txt"
        // would sit between them.
        QCOMPARE(shown, (QStringList{"Slow", "Slow"}));
        QCOMPARE(stackNames(screen), QStringList{"My files"});
        QCOMPARE(screen->listing()->at(0).name(), QStringLiteral("Slow"));
    }

    void backKeysGoUpOneFolderAndNothingAtTheRoot() {
        BrowseScreen* screen = open();
        // Count at the root, to show the back keys there ask for nothing.
        const int atRoot = cloud->listingRequests;
        QTest::keyClick(screen, Qt::Key_Backspace);
        // At the root, _back run to completion yields true and, like Backspace, issues no listing
        // request.
        QCOMPARE(runSync(screen->_back()), true);
        QCOMPARE(cloud->listingRequests, atRoot);

        screen->_open(Node(folderRecord("p", "Photos")));
        waitListed(screen);
        screen->_open(Node(folderRecord("p2", "2024")));
        // Three entries: My files, Photos, 2024.
        QTRY_COMPARE(screen->folderStack().size(), 3);
        QTRY_VERIFY(screen->listing());
        // 2024 has no entries, so the empty-folder text is shown.
        QVERIFY(visible(screen, "emptyText"));

        // Alt+Left is a second back key beside Backspace.
        QTest::keyClick(screen, Qt::Key_Left, Qt::AltModifier);
        QTRY_COMPARE(stackNames(screen), (QStringList{"My files", "Photos"}));
        QTRY_VERIFY(screen->listing());
        QTest::keyClick(screen, Qt::Key_Backspace);
        QTRY_COMPARE(stackNames(screen), QStringList{"My files"});
        QTRY_VERIFY(screen->listing());
        QCOMPARE(screen->listing()->at(0).name(), QStringLiteral("Photos"));
    }

    void theKeyboardWorksFromTheStartInEveryView() {
        // Bytes for aa.txt, so the viewer opened at the end has content to show.
        cloud->content.insert(QStringLiteral("s1"), "shared text");
        BrowseScreen* screen = open();
        auto* list = screen->findChild<NodeView*>("fileList");
        // The list holds the focus without any click, and its first row is current.
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(currentName(list), QStringLiteral("Photos"));
        type(Qt::Key_Return);
        QTRY_COMPARE(stackNames(screen), (QStringList{"My files", "Photos"}));
        // Entering a folder keeps the focus in the list and makes its first entry, 2024, current.
        QTRY_VERIFY(list->hasFocus() && currentName(list) == QStringLiteral("2024"));

        // Tiles, then "Shared with me": the keys still reach the listing.
        QTest::mouseClick(screen->findChild<QToolButton*>("viewSwitch"), Qt::LeftButton);
        auto* tiles = screen->findChild<NodeView*>("fileTiles");
        QTRY_VERIFY(tiles->hasFocus());
        QCOMPARE(currentName(tiles), QStringLiteral("2024"));
        // In tiles, Right moves to the next tile of the row.
        type(Qt::Key_Right);
        QCOMPARE(currentName(tiles), QStringLiteral("beach.jpg"));
        // A reload keeps the place.
        type(Qt::Key_F5);
        // The listing goes null while reloading. Waiting for that and then for its return proves a
        // reload took place.
        QTRY_VERIFY(!screen->listing());
        QTRY_VERIFY(screen->listing() && tiles->hasFocus());
        // The current item survives the reload.
        QCOMPARE(currentName(tiles), QStringLiteral("beach.jpg"));
        QTest::mouseClick(screen->findChild<QToolButton*>("sharedTab"), Qt::LeftButton);
        QTRY_VERIFY(screen->listing() && screen->tab() == 1);
        QTRY_VERIFY(tiles->hasFocus());
        // On the shared tab the first entry, zz.txt, is current, so Right reaches aa.txt in the
        // server's order.
        type(Qt::Key_Right);
        QCOMPARE(currentName(tiles), QStringLiteral("aa.txt"));
        // Return on a file opens it in the viewer.
        type(Qt::Key_Return);
        QTRY_VERIFY(signedIn->app->findChild<ViewerScreen*>());
    }

    void goingUpMakesTheFolderLeftCurrent() {
        // Gamma is third at the root, and Inner second inside Gamma. Going back up must pick out a
        // row other than the first.
        cloud->folders[QStringLiteral("root")] = {folderRecord("a", "Alpha"), folderRecord("b", "Beta"),
                                                  folderRecord("c", "Gamma")};
        cloud->folders[QStringLiteral("c")] = {folderRecord("c0", "Earlier"), folderRecord("c1", "Inner"),
                                               fileRecord("x", "x.txt", "text/plain")};
        cloud->folders[QStringLiteral("c1")] = {};
        BrowseScreen* screen = open();
        auto* list = screen->findChild<NodeView*>("fileList");
        QTRY_VERIFY(list->hasFocus());
        // Two Downs from Alpha reach Gamma.
        type(Qt::Key_Down);
        type(Qt::Key_Down);
        type(Qt::Key_Return);
        QTRY_COMPARE(stackNames(screen), (QStringList{"My files", "Gamma"}));
        QTRY_VERIFY(screen->listing() && list->hasFocus());
        // From Earlier, Down reaches Inner.
        type(Qt::Key_Down);
        type(Qt::Key_Return);
        QTRY_COMPARE(stackNames(screen), (QStringList{"My files", "Gamma", "Inner"}));
        QTRY_VERIFY(screen->listing());

        // Backspace from an empty folder, then by the breadcrumbs.
        type(Qt::Key_Backspace);
        QTRY_VERIFY(screen->listing() && screen->folderStack().size() == 2);
        QTRY_VERIFY(list->hasFocus());
        // The folder just left is current, not the first row.
        QCOMPARE(currentName(list), QStringLiteral("Inner"));
        type(Qt::Key_Return);
        QTRY_VERIFY(screen->folderStack().size() == 3);
        // The first wait sees the stack grow; this one also waits for the new listing.
        QTRY_VERIFY(screen->listing() && screen->folderStack().size() == 3);
        // crumb0 is the tab root. Jumping two levels up makes Gamma current, the root's entry on
        // the path just left.
        QTest::mouseClick(screen->findChild<QToolButton*>("crumb0"), Qt::LeftButton);
        QTRY_VERIFY(screen->listing() && screen->folderStack().size() == 1);
        QCOMPARE(currentName(list), QStringLiteral("Gamma"));
    }

    void theTopBarsButtonsShowTheFocus() {
        BrowseScreen* screen = open();
        // Opening Photos makes the back button appear, so all three buttons can be checked.
        screen->_open(screen->listing()->at(0));
        QTRY_VERIFY(screen->listing() && visible(screen, "backButton"));
        for (const char* name : {"backButton", "viewSwitch", "refreshButton"}) {
            auto* button = screen->findChild<QToolButton*>(name);
            // Focus is moved to the list before each plain picture, so the button starts without
            // focus.
            screen->findChild<NodeView*>("fileList")->setFocus();
            const QImage plain = button->grab().toImage();
            // The focus reason is the one a Tab key press gives.
            button->setFocus(Qt::TabFocusReason);
            QVERIFY(button->hasFocus());
            const QImage focused = button->grab().toImage();
            // A focus indicator stands out 3:1 from what it replaces.
            QVERIFY2(largestContrast(plain, focused) >= 3.0, name);
        }
    }

    void breadcrumbsOnlyWideWithTwoOrMoreEntries() {
        // Long names make the breadcrumb row wider than the bar, so it has to scroll.
        cloud->folders[QStringLiteral("root")] = {
            folderRecord("d1", "A folder with a rather long name to fill the bar")};
        cloud->folders[QStringLiteral("d1")] = {
            folderRecord("d2", "Another folder whose name is long as well")};
        cloud->folders[QStringLiteral("d2")] = {folderRecord("d3", "And the deepest one with a long name")};
        cloud->folders[QStringLiteral("d3")] = {};
        // At 760 wide the layout shows the side rail. With one stack entry, though, the title
        // shows and not the breadcrumbs.
        BrowseScreen* screen = open(QSize(760, 600));
        auto* title = screen->findChild<QLabel*>("title");
        QVERIFY(visible(screen, "navigationRail") && !visible(screen, "navigationBar"));
        QVERIFY(title->isVisible() && !visible(screen, "breadcrumbs"));
        QCOMPARE(title->text(), QStringLiteral("My files"));

        // Three levels down the stack has four entries, enough for breadcrumbs.
        for (int depth = 0; depth < 3; ++depth) {
            screen->_open(screen->listing()->at(0));
            QTRY_VERIFY(screen->listing());
        }
        auto* crumbs = screen->findChild<QScrollArea*>("breadcrumbs");
        QVERIFY(crumbs->isVisible() && !title->isVisible());
        QCOMPARE(screen->findChild<QLabel*>("crumbCurrent")->text(),
                 QStringLiteral("And the deepest one with a long name"));
        // The row starts at its end, so the folder on screen shows.
        QTRY_VERIFY(crumbs->horizontalScrollBar()->maximum() > 0);
        // QTRY because the scroll to the end may be applied after layout.
        QTRY_COMPARE(crumbs->horizontalScrollBar()->value(), crumbs->horizontalScrollBar()->maximum());

        // Narrow: the plain name and the bottom bar.
        signedIn->app->resize(500, 700);
        QTRY_VERIFY(title->isVisible());
        QVERIFY(!crumbs->isVisible() && !visible(screen, "navigationRail") &&
                visible(screen, "navigationBar"));
        QCOMPARE(title->text(), QStringLiteral("And the deepest one with a long name"));

        // Widening again brings the breadcrumbs back, still four entries deep.
        signedIn->app->resize(1000, 700);
        QTRY_VERIFY(crumbs->isVisible());
        // crumb1 is the second entry, so the stack shrinks to My files and d1.
        QTest::mouseClick(screen->findChild<QToolButton*>("crumb1"), Qt::LeftButton);
        QTRY_COMPARE(screen->folderStack().size(), 2);
        QTRY_VERIFY(screen->listing());
        QCOMPARE(screen->_here(), std::optional<QString>("d1"));
    }

    void makersMarkOpensTheAboutBox() {
        BrowseScreen* screen = open();
        auto* mark = screen->findChild<QAbstractButton*>("aboutButton");
        QCOMPARE(mark->accessibleName(), QStringLiteral("About Cobaltine by Ambergrove"));
        QTest::mouseClick(mark, Qt::LeftButton);
        QDialog* about = nullptr;
        // The assignment inside the check keeps the dialog once it is found and visible.
        QTRY_VERIFY((about = signedIn->app->findChild<QDialog*>("aboutDialog")) && about->isVisible());
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(!about->isVisible());
    }

    void unauthorizedLoadSignsOut() {
        BrowseScreen* screen = open();
        // Set only after the first listing, so the reload alone answers 401.
        cloud->failListings = 401;
        QTest::keyClick(screen, Qt::Key_F5);
        // The 401 takes the app back to the sign-in screen.
        QTRY_COMPARE(signedIn->app->rootKind(), RootKind::SignIn);
        QTRY_VERIFY(signedIn->app->rootPage()->objectName() == QStringLiteral("signInScreen"));
    }

    void failureShowsTheErrorAndTryAgainReloadsTheSameFolder() {
        BrowseScreen* screen = open();
        screen->_open(Node(folderRecord("p", "Photos")));
        QTRY_VERIFY(screen->listing());
        // A 500 on the reload shows the error text in place of the listing.
        cloud->failListings = 500;
        QTest::keyClick(screen, Qt::Key_F5);
        QTRY_COMPARE(screen->errorText().value_or(QString()),
                     QStringLiteral("The folder could not be listed."));
        QVERIFY(visible(screen, "tryAgainButton"));
        // Cleared before the click, so the retry succeeds.
        cloud->failListings.reset();
        QTest::mouseClick(screen->findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
        QTRY_VERIFY(screen->listing());
        // The retry reloads Photos rather than going back to the root.
        QCOMPARE(screen->_here(), std::optional<QString>("p"));
        QVERIFY(!screen->errorText());
    }

    void tryAgainIsTheOutlinedBrandButton() {
        // The root request fails, so the screen opens on the error with this button.
        cloud->failRoot = 503;
        BrowseScreen* screen = open();
        auto* button = screen->findChild<QPushButton*>("tryAgainButton");
        // The keyboard reaches it at once.
        QTRY_VERIFY(button->hasFocus());
        for (const bool focused : {true, false}) {
            // The second pass moves the focus away to picture the plain button.
            if (!focused) screen->setFocus();
            const QImage shot = screen->grab().toImage();
            // The button's rectangle in the screen's coordinates, to match the screen's picture.
            const QRect area(button->mapTo(screen, QPoint(0, 0)), button->size());
            const int y = area.center().y();
            // Three pixels left of the button is page background. The button's left edge is its
            // outline.
            const QRgb page = shot.pixel(area.left() - 3, y), edge = shot.pixel(area.left(), y);
            // No fill inside the outline, a gold outline (a brighter ring when focused).
            QVERIFY2(contrastOf(shot.pixel(area.left() + 5, y), page) < 1.1, focused ? "focused" : "plain");
            // The outline's rise in red over the page exceeds its rise in blue by more than 30.
            QVERIFY(qRed(edge) - qRed(page) > qBlue(edge) - qBlue(page) + 30);
            // The focused outline must stand out 3:1 from the page; the plain one at least 1.5:1.
            QVERIFY(contrastOf(edge, page) >= (focused ? 3.0 : 1.5));
        }
    }

    void rootFailureThenTryAgainOpensTheTab() {
        cloud->failRoot = 503;
        BrowseScreen* screen = open();
        QCOMPARE(screen->errorText().value_or(QString()), QStringLiteral("The root is not there."));
        // When the root fails the stack stays empty, since no folder was ever reached.
        QVERIFY(screen->folderStack().isEmpty());
        cloud->failRoot.reset();
        QTest::mouseClick(screen->findChild<QPushButton*>("tryAgainButton"), Qt::LeftButton);
        QTRY_VERIFY(screen->listing());
        QCOMPARE(stackNames(screen), QStringList{"My files"});
    }

    void thumbnailsOnlyWithPreviewAndWithTheSessionsAuthorization() {
        // Only b.mp4 has both the "preview" capability and a picture-like type. a.jpg lacks the
        // capability and c.txt is text, so neither is requested.
        cloud->folders[QStringLiteral("root")] = {fileRecord("a", "a.jpg", "image/jpeg", "download"),
                                                  fileRecord("b", "b.mp4", "video/mp4", "preview"),
                                                  fileRecord("c", "c.txt", "text/plain", "preview")};
        BrowseScreen* screen = open();
        // The list view asks for b at extent 160.
        QTRY_COMPARE(cloud->thumbnailRequests, QStringList{"b@160"});
        // The thumbnail request carries the session's token as a bearer authorization.
        QCOMPARE(cloud->thumbnailAuthorization, QList<QByteArray>{"Bearer tok"});

        QTest::mouseClick(screen->findChild<QToolButton*>("viewSwitch"), Qt::LeftButton);
        QVERIFY(visible(screen, "fileTiles"));
        QCOMPARE(screen->findChild<QToolButton*>("viewSwitch")->toolTip(), QStringLiteral("Show as list"));
        // Switching to tiles asks for the same node again at 320.
        QTRY_COMPARE(cloud->thumbnailRequests, (QStringList{"b@160", "b@320"}));
    }

    void aFolderOfFiveThousandImagesFetchesOnlyVisibleThumbnails() {
        QList<QJsonObject> images;
        // Four-digit zero padding gives ids img0000 to img4999, matching the literal checks below.
        for (int i = 0; i < 5000; ++i)
            images << fileRecord(QStringLiteral("img%1").arg(i, 4, 10, QLatin1Char('0')),
                                 QStringLiteral("IMG_%1.jpg").arg(i, 4, 10, QLatin1Char('0')), "image/jpeg");
        cloud->folders[QStringLiteral("root")] = images;
        BrowseScreen* screen = open();
        QCOMPARE(screen->listing()->size(), 5000);
        QTest::mouseClick(screen->findChild<QToolButton*>("viewSwitch"), Qt::LeftButton);
        auto* tiles = screen->findChild<NodeView*>("fileTiles");
        QVERIFY(tiles->isVisible());

        const QSize cell = tiles->gridSize();
        // Whole cells that fit across the viewport; e.g. 1000 / 200 = 5 columns.
        const int columns = tiles->viewport()->width() / cell.width();
        // The extra row counts the partly shown one at the bottom.
        const int rows = tiles->viewport()->height() / cell.height() + 1;
        QVERIFY(columns >= 4);
        // The visible tiles, and at most a screen ahead of them.
        QTRY_VERIFY(cloud->thumbnailRequests.size() >= columns * (rows - 1));
        // The upper bound allows two screens of tiles, far below 5000.
        QVERIFY2(cloud->thumbnailRequests.size() <= 2 * columns * rows,
                 qPrintable(QString::number(cloud->thumbnailRequests.size())));
        QVERIFY(cloud->thumbnailRequests.contains(QStringLiteral("img0000@320")));
        // Before scrolling, the last image is not asked for.
        QVERIFY(!cloud->thumbnailRequests.contains(QStringLiteral("img4999@320")));

        tiles->scrollToBottom();
        QTRY_VERIFY(cloud->thumbnailRequests.contains(QStringLiteral("img4999@320")));
        // After the jump to the bottom, the total stays within four screens; the middle of the
        // folder is never fetched.
        QVERIFY(cloud->thumbnailRequests.size() <= 4 * columns * rows);
    }

    void openingAFileShowsTheViewerOverTheListing() {
        cloud->folders[QStringLiteral("root")] = {folderRecord("p", "Photos"),
                                                  fileRecord("t1", "a.txt", "text/plain"),
                                                  fileRecord("t2", "b.json", "application/json")};
        cloud->content.insert(QStringLiteral("t1"), "first");
        cloud->content.insert(QStringLiteral("t2"), R"({"b":2})");
        BrowseScreen* screen = open();
        auto* list = screen->findChild<NodeView*>("fileList");
        // Row 2 is b.json, the second file after the folder Photos.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(2, 0)).center());
        ViewerScreen* viewer = nullptr;
        QTRY_VERIFY((viewer = signedIn->app->findChild<ViewerScreen*>()) && viewer->isVisible());
        // Folders are left out; the file clicked is the one shown.
        QCOMPARE(viewer->items().size(), 2);
        // Index 1 of the two files is b.json, the one clicked.
        QCOMPARE(viewer->currentIndex(), 1);
        QTest::keyClick(viewer, Qt::Key_Escape);
        QTRY_VERIFY(screen->isVisible());
        QCOMPARE(stackNames(screen), QStringList{"My files"});
        // Closing the viewer leaves the same folder and listing as before.
        QCOMPARE(screen->listing()->size(), 3);
    }

    void onATvTilesShowAndTheFirstTakesTheFocus() {
        // Device channel answers "isTv" with true and every other method with a null value.
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName),
                                  [](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
                                      if (method == QStringLiteral("isTv")) co_return QVariant(true);
                                      co_return QVariant();
                                  });
        cloud->folders[QStringLiteral("root")] = {fileRecord("a", "a.jpg", "image/jpeg"),
                                                  fileRecord("b", "b.txt", "text/plain")};
        BrowseScreen* screen = open(QSize(1920, 1080));
        // The handler is removed once the screen is open, so later tests do not see a TV.
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName), {});
        auto* tiles = screen->findChild<NodeView*>("fileTiles");
        // Tiles are on screen while tileView() stays false: the TV shows tiles without that
        // setting being on.
        QVERIFY(!screen->tileView() && tiles->isVisible());
        QTRY_VERIFY(tiles->hasFocus());
        QCOMPARE(tiles->currentIndex().row(), 0);
        QCOMPARE(tiles->thumbExtent(), 150);
        // Cells minus 20 of padding are at most 260 wide and square.
        QVERIFY(tiles->gridSize().width() - 20 <= 260);
        QCOMPARE(tiles->gridSize().height() - 20, tiles->gridSize().width() - 20);
        // Only the image is asked for, at the tile extent 320.
        QTRY_COMPARE(cloud->thumbnailRequests, QStringList{"a@320"});
        // Activating the focused tile from the keyboard opens it.
        cloud->content.insert(QStringLiteral("a"), pngBytes(QSize(8, 8), Qt::blue));
        QTest::keyClick(tiles, Qt::Key_Return);
        QTRY_VERIFY(signedIn->app->findChild<ViewerScreen*>());
    }

    void tilesFillTheRowEvenlyWithWholeThumbnails_data() {
        // At 480 wide, 14 tiles do not fit, so the view scrolls; at 1280 they do.
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow, scrolling") << QSize(480, 800);
    }
    void tilesFillTheRowEvenlyWithWholeThumbnails() {
        QFETCH(QSize, size);
        QList<QJsonObject> images;
        for (int i = 0; i < 14; ++i)
            images << fileRecord(QStringLiteral("i%1").arg(i), QStringLiteral("IMG_%1.jpg").arg(i),
                                 "image/jpeg");
        cloud->folders[QStringLiteral("root")] = images;
        BrowseScreen* screen = open(size);
        QTest::mouseClick(screen->findChild<QToolButton*>("viewSwitch"), Qt::LeftButton);
        auto* tiles = screen->findChild<NodeView*>("fileTiles");
        QTRY_VERIFY(tiles->isVisible());
        // The scroll bar shows exactly when the width is under 720.
        QTRY_COMPARE(tiles->verticalScrollBar()->isVisible(), size.width() < 720);

        // The panels of the first row, in the view's coordinates: the outer margins match.
        const int inset = 6; // half the gap between tiles
        // The first tile's panel: its cell shrunk by the inset on every side.
        const QRect first =
            tiles->visualRect(tiles->model()->index(0, 0)).adjusted(inset, inset, -inset, -inset);
        QRect last = first;
        for (int i = 1; i < tiles->model()->rowCount(); ++i) {
            const QRect cell = tiles->visualRect(tiles->model()->index(i, 0));
            // The first cell whose top differs from the first cell's is on the next row, so the
            // scan stops.
            if (cell.top() != first.top() - inset) break;
            last = cell.adjusted(inset, inset, -inset, -inset);
        }
        // Margins from the view's edges. The viewport's x adds the frame, and right() + 1 is
        // needed because QRect::right is left + width - 1.
        const int left = tiles->viewport()->x() + first.left();
        const int right = tiles->width() - (tiles->viewport()->x() + last.right() + 1);
        // Margins must be at least 16 and differ by no more than a pixel.
        QVERIFY2(left >= 16 && std::abs(left - right) <= 1,
                 qPrintable(QStringLiteral("left %1, right %2").arg(left).arg(right)));

        // The thumbnail is drawn at its full extent of 120 (on a tile without the focus, which
        // would draw it larger).
        const auto thumbWidth = [&] {
            // Scans the row's last panel for pixels of exactly the one colour compared. If none is
            // found, the result is negative and the check fails.
            const QImage shot = tiles->viewport()->grab().toImage();
            int from = shot.width(), to = -1;
            for (int y = last.top(); y <= last.bottom(); ++y)
                for (int x = last.left(); x <= last.right(); ++x)
                    if (shot.pixelColor(x, y) == QColor(0x3a, 0x7c, 0xa5)) {
                        from = std::min(from, x);
                        to = std::max(to, x);
                    }
            return to - from + 1;
        };
        // Retried because thumbnails arrive after the first paint; thumbWidth runs again only to
        // build the message.
        QTRY_VERIFY2(std::abs(thumbWidth() - 120) <= 1, qPrintable(QString::number(thumbWidth())));
    }

    void railDestinationsShareOneWidth() {
        BrowseScreen* screen = open();
        QCOMPARE(screen->findChild<QToolButton*>("myFilesTab")->width(),
                 screen->findChild<QToolButton*>("sharedTab")->width());
    }

    // Runs the cache alone, with an Api over the test cloud's server, to check its memory bound
    // and refetching.
    void thumbnailCacheKeepsToItsBound() {
        Connector connector(QStringLiteral("http://127.0.0.1:9"));
        auto profile = std::make_shared<CloudProfile>();
        // The profile points at the test cloud, so thumbnail requests reach it.
        profile->addresses = {cloud->server.base()};
        auto api =
            std::make_shared<Api>(profile, &connector, QStringLiteral("tok"), QStringLiteral("desktop"));
        // A 320 x 240 thumbnail is kept as a 240 x 240 square of 4 bytes a pixel: 225 KB.
        ThumbnailCache cache(1 << 20);
        QSignalSpy ready(&cache, &ThumbnailCache::ready);
        QList<Node> nodes;
        for (int i = 0; i < 12; ++i)
            nodes << Node(fileRecord(QString::number(i), "x", "image/jpeg"));
        for (const Node& node : nodes)
            QVERIFY(cache.image(api, node, 320).isNull());
        // One ready signal per node once every fetch is in.
        QTRY_COMPARE(ready.size(), 12);
        int held = 0;
        for (const Node& node : nodes) {
            const QImage image = cache.image(api, node, 320);
            held += !image.isNull();
            if (!image.isNull()) QCOMPARE(image.size(), QSize(240, 240));
        }
        // Some images were kept but never more than the bound allows.
        QVERIFY2(held >= 1 && held <= 4, qPrintable(QString::number(held)));
        // What was dropped is fetched again when asked for.
        QTRY_COMPARE(cloud->thumbnailRequests.size(), 12 + (12 - held));
    }

    void sizes_data() {
        // Sizes step by 1024 per unit.
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        // 1023 stays in bytes with no decimal; 1536 / 1024 gives 1.5 KB.
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        QTest::newRow("1 GB") << (qint64(1) << 30) << "1.0 GB";
        // 2^50 bytes is 1024 TB: TB is the largest unit, so the number grows past 1024.
        QTest::newRow("past TB") << (qint64(1) << 50) << "1024.0 TB";
    }
    void sizes() {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(_size(bytes), text);
    }
};

// QTEST_MAIN creates the QApplication and runs each private slot, with init and cleanup around
// every test. The moc include is needed because Q_OBJECT is declared in this .cpp.
QTEST_MAIN(BrowseTest)
#include "test_browse.moc"
