/*
 * Turns the colour table into the application's look. css() writes table colours as style sheet
 * values, and styleSheet() fills a template's $names with them. theme() sets the Fusion style, a
 * palette, a font list and that sheet on the application. paintBackdrop() paints the window's
 * gradient and glows, and blurred() softens an image with repeated box averages. The functions
 * share no state.
 */
#include "kit/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <vector>

namespace cobaltine::Ag {

// Goes through QColor, so alpha comes out as 0 to 255: 0x33FFFFFF gives rgba(255, 255, 255, 51).
QString css(quint32 argb) {
    const QColor c = color(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Keeps the red, green and blue bytes and puts alpha, taken as 0 to 255, in the top byte;
// css(white, 51) gives the same text as css(0x33FFFFFF).
QString css(quint32 argb, int alpha) {
    return css((argb & 0x00FFFFFFu) | quint32(alpha) << 24);
}

// Plain text substitution; $pad is followed by px in the template, so it becomes 10px, or 14px on
// a TV.
QString styleSheet(bool isTv) {
    QString sheet = QStringLiteral(R"(
QWidget { color: $text; }
QScrollArea, QScrollArea > QWidget > QWidget, QStackedWidget { background: transparent; }
QLabel { background: transparent; }
QLineEdit, QPlainTextEdit, QTextEdit {
  background: $fieldFill; border: 1px solid $outline; border-radius: 14px; padding: $padpx 14px; color: $text;
  selection-background-color: $gold; selection-color: $deepNavy;
}
QLineEdit:focus { border: 2px solid $gold; }
QLineEdit[error="true"] { border: 2px solid $error; }
QPushButton { background: transparent; border: 2px solid transparent; outline: none; color: $lightGold; padding: 6px 12px; border-radius: 10px; font-weight: 600; }
QPushButton:hover { background: $goldHover; }
QPushButton:focus { border-color: $gold; }
QPushButton:disabled { color: $disabledGold; }
QPushButton[outlined="true"] { border: 1px solid $goldBorder; padding: 7px 13px; }
QPushButton[outlined="true"]:focus { border: 2px solid $gold; padding: 6px 12px; }
QToolButton { background: transparent; border: 2px solid transparent; border-radius: 10px; padding: 4px; color: $text; }
QToolButton:hover { background: $whiteHover; }
QToolButton:focus { border-color: $gold; }
QDialog { background: $panel; }
QMenu { background: $panel; border: 1px solid $menuBorder; border-radius: 12px; padding: 6px; }
QMenu::item { padding: 8px 18px; border-radius: 8px; color: $text; }
QMenu::item:selected { background: $goldSelected; }
QToolTip { background: $tooltip; color: $text; border: none; border-radius: 8px; padding: 6px 8px; }
QProgressBar { background: $track; border: none; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: $gold; border-radius: 3px; }
QSlider::groove:horizontal { height: 4px; background: $groove; border-radius: 2px; }
QSlider::sub-page:horizontal { background: $gold; border-radius: 2px; }
QSlider::handle:horizontal { background: $white; width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; }
QSlider::handle:horizontal:focus { background: $lightGold; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: $scrollHandle; border-radius: 5px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; }
QScrollBar::handle:horizontal { background: $scrollHandle; border-radius: 5px; min-width: 24px; }
)");
    // Longer names first, so that no name is taken for the start of another.
    const std::pair<const char*, QString> values[] = {
        {"$disabledGold", css(lightGold, 110)},
        {"$goldSelected", css(gold, 51)},
        {"$scrollHandle", css(white, 51)},
        {"$menuBorder", css(white, 34)},
        {"$whiteHover", css(white, 26)},
        {"$goldBorder", css(gold, 102)},
        {"$lightGold", css(lightGold)},
        {"$goldHover", css(gold, 30)},
        {"$fieldFill", css(white, 20)},
        {"$deepNavy", css(deepNavy)},
        {"$outline", css(outline)},
        {"$tooltip", css(surfaceBright, 242)},
        {"$groove", css(white, 60)},
        {"$error", css(errorRed)},
        {"$panel", css(surfaceContainer, 242)},
        {"$track", css(white, 20)},
        {"$white", css(white)},
        {"$text", css(nearWhite)},
        {"$gold", css(gold)},
        {"$pad", QString::number(isTv ? 14 : 10)},
    };
    // Each replace covers every occurrence: had $gold come before $goldHover, the latter would
    // become the gold value followed by Hover.
    for (const auto& [name, value] : values)
        sheet.replace(QLatin1String(name), value);
    return sheet;
}

// The palette covers what the sheet leaves out, such as placeholder text, links and tooltips.
void theme(bool isTv) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette;
    palette.setColor(QPalette::Window, color(surfaceDim));
    palette.setColor(QPalette::WindowText, color(nearWhite));
    palette.setColor(QPalette::Base, color(surfaceDim));
    palette.setColor(QPalette::AlternateBase, color(surfaceContainer));
    palette.setColor(QPalette::Text, color(nearWhite));
    palette.setColor(QPalette::PlaceholderText, color(white, 0x66));
    palette.setColor(QPalette::Button, color(surfaceContainer));
    palette.setColor(QPalette::ButtonText, color(lightGold));
    palette.setColor(QPalette::Highlight, color(gold));
    palette.setColor(QPalette::HighlightedText, color(deepNavy));
    palette.setColor(QPalette::ToolTipBase, color(surfaceBright));
    palette.setColor(QPalette::ToolTipText, color(nearWhite));
    palette.setColor(QPalette::Link, color(lightGold));
    palette.setColor(QPalette::Mid, color(outline));
    palette.setColor(QPalette::Dark, color(deepNavy));
    QApplication::setPalette(palette);

    // Only the families change; the point size stays the application's current one.
    QFont font = QApplication::font();
    font.setFamilies(
        {QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    QApplication::setFont(font);
    // The style sheet is set only when the instance is a QApplication; with none, the palette and
    // font still apply.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        app->setStyleSheet(styleSheet(isTv));
}

void paintBackdrop(QPainter& p, const QRect& r) {
    QLinearGradient base(r.topLeft(), r.bottomRight());
    base.setColorAt(0, color(navy));
    base.setColorAt(0.55, color(surfaceDim));
    base.setColorAt(1, color(deepNavy));
    p.fillRect(r, base);
    const qreal side = std::min(r.width(), r.height());
    const auto glow = [&](qreal ax, qreal ay, qreal radius, const QColor& colour) {
        // ax and ay run from -1 (left or top edge) to 1 (right or bottom): -0.8 and -0.9 put the
        // centre at 10% of the width and 5% of the height.
        const QPointF centre(r.x() + r.width() * (1 + ax) / 2, r.y() + r.height() * (1 + ay) / 2);
        // The radius scales with the shorter side: in 1280 by 800 the first glow reaches 1.1 × 800
        // = 880 pixels.
        QRadialGradient g(centre, radius * side);
        g.setColorAt(0, colour);
        QColor clear = colour;
        clear.setAlpha(0);
        // Fading to the same colour at zero alpha leaves the base untouched past the radius, since
        // each glow fills the whole rectangle.
        g.setColorAt(1, clear);
        p.fillRect(r, g);
    };
    glow(-0.8, -0.9, 1.1, color(glowBlue, 0x33));
    glow(0.9, 1.0, 0.9, color(gold, 0x26));
}

QImage blurred(const QImage& source, int radius) {
    // A radius below 1 returns the source as it is, in its own format; every other path returns
    // premultiplied ARGB32.
    if (radius < 1) return source;
    // With premultiplied pixels all four channels can be averaged alike, so transparent pixels add
    // no colour.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    if (w == 0 || h == 0) return image;
    // Three box passes in each direction come close to a Gaussian.
    const int box = std::max(1, int(radius * 0.58));
    const int span = box * 2 + 1;
    // Each line is copied here first, so the sums read unblurred values while the image itself is
    // overwritten.
    std::vector<quint32> line(std::max(w, h));
    quint32* const bits = reinterpret_cast<quint32*>(image.bits());
    const qsizetype stride = image.bytesPerLine() / 4;
    // count lines of length pixels; step moves along a line and advance to the next one: rows use
    // 1 and stride, columns stride and 1.
    const auto pass = [&](int count, int length, qsizetype step, qsizetype advance) {
        for (int o = 0; o < count; ++o) {
            quint32* const start = bits + o * advance;
            for (int i = 0; i < length; ++i)
                line[i] = start[i * step];
            int sum[4] = {0, 0, 0, 0};
            const auto add = [&](quint32 px, int sign) {
                sum[0] += sign * int(px & 0xFF);
                sum[1] += sign * int((px >> 8) & 0xFF);
                sum[2] += sign * int((px >> 16) & 0xFF);
                sum[3] += sign * int(px >> 24);
            };
            // Primes the window for pixel 0 with indices clamped, so the first pixel counts box +
            // 1 times.
            for (int i = -box; i <= box; ++i)
                add(line[std::clamp(i, 0, length - 1)], 1);
            for (int i = 0; i < length; ++i) {
                // Writes the mean, then slides the window: the pixel at i + box + 1 enters and the
                // one at i - box leaves, both clamped so edge pixels stand in for those outside.
                start[i * step] = quint32(sum[0] / span) | quint32(sum[1] / span) << 8 |
                                  quint32(sum[2] / span) << 16 | quint32(sum[3] / span) << 24;
                add(line[std::min(i + box + 1, length - 1)], 1);
                add(line[std::max(i - box, 0)], -1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(h, w, 1, stride); // rows
        pass(w, h, stride, 1); // columns
    }
    return image;
}

} // namespace cobaltine::Ag
