// The root window as the screens' navigator: pages pushed and popped with a result, snack bars in
// turn, failures shown inside the window, and banners.
#include "detached.h"
#include "main.h"
#include "run_sync.h"
#include "test_env.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

// Each test gets a fresh environment and window from init, and cleanup destroys them again.
class NavigatorTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;
    std::unique_ptr<CloudApp> app;

    // The text on show, as the user reads it.
    QString snackText() const {
        auto* label = app->findChild<QLabel*>(QStringLiteral("snackBarText"));
        // A hidden label reads as empty, so a dismissed snack bar compares equal to QString().
        return label->isVisible() ? label->text() : QString();
    }

private slots:
    void init() {
        env = std::make_unique<TestEnvironment>();
        // The window is built from the environment's app, which is why cleanup resets the window
        // before the environment.
        app = std::make_unique<CloudApp>(QStringList{}, env->app());
        app->resize(800, 600);
        app->show();
        // Tests start only once the window shows its Connect root.
        QTRY_COMPARE(app->rootKind(), RootKind::Connect);
    }
    void cleanup() {
        app.reset();
        env.reset();
    }

    void pushedPageClosesWithItsResult() {
        auto* page = new QWidget;
        std::optional<QVariant> result;
        // The returned task is kept in pushed, and the result is written only when push resumes.
        auto pushed = [](Navigator* navigator, QWidget* page,
                         std::optional<QVariant>* out) -> QCoro::Task<void> {
            *out = co_await navigator->push(page);
        }(app.get(), page, &result);
        QTRY_VERIFY(page->isVisible());
        QVERIFY(!app->rootPage()->isVisible());
        // The value given to pop is what the awaiting push returns.
        app->pop(42);
        QTRY_VERIFY(result);
        QCOMPARE(result->toInt(), 42);
        QVERIFY(app->rootPage()->isVisible());
    }

    // A page that leaves the stack by another road than pop still ends its caller's wait, without
    // a result: deleted by other hands, or gone with the window (at once, as no event loop may run
    // after it). Otherwise the caller's frame, and all it holds, would stay to the end of the run.
    void everyRoadOutOfThePageEndsTheWait_data() {
        QTest::addColumn<bool>("withTheWindow");
        QTest::newRow("page deleted") << false;
        QTest::newRow("window destroyed") << true;
    }
    void everyRoadOutOfThePageEndsTheWait() {
        QFETCH(bool, withTheWindow);
        const auto pushed = [](Navigator* navigator, QWidget* page,
                               std::optional<QVariant>* out) -> QCoro::Task<void> {
            *out = co_await navigator->push(page);
        };
        auto* under = new QWidget;
        auto* over = new QWidget;
        std::optional<QVariant> first, second;
        // The window goes before the results its callers write into.
        const auto closing = qScopeGuard([this] { app.reset(); });
        // under is pushed first, then over on top of it.
        runDetached(pushed(app.get(), under, &first));
        runDetached(pushed(app.get(), over, &second));
        QTRY_VERIFY(over->isVisible());
        if (withTheWindow) {
            app.reset();
            // No QTRY here: destroying the window must end both waits at once, each with an
            // invalid QVariant.
            QVERIFY(first && second);
            QVERIFY(!first->isValid());
        } else {
            // Deleting only the top page ends only its caller's wait; the page beneath is shown
            // again and its caller keeps waiting.
            delete over;
            QTRY_VERIFY(second);
            QVERIFY(!first);
            QVERIFY(under->isVisible());
        }
        QVERIFY(!second->isValid());
    }

    void snackBarsShowInTurnInsideTheWindow() {
        bool revealed = false;
        // The second snack bar queues behind the first; the first has no action, so its button
        // stays hidden.
        app->showSnackBar(QStringLiteral("Saved a.txt"));
        app->showSnackBar(QStringLiteral("Saved b.txt"),
                          MessageAction{QStringLiteral("Show in folder"), [&] { revealed = true; }});
        auto* bar = app->findChild<QWidget*>(QStringLiteral("snackBar"));
        QCOMPARE(snackText(), QStringLiteral("Saved a.txt"));
        QCOMPARE(bar->accessibleName(), QStringLiteral("Saved a.txt"));
        QVERIFY(app->rect().contains(bar->geometry()));
        QVERIFY(!app->findChild<QPushButton*>(QStringLiteral("snackBarAction"))->isVisible());

        // One millisecond short of snackBarTime the first text is still shown, and the last
        // millisecond brings the second, so the switch falls exactly at snackBarTime.
        env->time.advance(Navigator::snackBarTime - milliseconds(1));
        QCOMPARE(snackText(), QStringLiteral("Saved a.txt"));
        env->time.advance(milliseconds(1));
        QCOMPARE(snackText(), QStringLiteral("Saved b.txt"));
        auto* action = app->findChild<QPushButton*>(QStringLiteral("snackBarAction"));
        QCOMPARE(action->text(), QStringLiteral("Show in folder"));
        // Clicking the action runs its callback and hides the bar.
        QTest::mouseClick(action, Qt::LeftButton);
        QVERIFY(revealed);
        QVERIFY(!bar->isVisible());
    }

    void aFailureStaysInTheWindowUntilDismissed() {
        // The markup must appear verbatim, which the check on the label's PlainText format backs
        // up.
        const QString message = QStringLiteral("<b>x</b><img src=\"a.png\"> could not be saved.");
        runDetached([](QString text) -> QCoro::Task<void> {
            throw FileError(text);
            co_return;
        }(message));
        // Checked without waiting: a failure thrown from a detached task is expected to reach the
        // snack bar at once.
        QCOMPARE(snackText(), message);
        QCOMPARE(app->findChild<QLabel*>(QStringLiteral("snackBarText"))->textFormat(), Qt::PlainText);
        // Inside the window, not a dialog of its own.
        for (QWidget* top : QApplication::topLevelWidgets())
            QVERIFY(!(qobject_cast<QDialog*>(top) && top->isVisible()));
        // 600 000 ms is ten minutes, far past snackBarTime, yet the failure stays until its button
        // is clicked.
        env->time.advance(milliseconds(600'000));
        QCOMPARE(snackText(), message);
        QTest::mouseClick(app->findChild<QPushButton*>(QStringLiteral("snackBarAction")), Qt::LeftButton);
        QCOMPARE(snackText(), QString());
    }

    void aBannerIsReplacedAndItsButtonsTakeItAway() {
        QStringList ran;
        // Each callback captures ran by reference and the literal's pointer, which lives for the
        // whole run.
        const auto action = [&](const char* label) {
            return MessageAction{QString::fromLatin1(label),
                                 [&ran, label] { ran << QString::fromLatin1(label); }};
        };
        // The second banner replaces the first, and the hidden icon shows the first banner's icon
        // is not carried over.
        app->showBanner(QStringLiteral("E: was plugged in."), {action("Not now")}, ui::Icon::Download);
        app->showBanner(QStringLiteral("F: was plugged in."),
                        {action("Not now"), action("Import from this drive")});
        auto* banner = app->findChild<QWidget*>(QStringLiteral("banner"));
        QVERIFY(banner->isVisible());
        QCOMPARE(app->banner().text(), QStringLiteral("F: was plugged in."));
        QVERIFY(!app->findChild<QLabel*>(QStringLiteral("bannerIcon"))->isVisible());
        // Above the pages, which give it room.
        QTRY_VERIFY(app->rootPage()->geometry().top() >= banner->geometry().bottom());

        QPushButton* import = nullptr;
        // Index 1 is the second action passed in; the button is polled because it may not exist or
        // be visible yet.
        QTRY_VERIFY((import = app->findChild<QPushButton*>(QStringLiteral("bannerButton1"))) &&
                    import->isVisible());
        QCOMPARE(import->text(), QStringLiteral("Import from this drive"));
        QTest::mouseClick(import, Qt::LeftButton);
        QCOMPARE(ran, QStringList{"Import from this drive"});
        QVERIFY(!banner->isVisible());
    }
};

QTEST_MAIN(NavigatorTest)
#include "test_navigator.moc"
