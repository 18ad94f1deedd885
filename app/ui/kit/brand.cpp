/*
 * Draws the brand's widgets: backdrop, frosted card, gold button, emblem, value pills, footer and
 * maker mark, and arranges them on a welcome page. Blurred glows and shadows come from glowImage,
 * which pads a rounded rectangle by twice the blur and caches the result; each caller offsets the
 * image by that padding. GlassCard paints the window's backdrop under its panel itself and blurs
 * it, keeping the image until the window's size or the panel's place changes. The footer and the
 * mark open the about box when clicked, and the welcome page sizes card and column from its scroll
 * viewport's resizes.
 */
#include "kit/brand.h"

#include "ag_about.h"
#include "detached.h"
#include "kit/layouts.h"
#include "kit/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

namespace cobaltine::Ag {

namespace {

// Rounded rectangle blurred, for glows and shadows; cached per size and colour.
QImage glowImage(QSize size, qreal radius, const QColor& colour, int blur) {
    // Keyed by every parameter. Once it holds more than 64 images it is emptied whole rather than
    // trimmed one by one.
    static QHash<QString, QImage> cache;
    const QString key = QStringLiteral("%1x%2/%3/%4/%5")
                            .arg(size.width())
                            .arg(size.height())
                            .arg(radius)
                            .arg(colour.rgba())
                            .arg(blur);
    if (const auto it = cache.constFind(key); it != cache.cend()) return *it;
    if (cache.size() > 64) cache.clear();
    // The padding gives the blur room to spread. With blur 40, pad is 80, so a 200x100 rectangle
    // sits in a 360x260 image, and callers subtract 80 on each axis to line it up.
    const int pad = blur * 2;
    QImage image(size + QSize(pad * 2, pad * 2), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(pad, pad, size.width(), size.height()), radius, radius);
    p.end();
    // The image is blurred with half the requested value as its radius.
    return cache[key] = blurred(image, blur / 2);
}

// One value: a gold dot and the text in a rounded pill.
class Pill : public QWidget {
public:
    explicit Pill(const QString& text, QWidget* parent = nullptr) : QWidget(parent), m_text(text) {
        QFont f = font();
        // Scaled to 12.5/13 of the inherited size.
        f.setPointSizeF(f.pointSizeF() * 12.5 / 13.0);
        f.setWeight(QFont::DemiBold);
        setFont(f);
        setAccessibleName(text);
    }
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        // Width is 10 padding, a 7-pixel dot, a 7-pixel gap, the text and 10 padding; paintEvent
        // puts the text at 24 = 10 + 7 + 7. Height is the text with 8 above and below.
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
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.setPen(Qt::NoPen);
        p.setBrush(color(gold));
        // The 7-pixel dot is centred vertically.
        p.drawEllipse(QRectF(10, height() / 2.0 - 3.5, 7, 7));
        p.setPen(color(paleGold));
        p.drawText(rect().adjusted(24, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    QString m_text;
};

} // namespace

Backdrop::Backdrop(QWidget* child, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

void Backdrop::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintBackdrop(p, rect());
}

// The card's panel sits inside the widget; the margins hold its shadow.
static const QMargins cardShadow(24, 4, 24, 44);

GlassCard::GlassCard(QWidget* child, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("glassCard"));
    auto* layout = new QVBoxLayout(this);
    // Content is inset 28 beyond the shadow margins, so 52 left and right, 32 top and 72 bottom.
    layout->setContentsMargins(cardShadow.left() + 28, cardShadow.top() + 28, cardShadow.right() + 28,
                               cardShadow.bottom() + 28);
    layout->addWidget(child);
    // The panel is at most 480 wide, the widget at most 528 with its shadow margins.
    setMaximumWidth(480 + cardShadow.left() + cardShadow.right());
    // Its height follows its width (wrapped texts); Maximum would cap it at the height it has at
    // its widest.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void GlassCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect panel = rect().marginsRemoved(cardShadow);
    // Shadow: black at 0x66, 20 down, blur 40.
    const QImage shadow = glowImage(panel.size(), 24, color(black, 0x66), 40);
    // glowImage pads by twice the blur, 80 here, so the image is moved back by 80 and then 20
    // down.
    p.drawImage(panel.topLeft() + QPoint(0, 20) - QPoint(80, 80), shadow);

    // What lies behind the panel is the window's backdrop: render that part, blurred.
    QWidget* window = this->window();
    const QPoint at = mapTo(window, panel.topLeft());
    // Re-rendered only when the window's size, the panel's position in it or the panel's size
    // changes; otherwise the cached m_behind is drawn.
    if (m_behindFor != window->size() || m_behindAt != at || m_behind.size() != panel.size()) {
        // Blurred at a quarter of the size and scaled back: the same look for a fraction of the work.
        const int pad = 36, scale = 4;
        // A 480x300 panel plus 36 on each side is 552x372, drawn at a quarter as 138x93.
        QImage behind((panel.size() + QSize(pad * 2, pad * 2)) / scale, QImage::Format_ARGB32_Premultiplied);
        QPainter bp(&behind);
        bp.scale(1.0 / scale, 1.0 / scale);
        // Moves the window so the point 36 above and left of the panel lands at the image's
        // origin.
        bp.translate(-at + QPoint(pad, pad));
        paintBackdrop(bp, window->rect());
        bp.end();
        // Blur radius 18/4 = 4 at quarter size. After scaling back up, the padding is cut away, so
        // the panel's edges show no blur falloff.
        m_behind = blurred(behind, 18 / scale)
                       .scaled(panel.size() + QSize(pad * 2, pad * 2), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation)
                       .copy(pad, pad, panel.width(), panel.height());
        m_behindFor = window->size();
        m_behindAt = at;
    }
    QPainterPath clip;
    clip.addRoundedRect(QRectF(panel), 24, 24);
    p.save();
    p.setClipPath(clip);
    p.drawImage(panel.topLeft(), m_behind);
    QLinearGradient fill(panel.topLeft(), panel.bottomLeft());
    // A faint white wash over the blurred backdrop, stronger at the top than at the bottom.
    fill.setColorAt(0, color(white, 0x1F));
    fill.setColorAt(1, color(white, 0x0A));
    p.fillRect(panel, fill);
    p.restore();
    p.setPen(QPen(color(white, 0x26), 1));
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
    // Calls whatever action is current at click time, so setAction can swap it later.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
    setAction(std::move(action));
}

void GoldButton::setAction(std::function<void()> action) {
    m_action = std::move(action);
    // An empty action disables the button, and paintEvent then draws it dimmed.
    setEnabled(bool(m_action));
    update();
}

QSize GoldButton::sizeHint() const {
    const QFontMetrics fm(font());
    const int iconWidth = icon().isNull() ? 0 : 20 + 8;
    // With no icon the width is 40 plus the text width, and the height is 30 plus the taller of 20
    // and the line height, plus the 10-pixel glow margin.
    return {20 + iconWidth + fm.horizontalAdvance(text()) + 20 + buttonGlow.left() + buttonGlow.right(),
            15 + std::max(20, fm.height()) + 15 + buttonGlow.top() + buttonGlow.bottom()};
}

void GoldButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect body = rect().marginsRemoved(buttonGlow);
    // A disabled button is drawn at 60% opacity with no glow. The glow's blur 18 pads by 36, and
    // it is shifted 6 down.
    if (!isEnabled())
        p.setOpacity(0.6);
    else
        p.drawImage(body.topLeft() + QPoint(0, 6) - QPoint(36, 36),
                    glowImage(body.size(), 14, color(gold, 0x55), 18));
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, color(lightGold));
    fill.setColorAt(0.5, color(gold));
    fill.setColorAt(1, color(deepGold));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(body), 14, 14);
    p.fillPath(shape, fill);
    if (isDown())
        p.fillPath(shape, color(deepNavy, 40));
    else if (underMouse() && isEnabled())
        p.fillPath(shape, color(white, 28));
    if (hasFocus()) {
        p.setPen(QPen(color(nearWhite), 2));
        p.drawPath(shape);
    }
    const QFontMetrics fm(font());
    const int iconWidth = icon().isNull() ? 0 : 20 + 8;
    const int contentWidth = iconWidth + fm.horizontalAdvance(text());
    // Icon, 8-pixel gap and text are centred together as one block.
    int x = body.center().x() - contentWidth / 2;
    if (!icon().isNull()) {
        QPixmap pm = icon().pixmap(20, 20);
        QPainter tint(&pm);
        // SourceIn recolours the icon's opaque pixels navy and keeps its alpha.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), color(deepNavy));
        tint.end();
        p.drawPixmap(x, body.center().y() - 10, pm);
        x += iconWidth;
    }
    p.setPen(color(deepNavy));
    p.setFont(font());
    p.drawText(QRect(x, body.top(), contentWidth, body.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

CobaltineEmblem::CobaltineEmblem(int size, QWidget* parent) : QWidget(parent), m_size(size) {
    // The 16-pixel margin on each side holds the glow, which glowImage pads by 30, hence the 16 -
    // 30 offset.
    setFixedSize(size + 32, size + 32);
    setAccessibleName(QStringLiteral("Cobaltine"));
}

void CobaltineEmblem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(16, 16, m_size, m_size);
    // The corner radius scales with size: 15 at 64, 30 at 128.
    const qreal radius = 15.0 * m_size / 64.0;
    p.drawImage(QPointF(16 - 30, 16 - 30), glowImage(QSize(m_size, m_size), radius, color(gold, 0x33), 15));
    // Loaded once and shared by every emblem.
    static const QImage mark(QStringLiteral(":/brand/cobaltine-mark.png"));
    QPainterPath clip;
    clip.addRoundedRect(square, radius, radius);
    p.save();
    p.setClipPath(clip);
    p.drawImage(square, mark);
    p.restore();
    p.setPen(QPen(color(gold, 0x66), 1));
    p.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

Values::Values(QWidget* parent) : QWidget(parent) {
    auto* flow = new ui::FlowLayout(this, 8);
    for (const char* value : {"No Subscriptions", "No Ads", "No Tracking", "No Stored Cards",
                              "Privacy Respected", "Transparent By Design", "Fair, Affordable Prices",
                              "Honest In Everything We Do", "Built To Make You Smile"})
        flow->addWidget(new Pill(QString::fromUtf8(value)));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the flow layout wrap the pills onto as many rows as the width needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

AmbergroveFooter::AmbergroveFooter(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("ambergroveFooter"));
    setAccessibleName(QStringLiteral("About Cobaltine by Ambergrove"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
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
    // The labels let clicks through, so they reach the button under them.
    for (QLabel* label : {by, logo}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
    // Each click opens another about box over this widget's window without waiting for it to
    // close.
    connect(this, &QAbstractButton::clicked, this, [this] { runDetached(showAgAbout(this)); });
}

int AmbergroveFooter::logoHeight() const {
    // The logo is 72 tall when the window is at least 720 wide, and 60 otherwise.
    return window()->width() >= 720 ? 72 : 60;
}

QSize AmbergroveFooter::sizeHint() const {
    return QAbstractButton::sizeHint().expandedTo(layout()->sizeHint());
}

void AmbergroveFooter::showEvent(QShowEvent* event) {
    window()->installEventFilter(this);
    // A null event stands for "size the logo now", so it is right before the window's first
    // resize.
    eventFilter(window(), nullptr);
    QAbstractButton::showEvent(event);
}

bool AmbergroveFooter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window() && (!event || event->type() == QEvent::Resize)) {
        auto* logo = findChild<QLabel*>(QStringLiteral("ambergroveLogo"));
        const int h = logoHeight();
        // Rescaled from the full-size m_logo only when the needed height changes; at 72 with a
        // device pixel ratio of 2 the pixmap is 144 pixels tall.
        if (logo && logo->pixmap().height() != h) {
            const qreal dpr = devicePixelRatioF();
            QPixmap scaled = m_logo.scaledToHeight(int(h * dpr), Qt::SmoothTransformation);
            scaled.setDevicePixelRatio(dpr);
            logo->setPixmap(scaled);
        }
    }
    // Returning false lets the resize still reach the window.
    return false;
}

void AmbergroveFooter::paintEvent(QPaintEvent*) {
    // At rest nothing is drawn. A rounded highlight appears when the button is hovered, focused or
    // pressed, and it is stronger while pressed.
    if (!(underMouse() || hasFocus() || isDown())) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color(white, isDown() ? 36 : 18));
    p.drawRoundedRect(QRectF(rect()), 12, 12);
}

MakerMark::MakerMark(QWidget* parent)
    : QAbstractButton(parent), m_mark(QStringLiteral(":/brand/ambergrove-mark.png")) {
    const QString tip = QStringLiteral("About Cobaltine by Ambergrove");
    setObjectName(QStringLiteral("aboutButton"));
    setToolTip(tip);
    setAccessibleName(tip);
    // Keeps the image's aspect at a height of 64, so a 128x64 image gives a width of 128; if the
    // image did not load, the widget is 64 square.
    const int width = m_mark.isNull() ? 64 : qRound(64.0 * m_mark.width() / m_mark.height());
    setFixedSize(width, 64);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { runDetached(showAgAbout(this)); });
}

void MakerMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(rect(), m_mark);
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

WelcomePage::WelcomePage(QWidget* child, QWidget* topBar, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    if (topBar) outer->addWidget(topBar);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("welcomeScroll"));
    // Tab walks the card's controls and the page scrolls to each; the area itself is no stop.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setFrameShape(QFrame::NoFrame);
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
    column->addStretch(1);
    column->addSpacing(8);
    // Centred in a row rather than by alignment: the column then asks the card for its height at
    // the card's own width, not at the column's, so wrapped texts get the lines they need and
    // nothing in the card is squeezed.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_card);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    column->addSpacing(28);
    column->addWidget(m_footer, 0, Qt::AlignHCenter);
    m_scroll->setWidget(m_content);
    // Viewport resizes drive the card's width and the column's height in eventFilter.
    m_scroll->viewport()->installEventFilter(this);
}

bool WelcomePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_scroll->viewport() && event->type() == QEvent::Resize) {
        // The card grows with the window up to its maximum; the column is at least the window's height.
        const QSize available = m_scroll->viewport()->size();
        // The card tracks the viewport less the column's 24-pixel side margins, capped at its
        // maximum of 528.
        m_card->setMinimumWidth(std::min(m_card->maximumWidth(), available.width() - 48));
        // With the column at least as tall as the viewport, the two stretches centre the card
        // vertically when there is room.
        m_content->setMinimumHeight(available.height());
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace cobaltine::Ag
