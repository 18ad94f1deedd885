// Writes PNGs of the main screens at a wide and a narrow size into the build tree, for people to
// look at. Nothing is compared pixel by pixel; the test fails only when a screen cannot be shown.
#include "ag_about.h"
#include "main.h"
#include "run_sync.h"
#include "test_env.h"
#include "theme.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QTimer>

using namespace cobaltine;
using namespace cobaltine::test;

class ScreenshotTest : public QObject {
    Q_OBJECT

    QDir out{QStringLiteral(COBALTINE_SCREENSHOT_DIR)};

    // The window with any open dialogs painted over it, as a user would see it.
    void save(QWidget* window, const QString& name) {
        QImage image = window->grab().toImage();
        QPainter p(&image);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == window || !top->isVisible() || !qobject_cast<QDialog*>(top)) continue;
            p.drawPixmap(top->geometry().topLeft() - window->geometry().topLeft(), top->grab());
        }
        p.end();
        QVERIFY(image.save(out.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    void initTestCase() { QVERIFY(out.mkpath(QStringLiteral("."))); }

    void screens_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screens() {
        QFETCH(QSize, size);
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        TestEnvironment env;
        CloudApp app({}, env.app());
        app.resize(size);
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        QTest::qWait(0);
        save(&app, QStringLiteral("connect") + suffix);

        bool closed = false;
        const auto open = [&]() -> QCoro::Task<void> {
            co_await showAgAbout(&app);
            closed = true;
        };
        auto about = open();
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = app.findChild<QDialog*>(QStringLiteral("aboutDialog"))) && dialog->isVisible());
        save(&app, QStringLiteral("about") + suffix);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(closed);
    }
};

QTEST_MAIN(ScreenshotTest)
#include "test_screenshots.moc"
