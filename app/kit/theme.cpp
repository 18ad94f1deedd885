/*
 * Paints the brand look and builds its widgets. theme sets a palette, font and style sheet for the
 * whole application, and the widgets paint themselves with the same colour constants.
 * paintBackdrop is the shared source of the background: AgBackdrop paints it directly, and
 * GlassCard re-renders the part under its panel, blurs it with blurred and caches the result until
 * its size or its position in the window changes. glowImage blurs a rounded rectangle once per
 * size, radius, colour and blur and keeps it in a shared cache, so the shadows and glows of the
 * card, gold button and emblem are not rebuilt on every paint. AgWelcomePage puts the card and the
 * footer in a scroll area and sizes the card from an event filter on the viewport.
 */
#include "kit/theme.h"

#include "ag_about.h"
#include "detached.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <cmath>
#include <vector>

namespace cobaltine::Ag {

namespace {

// Turns a 0xAARRGGBB value into the rgba() form the style sheet takes, with every channel, alpha
// included, as an integer from 0 to 255.
QString css(quint32 argb) {
    const QColor c = color(argb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Rounded rectangle blurred, for glows and shadows; cached per size and colour.
QImage glowImage(QSize size, qreal radius, quint32 argb, int blur) {
    // Shared by every caller and has no lock, so calls must come from one thread. Past 64 entries
    // it is emptied outright rather than trimmed, and the next miss starts filling it again.
    static QHash<QString, QImage> cache;
    // The key holds every argument, so two calls that differ in any of them get separate images.
    const QString key =
        QStringLiteral("%1x%2/%3/%4/%5").arg(size.width()).arg(size.height()).arg(radius).arg(argb).arg(blur);
    if (const auto it = cache.constFind(key); it != cache.cend()) return *it;
    if (cache.size() > 64) cache.clear();
    // The image is larger than the shape by twice the blur on each side, so the blurred edge has
    // room to fade out. Callers offset the drawn image by this pad: blur 40 gives a pad of 80,
    // which is why GlassCard subtracts QPoint(80, 80).
    const int pad = blur * 2;
    QImage image(size + QSize(pad * 2, pad * 2), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(argb));
    p.drawRoundedRect(QRectF(pad, pad, size.width(), size.height()), radius, radius);
    p.end();
    // The blur radius is half the blur value: blur 40 becomes radius 20, which is a box of 11 in
    // blurred.
    return cache[key] = blurred(image, blur / 2);
}

// Arranges children left to right and wraps them into rows.
class FlowLayout : public QLayout {
public:
    // Items keep their size hints. Only the gap between them, both across and down, comes from
    // spacing, and the layout has no margins.
    FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // The layout owns its items, so each one is taken out and deleted here. Widgets inside the
    // items stay with their parent widget.
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // QList::value returns a null pointer for an index out of range, which is how QLayout callers
    // find the end.
    QLayoutItem* itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem* takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return {}; }
    // Reporting a height for any width makes parents call arrange, without moving anything, to
    // learn how tall the rows become at that width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // The hint and the minimum are both the largest item minimum, so the layout can shrink to one
    // item per row. The real height comes from heightForWidth.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }

private:
    // Places items in order and returns the height used. An item starts a new row only if it is
    // not first in its row and its right edge would pass the rectangle, so an item wider than the
    // rectangle sits alone in its row. Example with width 200 and spacing 8: items 120 and 90 wide
    // start at x 0 and x 128, and 128 plus 90 ends at 218, so the second item wraps to x 0, one
    // row height plus 8 lower.
    int arrange(const QRect& rect, bool apply) const {
        int x = rect.x(), y = rect.y(), rowHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            if (x > rect.x() && x + hint.width() > rect.right() + 1) {
                x = rect.x();
                y += rowHeight + m_spacing;
                rowHeight = 0;
            }
            if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            rowHeight = std::max(rowHeight, hint.height());
        }
        // Height from the top of the rectangle to the bottom of the last row, or zero when there
        // are no items.
        return y + rowHeight - rect.y();
    }
    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// One value: a gold dot and the text in a rounded pill.
class Pill : public QWidget {
public:
    explicit Pill(const QString& text, QWidget* parent = nullptr) : QWidget(parent), m_text(text) {
        QFont f = font();
        // Text is drawn slightly smaller than the widget's font, scaled by 12.5 over 13.
        f.setPointSizeF(f.pointSizeF() * 12.5 / 13.0);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        // The pill paints its own text, so the accessible name is what carries that text to
        // assistive tools.
        setAccessibleName(text);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // Left padding 10, dot 7, gap 7, then the text and right padding 10, with 8 above and
        // below the text. paintEvent uses the same numbers: the dot at x 10 and the text from x
        // 24.
        return {10 + 7 + 7 + fm.horizontalAdvance(m_text) + 10, 8 + fm.height() + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor border = color(gold);
        border.setAlphaF(0.25);
        p.setPen(QPen(border, 1));
        p.setBrush(color(surfaceContainer));
        // The half-pixel inset puts the 1-pixel border on whole pixels instead of smearing it
        // across two.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(color(gold));
        // The 7-pixel dot is centred on the widget's height.
        p.drawEllipse(QRectF(10, height() / 2.0 - 3.5, 7, 7));
        p.setPen(color(0xFFF3E6C4));
        p.drawText(rect().adjusted(24, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    QString m_text;
};

} // namespace

// Fills the seven placeholders in order: %1 text colour, %2 field fill, %3 field border, %4
// vertical field padding, %5 accent for focus, selection, progress and sliders, %6 selected text,
// %7 button text. Only %4 depends on isTv, 14 instead of 10.
QString styleSheet(bool isTv) {
    const int pad = isTv ? 14 : 10;
    return QStringLiteral(R"(
QWidget { color: %1; }
QScrollArea, QScrollArea > QWidget > QWidget, QStackedWidget { background: transparent; }
QLabel { background: transparent; }
QLineEdit, QPlainTextEdit, QTextEdit {
  background: %2; border: 1px solid %3; border-radius: 14px; padding: %4px 14px; color: %1;
  selection-background-color: %5; selection-color: %6;
}
QLineEdit:focus { border: 2px solid %5; }
QLineEdit[error="true"] { border: 2px solid #FFB4AB; }
QPushButton { background: transparent; border: none; color: %7; padding: 8px 14px; border-radius: 10px; font-weight: 600; }
QPushButton:hover, QPushButton:focus { background: rgba(226, 194, 124, 30); }
QPushButton:disabled { color: rgba(238, 217, 166, 110); }
QPushButton[outlined="true"] { border: 1px solid rgba(226, 194, 124, 102); }
QToolButton { background: transparent; border: none; border-radius: 10px; padding: 6px; color: %1; }
QToolButton:hover, QToolButton:focus { background: rgba(255, 255, 255, 26); }
QDialog { background: rgba(1, 63, 106, 242); }
QMenu { background: rgba(1, 63, 106, 242); border: 1px solid rgba(255, 255, 255, 34); border-radius: 12px; padding: 6px; }
QMenu::item { padding: 8px 18px; border-radius: 8px; color: %1; }
QMenu::item:selected { background: rgba(226, 194, 124, 51); }
QToolTip { background: rgba(2, 75, 124, 242); color: %1; border: none; border-radius: 8px; padding: 6px 8px; }
QProgressBar { background: rgba(255, 255, 255, 20); border: none; border-radius: 3px; max-height: 6px; }
QProgressBar::chunk { background: %5; border-radius: 3px; }
QSlider::groove:horizontal { height: 4px; background: rgba(255, 255, 255, 60); border-radius: 2px; }
QSlider::sub-page:horizontal { background: %5; border-radius: 2px; }
QSlider::handle:horizontal { background: #FFFFFF; width: 14px; height: 14px; margin: -5px 0; border-radius: 7px; }
QSlider::handle:horizontal:focus { background: %7; }
QScrollBar:vertical { background: transparent; width: 10px; }
QScrollBar::handle:vertical { background: rgba(255, 255, 255, 51); border-radius: 5px; min-height: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }
QScrollBar:horizontal { background: transparent; height: 10px; }
QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 51); border-radius: 5px; min-width: 24px; }
)")
        .arg(css(nearWhite), css(0x14FFFFFF), css(outline), QString::number(pad), css(gold), css(deepNavy),
             css(lightGold));
}

void theme(bool isTv) {
    // The style is set before the palette because changing the application style puts the palette
    // back to its defaults, which would undo the colours set below.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QPalette palette;
    palette.setColor(QPalette::Window, color(surfaceDim));
    palette.setColor(QPalette::WindowText, color(nearWhite));
    palette.setColor(QPalette::Base, color(surfaceDim));
    palette.setColor(QPalette::AlternateBase, color(surfaceContainer));
    palette.setColor(QPalette::Text, color(nearWhite));
    palette.setColor(QPalette::PlaceholderText, color(0x66FFFFFF));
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

    QFont font = QApplication::font();
    // Families are tried in order, and the first one installed is used.
    font.setFamilies(
        {QStringLiteral("Segoe UI"), QStringLiteral("Noto Sans"), QStringLiteral("DejaVu Sans")});
    QApplication::setFont(font);
    // Only a QApplication carries a style sheet. Under any other core application instance the
    // cast gives null and the sheet is skipped.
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
    // A glow's centre is given from -1 to 1 across the rectangle, and its radius as a share of the
    // shorter side. The first call puts its centre at 10 % of the width and 5 % of the height with
    // a radius of 1.1 sides. The second puts its centre 95 % across on the bottom edge with 0.9
    // sides.
    const auto glow = [&](qreal ax, qreal ay, qreal radius, quint32 argb) {
        const QPointF centre(r.x() + r.width() * (1 + ax) / 2, r.y() + r.height() * (1 + ay) / 2);
        QRadialGradient g(centre, radius * side);
        g.setColorAt(0, color(argb));
        // The outer stop is the same colour at zero alpha, so only opacity changes across the
        // glow.
        QColor clear = color(argb);
        clear.setAlpha(0);
        g.setColorAt(1, clear);
        // This fills the whole rectangle, and beyond the radius the gradient keeps its transparent
        // end stop.
        p.fillRect(r, g);
    };
    glow(-0.8, -0.9, 1.1, 0x332F6C98);
    glow(0.9, 1.0, 0.9, 0x26E2C27C);
}

QImage blurred(const QImage& source, int radius) {
    // A radius below 1 returns the source as it is, without converting it to premultiplied.
    if (radius < 1) return source;
    // Premultiplied pixels let the four channels be averaged on their own without coloured fringes
    // where alpha falls off.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    if (w == 0 || h == 0) return image;
    // Three box passes in each direction come close to a Gaussian.
    const int box = std::max(1, int(radius * 0.58));
    const int span = box * 2 + 1;
    // Scratch copy of one row or column, sized for the longer of the two.
    std::vector<quint32> line(std::max(w, h));
    quint32* const bits = reinterpret_cast<quint32*>(image.bits());
    // Pixels per scan line: row o starts at bits + o * stride, and a column steps down by stride.
    const qsizetype stride = image.bytesPerLine() / 4;
    // Blurs in one direction: count lines, each length pixels long, with pixel i at start[i *
    // step] and line o at bits + o * advance.
    const auto pass = [&](int count, int length, qsizetype step, qsizetype advance) {
        for (int o = 0; o < count; ++o) {
            quint32* const start = bits + o * advance;
            // The line is copied first because results are written back into the same pixels that
            // the sliding window still has to read.
            for (int i = 0; i < length; ++i)
                line[i] = start[i * step];
            int sum[4] = {0, 0, 0, 0};
            const auto add = [&](quint32 px, int sign) {
                sum[0] += sign * int(px & 0xFF);
                sum[1] += sign * int((px >> 8) & 0xFF);
                sum[2] += sign * int((px >> 16) & 0xFF);
                sum[3] += sign * int(px >> 24);
            };
            // Sets up the running window around pixel 0. Indexes past either end clamp to the edge
            // pixel, so edges are averaged with copies of themselves instead of with nothing.
            for (int i = -box; i <= box; ++i)
                add(line[std::clamp(i, 0, length - 1)], 1);
            for (int i = 0; i < length; ++i) {
                // Writes the average, then slides the window one step: pixel i + box + 1 comes in
                // and pixel i - box goes out, both clamped to the line. Each channel has its own
                // sum and goes back into its own byte.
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

// The child, if given, fills the widget with no margins, and paintEvent paints the backdrop
// beneath it.
AgBackdrop::AgBackdrop(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

void AgBackdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackdrop(p, rect());
}

// The card's panel sits inside the widget; the margins hold its shadow.
static const QMargins cardShadow(24, 4, 24, 44);

// The layout margins are the shadow margins plus 28, so the child sits 28 inside the visible
// panel. The widget is at most 480 plus 48 of shadow wide, leaving a panel at most 480 wide. It
// takes any width up to that but no more height than its hint.
GlassCard::GlassCard(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("glassCard"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(cardShadow.left() + 28, cardShadow.top() + 28, cardShadow.right() + 28,
                               cardShadow.bottom() + 28);
    layout->addWidget(child);
    setMaximumWidth(480 + cardShadow.left() + cardShadow.right());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel = rect().marginsRemoved(cardShadow);
    // Shadow: 0x66000000, 20 down, blur 40.
    const QImage shadow = glowImage(panel.size(), 24, 0x66000000, 40);
    p.drawImage(panel.topLeft() + QPoint(0, 20) - QPoint(80, 80), shadow);

    // What lies behind the panel is the window's backdrop: render that part, blurred.
    QWidget* window = this->window();
    // The cached image is valid for one window size, one panel position in the window and one
    // panel size. Any change to these rebuilds it, and otherwise the image from the last paint is
    // reused.
    const QPoint at = mapTo(window, panel.topLeft());
    if (m_behindFor != window->size() || m_behindAt != at || m_behind.size() != panel.size()) {
        // Blurred at a quarter of the size and scaled back: the same look for a fraction of the work.
        const int pad = 36, scale = 4;
        // An extra 36 of backdrop on each side gives the blur real pixels near the panel edge
        // before the pad is cut away. Example: a 480 by 300 panel needs 552 by 372, painted at 138
        // by 93.
        QImage behind((panel.size() + QSize(pad * 2, pad * 2)) / scale, QImage::Format_ARGB32_Premultiplied);
        QPainter bp(&behind);
        bp.scale(1.0 / scale, 1.0 / scale);
        // The scale and translate map window coordinates into the small image so that its origin
        // is the panel's top-left minus the pad. The backdrop is painted for the whole window
        // rect, and the image keeps only its own part.
        bp.translate(-at + QPoint(pad, pad));
        paintBackdrop(bp, window->rect());
        bp.end();
        // 18 / 4 is 4 in integer division, so the blur has radius 4 at quarter scale. The result
        // is scaled back to the full padded size and the pad cut off, leaving exactly the panel's
        // size, which the size check above relies on.
        m_behind = blurred(behind, 18 / scale)
                       .scaled(panel.size() + QSize(pad * 2, pad * 2), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation)
                       .copy(pad, pad, panel.width(), panel.height());
        m_behindFor = window->size();
        m_behindAt = at;
    }
    // The backdrop copy and the white fill are clipped to the panel's rounded shape, and restore
    // removes the clip before the border is drawn.
    QPainterPath clip;
    clip.addRoundedRect(QRectF(panel), 24, 24);
    p.save();
    p.setClipPath(clip);
    p.drawImage(panel.topLeft(), m_behind);
    QLinearGradient fill(panel.topLeft(), panel.bottomLeft());
    fill.setColorAt(0, color(0x1FFFFFFF));
    fill.setColorAt(1, color(0x0AFFFFFF));
    p.fillRect(panel, fill);
    p.restore();
    p.setPen(QPen(color(0x26FFFFFF), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(panel).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

// The button's body sits inside the widget; the margins hold its glow.
static const QMargins buttonGlow(0, 0, 0, 10);

GoldButton::GoldButton(const QString& label, std::function<void()> action, const QIcon& icon, QWidget* parent)
    : QAbstractButton(parent) {
    setText(label);
    setIcon(icon);
    setIconSize(QSize(20, 20));
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    QFont f = font();
    f.setPointSizeF(f.pointSizeF() * 15.0 / 13.0);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    setFont(f);
    // The click handler reads m_action at click time, so a later setAction takes effect without
    // reconnecting, and an empty action does nothing.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
    // Goes through setAction so the enabled state follows whether an action was given.
    setAction(std::move(action));
}

void GoldButton::setAction(std::function<void()> action) {
    m_action = std::move(action);
    // The button is disabled exactly when the action is empty, and that also keeps clicks from
    // reaching it.
    setEnabled(bool(m_action));
    // Repaints because a disabled button is drawn differently.
    update();
}

QSize GoldButton::sizeHint() const {
    const QFontMetrics fm(font());
    // An icon takes 20 plus a gap of 8 when there is one. Width is 20 of padding on each side of
    // icon and text. Height is 15 above and below the taller of the icon and the text, plus the 10
    // of glow margin under the body.
    const int iconWidth = icon().isNull() ? 0 : 20 + 8;
    return {20 + iconWidth + fm.horizontalAdvance(text()) + 20 + buttonGlow.left() + buttonGlow.right(),
            15 + std::max(20, fm.height()) + 15 + buttonGlow.top() + buttonGlow.bottom()};
}

void GoldButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect body = rect().marginsRemoved(buttonGlow);
    // When disabled, the whole button is drawn at 60 % opacity with no glow. When enabled, the
    // glow (blur 18, so a pad of 36) is lined up with the body and dropped 6.
    if (!isEnabled())
        p.setOpacity(0.6);
    else
        p.drawImage(body.topLeft() + QPoint(0, 6) - QPoint(36, 36),
                    glowImage(body.size(), 14, 0x55E2C27C, 18));
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, color(lightGold));
    fill.setColorAt(0.5, color(gold));
    fill.setColorAt(1, color(deepGold));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(body), 14, 14);
    p.fillPath(shape, fill);
    // Pressed darkens and hover lightens. The two never stack, and hover shows only while the
    // button is enabled.
    if (isDown())
        p.fillPath(shape, QColor(1, 31, 54, 40));
    else if (underMouse() && isEnabled())
        p.fillPath(shape, QColor(255, 255, 255, 28));
    if (hasFocus()) {
        p.setPen(QPen(color(nearWhite), 2));
        p.drawPath(shape);
    }
    const QFontMetrics fm(font());
    const int iconWidth = icon().isNull() ? 0 : 20 + 8;
    const int contentWidth = iconWidth + fm.horizontalAdvance(text());
    // Icon and text are centred together as one block, and x is where that block starts.
    int x = body.center().x() - contentWidth / 2;
    if (!icon().isNull()) {
        QPixmap pm = icon().pixmap(20, 20);
        QPainter tint(&pm);
        // SourceIn keeps the icon's alpha and replaces its colour, so any icon comes out in the
        // same dark tone as the text.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), color(deepNavy));
        tint.end();
        // The icon is 20 high, so it starts 10 above the body's centre.
        p.drawPixmap(x, body.center().y() - 10, pm);
        x += iconWidth;
    }
    p.setPen(color(deepNavy));
    p.setFont(font());
    p.drawText(QRect(x, body.top(), contentWidth, body.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

CobaltineEmblem::CobaltineEmblem(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    // The widget is 32 larger than the mark, 16 on each side, to hold the glow.
    setFixedSize(size + 32, size + 32);
    setAccessibleName(QStringLiteral("Cobaltine"));
}

void CobaltineEmblem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(16, 16, m_size, m_size);
    // The corner radius scales with size at 15 per 64: size 64 gives 15 and size 96 gives 22.5.
    const qreal radius = 15.0 * m_size / 64.0;
    // Blur 15 gives a pad of 30, so drawing at 16 minus 30 lines the glow up with the square.
    p.drawImage(QPointF(16 - 30, 16 - 30), glowImage(QSize(m_size, m_size), radius, 0x33E2C27C, 15));
    // Loaded once, on the first paint of any emblem, and shared by all of them.
    static const QImage mark(QStringLiteral(":/brand/cobaltine-mark.png"));
    QPainterPath clip;
    clip.addRoundedRect(square, radius, radius);
    p.save();
    p.setClipPath(clip);
    // The mark is scaled into the square and clipped to the same rounded shape as the border.
    p.drawImage(square, mark);
    p.restore();
    QColor border = color(0x66E2C27C);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

AgValues::AgValues(QWidget* parent) : QWidget(parent) {
    // The pills wrap through FlowLayout with 8 between them.
    auto* flow = new FlowLayout(this, 8);
    for (const char* value : {"No Subscriptions", "No Ads", "No Tracking", "No Stored Cards",
                              "Privacy Respected", "Transparent By Design", "Fair, Affordable Prices",
                              "Honest In Everything We Do", "Built To Make You Smile"})
        flow->addWidget(new Pill(QString::fromUtf8(value)));
    // Height-for-width makes a parent layout give this widget the height FlowLayout needs at its
    // current width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AmbergroveFooter::AmbergroveFooter(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("ambergroveFooter"));
    setAccessibleName(QStringLiteral("About Cobaltine by Ambergrove"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The source image is kept at full size, and eventFilter gives the label a copy scaled from
    // it.
    m_logo = QPixmap(QStringLiteral(":/brand/ambergrove-logo.png"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(10);
    auto* by = new QLabel(QStringLiteral("By Ambergrove"));
    QFont f = by->font();
    f.setPointSizeF(f.pointSizeF() * 13.5 / 13.0);
    f.setWeight(QFont::Medium);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    by->setFont(f);
    by->setStyleSheet(QStringLiteral("color: %1;").arg(css(lightGold)));
    by->setAlignment(Qt::AlignCenter);
    auto* logo = new QLabel;
    logo->setObjectName(QStringLiteral("ambergroveLogo"));
    logo->setAccessibleName(QStringLiteral("Ambergrove Technologies"));
    logo->setAlignment(Qt::AlignCenter);
    // Both labels let mouse events through, so a click anywhere on the footer reaches the button.
    for (QLabel* label : {by, logo}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    connect(this, &QAbstractButton::clicked, this, [this] { runDetached(showAgAbout(this)); });
}

int AmbergroveFooter::logoHeight() const {
    return window()->width() >= 720 ? 72 : 60;
}

QSize AmbergroveFooter::sizeHint() const {
    // The hint is at least the layout's hint, so both labels fit inside the button.
    return QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
}

void AmbergroveFooter::showEvent(QShowEvent* event) {
    // The logo height depends on the window width, so the footer watches the window for resizes.
    // The direct call with a null event sizes the logo before the first paint.
    window()->installEventFilter(this);
    eventFilter(window(), nullptr);
    QAbstractButton::showEvent(event);
}

bool AmbergroveFooter::eventFilter(QObject* watched, QEvent* event) {
    // A null event stands for the first call, made from showEvent.
    if (watched == window() && (!event || event->type() == QEvent::Resize)) {
        auto* logo = findChild<QLabel*>(QStringLiteral("ambergroveLogo"));
        const int h = logoHeight();
        // The logo is rescaled only when its pixmap height differs from the target.
        if (logo && logo->pixmap().height() != h) {
            const qreal dpr = devicePixelRatioF();
            // Scaled to the target height times the device pixel ratio and tagged with that ratio,
            // so it shows h logical pixels high and stays sharp on dense screens.
            QPixmap scaled = m_logo.scaledToHeight(int(h * dpr), Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(dpr);
            logo->setPixmap(scaled);
        }
    }
    // The event is never consumed, so the window still handles its own resize.
    return false;
}

void AmbergroveFooter::paintEvent(QPaintEvent*) {
    // Nothing is painted at rest. A translucent rounded fill marks hover or focus, and pressing
    // doubles its alpha from 18 to 36.
    if (!(underMouse() || hasFocus() || isDown())) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, isDown() ? 36 : 18));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

AgWelcomePage::AgWelcomePage(QWidget* child, QWidget* topBar, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (topBar) outer->addWidget(topBar);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("welcomeScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A widget-resizable scroll area makes the content follow the viewport's width, with
    // horizontal scrolling off. The viewport is left unfilled so whatever is painted behind the
    // page shows through.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);

    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(0);
    m_card = new GlassCard(child);
    m_footer = new AmbergroveFooter;
    // The two stretches share any spare height equally, with the card between them and the footer
    // at the bottom. The fixed gaps of 8 and 28 stay even when there is no spare height.
    column->addStretch(1);
    column->addSpacing(8);
    column->addWidget(m_card, 0, Qt::AlignHCenter);
    column->addStretch(1);
    column->addSpacing(28);
    column->addWidget(m_footer, 0, Qt::AlignHCenter);
    m_scroll->setWidget(m_content);
    // Viewport resizes drive the card width and the content height in eventFilter.
    m_scroll->viewport()->installEventFilter(this);
}

bool AgWelcomePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        // The card grows with the window up to its maximum; the column is at least the window's height.
        const QSize available = m_scroll->viewport()->size();
        // 48 is the column's left and right margins. Example: a viewport 400 wide asks for at
        // least 352, and one 1000 wide asks for 528, the card's maximum.
        m_card->setMinimumWidth(std::min(m_card->maximumWidth(), available.width() - 48));
        // Content as tall as the viewport lets the stretches push the footer to the bottom, and
        // taller content scrolls.
        m_content->setMinimumHeight(available.height());
    }
    // The resize still goes on to the viewport.
    return QWidget::eventFilter(watched, event);
}

} // namespace cobaltine::Ag
