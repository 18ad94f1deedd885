// The kit's drawing: icons in a translucent colour, and the welcome page's scroll bar in the theme.
#include "kit/brand.h"
#include "kit/icons.h"
#include "kit/theme.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

using namespace cobaltine;

class KitTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { Ag::theme(false); }

    void iconsInATranslucentColourAreEvenWhereStrokesOverlap() {
        const int alpha = 0x8A;
        for (int i = 0; i <= int(ui::Icon::MusicNoteFilled); ++i) {
            const QImage image = ui::iconPixmap(ui::Icon(i), 96, Ag::color(Ag::white, alpha)).toImage();
            int most = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    most = std::max(most, qAlpha(image.pixel(x, y)));
            // Drawn with the colour, never denser than it.
            QVERIFY2(most <= alpha + 1, qPrintable(QStringLiteral("icon %1: alpha %2").arg(i).arg(most)));
        }
    }

    void aScrollingWelcomePageKeepsTheThemesScrollBar() {
        auto* tall = new QWidget;
        tall->setMinimumHeight(900);
        Ag::Backdrop window(new Ag::WelcomePage(tall));
        window.resize(480, 480);
        window.show();
        QScrollBar* bar =
            window.findChild<QScrollArea*>(QStringLiteral("welcomeScroll"))->verticalScrollBar();
        QTRY_VERIFY(bar->isVisible());
        const QImage shot = window.grab().toImage();
        const QRect area(bar->mapTo(&window, QPoint(0, 0)), bar->size());
        // A faint handle on the backdrop; a light grey groove or handle is the platform's own.
        int lightest = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                lightest = std::max(lightest, qGray(shot.pixel(x, y)));
        QVERIFY2(lightest < 140, qPrintable(QString::number(lightest)));
    }
};

QTEST_MAIN(KitTest)
#include "test_kit.moc"
