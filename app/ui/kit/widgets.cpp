/*
 * Builds the shared widgets from the theme's colour table. text() styles a label relative to the
 * application font, and field() stacks a caption, a line edit and a helper line. BadgeButton pins
 * a count label to its corner, and LeadingIcon paints an icon inside a line edit through an event
 * filter. WrappingButton measures and paints a word-wrapped label, and Switch paints its own track
 * and knob. Each widget takes its colour from a small style sheet of its own or from the painter.
 */
#include "kit/widgets.h"

#include "kit/theme.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine::ui {

// Sizes are factors of the application font at call time: at a 10 pt base, Title is 20, Headline
// 16, Small 9.2, Spaced 8.5 and Code 26. Only Body and Headline wrap.
QLabel* text(const QString& content, TextStyle style, Qt::Alignment align) {
    auto* label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(align);
    label->setWordWrap(style == TextStyle::Body || style == TextStyle::Headline);
    QFont f = QApplication::font();
    const qreal base = f.pointSizeF();
    quint32 colour = Ag::nearWhite;
    switch (style) {
    case TextStyle::Title:
        f.setPointSizeF(base * 2.0);
        f.setWeight(QFont::DemiBold);
        break;
    case TextStyle::Headline:
        f.setPointSizeF(base * 1.6);
        break;
    case TextStyle::Body:
        colour = Ag::greyBlue;
        break;
    case TextStyle::Small:
        f.setPointSizeF(base * 0.92);
        colour = Ag::lightGold;
        break;
    case TextStyle::Spaced:
        f.setPointSizeF(base * 0.85);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 2.4);
        colour = Ag::greyBlue;
        break;
    case TextStyle::Mono:
    case TextStyle::Code:
        // The fixed font replaces the family but keeps the size from the base captured above.
        f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setPointSizeF(style == TextStyle::Code ? base * 2.6 : base);
        if (style == TextStyle::Code) {
            f.setWeight(QFont::Bold);
            f.setLetterSpacing(QFont::AbsoluteSpacing, 6);
            colour = Ag::lightGold;
        } else {
            colour = Ag::greyBlue;
        }
        break;
    }
    label->setFont(f);
    // The colour goes in as #AARRGGBB through the label's own sheet, which wins over the
    // application sheet's QWidget colour.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(colour).name(QColor::HexArgb)));
    return label;
}

BadgeButton::BadgeButton(const QString& objectName, const QString& tip, Icon icon, const QString& badgeName,
                         QWidget* parent)
    : QToolButton(parent) {
    setObjectName(objectName);
    setToolTip(tip);
    setAccessibleName(tip);
    setIcon(glyph(icon, Ag::color(Ag::nearWhite)));
    setIconSize(QSize(22, 22));
    setAutoRaise(true);
    m_badge = new QLabel(this);
    m_badge->setObjectName(badgeName);
    m_badge->setAlignment(Qt::AlignCenter);
    // Transparent to the mouse, so clicks on the badge reach the button.
    m_badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_badge->setStyleSheet(QStringLiteral("background: %1; color: %2; border-radius: 8px; font-size: 10px;"
                                          " font-weight: 700; padding: 0 4px;")
                               .arg(Ag::css(Ag::gold), Ag::css(Ag::deepNavy)));
}

void BadgeButton::setCount(int count, const QString& spoken) {
    // A count of 0 or below hides the badge and clears the description, so screen readers hear
    // spoken only while the badge shows.
    m_badge->setVisible(count > 0);
    m_badge->setText(QString::number(count));
    m_badge->setAccessibleName(spoken);
    setAccessibleDescription(count > 0 ? spoken : QString());
    // adjustSize fits the text, and the 16 px minimum widens a single digit. On a 40 px button a
    // 16 px badge goes to x = 40 - 16 - 1 = 23.
    m_badge->adjustSize();
    m_badge->setMinimumWidth(16);
    m_badge->setFixedHeight(16);
    m_badge->move(width() - m_badge->width() - 1, 1);
}

void BadgeButton::resizeEvent(QResizeEvent* event) {
    QToolButton::resizeEvent(event);
    // Re-pinned on each resize, since its x depends on the button's width.
    m_badge->move(width() - m_badge->width() - 1, 1);
}

namespace {

// Paints a field's leading icon over it. A line edit action would show it too, but Qt makes that
// a button of its own, which screen readers announce as a button without a name.
class LeadingIcon : public QObject {
public:
    static constexpr int side = 18, left = 14;

    // Parented to the edit, so it is deleted with it; the 28 px text margin keeps typed text clear
    // of the 18 px icon drawn from x = 14.
    LeadingIcon(QLineEdit* edit, Icon icon) : QObject(edit), m_icon(icon) {
        edit->setTextMargins(side + 10, 0, 0, 0);
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        auto* edit = static_cast<QLineEdit*>(watched);
        // The field paints itself first; the filter stands in for its delivery.
        static_cast<QObject*>(edit)->event(event);
        QPainter p(edit);
        // In a 44 px field the icon's top is (44 - 18) / 2 = 13; the pixmap is made at the device
        // pixel ratio.
        p.drawPixmap(left, (edit->height() - side) / 2,
                     iconPixmap(m_icon, side, Ag::color(Ag::greyBlue), edit->devicePixelRatioF()));
        // The field has already painted, so Qt must not deliver the event again and paint over the
        // icon.
        return true;
    }

private:
    Icon m_icon;
};

} // namespace

QWidget* field(const QString& label, QLineEdit* edit, Icon icon, const QString& helper) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = new QLabel(label);
    // The buddy ties the caption to the edit, so its mnemonic moves focus there.
    caption->setBuddy(edit);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(Ag::lightGold).name()));
    column->addWidget(caption);
    new LeadingIcon(edit, icon);
    edit->setMinimumHeight(44);
    column->addWidget(edit);
    // Added only for a non-empty helper, at 90% of the label's font.
    if (!helper.isEmpty()) {
        auto* line = new QLabel(helper);
        line->setWordWrap(true);
        QFont f = line->font();
        f.setPointSizeF(f.pointSizeF() * 0.9);
        line->setFont(f);
        line->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(Ag::greyBlue).name()));
        column->addWidget(line);
    }
    return box;
}

QToolButton* iconButton(const QString& objectName, const QString& tip, Icon icon, const QColor& colour,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(glyph(icon, colour));
    button->setIconSize(QSize(22, 22));
    button->setAutoRaise(true);
    return button;
}

namespace {

class WrappingButton : public QPushButton {
public:
    explicit WrappingButton(const QString& label) : QPushButton(label) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        // Width less 14 px each side, the inset paintEvent uses, never below 1; 8 px above and
        // below are added back.
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - 28), 10000),
                                                      Qt::TextWordWrap | Qt::AlignCenter, this->text());
        return text.height() + 16;
    }
    QSize sizeHint() const override {
        const QSize one = fontMetrics().size(Qt::TextSingleLine, text());
        // Prefers one unwrapped line: text 100 px wide gives 128 by its height plus 16.
        return {one.width() + 28, one.height() + 16};
    }
    // The 80 px minimum lets layouts squeeze the button below its one-line width, which is what
    // makes the label wrap.
    QSize minimumSizeHint() const override { return {80, fontMetrics().height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The panel from the style (hover, focus), then the label wrapped into the button.
        QStyleOptionButton option;
        initStyleOption(&option);
        // Without text the style draws only the panel with its hover and focus states.
        option.text.clear();
        QPainter p(this);
        style()->drawControl(QStyle::CE_PushButton, &option, &p, this);
        p.setPen(palette().color(QPalette::ButtonText));
        p.setFont(font());
        p.drawText(rect().adjusted(14, 8, -14, -8), Qt::TextWordWrap | Qt::AlignCenter, text());
    }
};

} // namespace

QPushButton* wrappingButton(const QString& label) {
    return new WrappingButton(label);
}

QLabel* errorLine() {
    auto* line = new QLabel;
    line->setObjectName(QStringLiteral("errorLine"));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    // Selectable so a message can be copied; the top margin of 12 sets it apart from what is
    // above.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setContentsMargins(0, 12, 0, 0);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(Ag::errorRed).name()));
    line->hide();
    return line;
}

void setError(QLabel* line, const QString& message) {
    line->setText(message);
    line->setAccessibleName(message);
    // An empty message hides the line; the accessible name follows so screen readers read the
    // current message.
    line->setVisible(!message.isEmpty());
}

PageBar pageBar(QWidget* page, const QString& title, std::function<void()> back) {
    auto* bar = new QWidget(page);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 6, 8, 6);
    auto* button = iconButton(QStringLiteral("backButton"), QStringLiteral("Back"), Icon::Back,
                              Ag::color(Ag::nearWhite), bar);
    // With page as the context, the connection ends with the page, so back never runs after the
    // page is deleted.
    QObject::connect(button, &QToolButton::clicked, page, std::move(back));
    layout->addWidget(button);
    QLabel* label = text(title, TextStyle::Headline);
    label->setObjectName(QStringLiteral("title"));
    // Held to one line and given the stretch, so buttons added to the layout later sit at the
    // right end.
    label->setWordWrap(false);
    layout->addWidget(label, 1, Qt::AlignVCenter);
    return {bar, layout, label};
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // At the 46 by 26 hint the track is 44 by 20, with a radius of 10 for fully round ends.
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    p.setPen(isChecked() ? Qt::NoPen : QPen(Ag::color(Ag::greyBlue), 1.5));
    p.setBrush(isChecked() ? Ag::color(Ag::gold) : Ag::color(Ag::surfaceDim));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 6;
    // The knob is 14 across, 3 px inside the track: off at x = 4, on at x = 45 - 3 - 14 = 28, its
    // top at 6.
    const qreal x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? Ag::color(Ag::deepNavy) : Ag::color(Ag::greyBlue));
    p.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
    if (hasFocus()) {
        p.setPen(QPen(Ag::color(Ag::lightGold), 1));
        p.setBrush(Qt::NoBrush);
        // The ring goes around the whole widget, half a pixel in so the 1 px line lands on pixel
        // centres.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
}

} // namespace cobaltine::ui
