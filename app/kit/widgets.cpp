/*
 * Builds the small widgets the screens are assembled from: labels in a fixed set of text styles,
 * captioned fields, buttons whose labels wrap, an error line, and icons drawn as vector strokes.
 * Each function returns a new widget or icon with no parent, and the caller's layout takes
 * ownership when it adds it. Colours come from the constants in theme.h and are applied to each
 * widget through a one-line style sheet, which outranks the application sheet's text colour.
 */
#include "kit/widgets.h"

#include "kit/theme.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>

namespace cobaltine::ui {

// Sizes are multiples of the application font's point size, so they follow whatever theme set.
// Only Body and Headline wrap, and every other style stays on one line.
QLabel* text(const QString& content, TextStyle style, Qt::Alignment align) {
    auto* label = new QLabel(content);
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
        // Mono and Code switch to the system fixed-width font but still take their size from the
        // application font: Code at 2.6 times, bold and widely spaced, and Mono at the same size.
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
    // HexArgb keeps the alpha in the colour name handed to the style sheet.
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(colour).name(QColor::HexArgb)));
    return label;
}

QWidget* field(const QString& label, QLineEdit* edit, const QString& iconName, const QString& helper) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* caption = new QLabel(label);
    // The buddy lets a mnemonic in the caption move focus to the edit.
    caption->setBuddy(edit);
    caption->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(Ag::lightGold).name()));
    column->addWidget(caption);
    // An icon name puts that icon inside the edit at its leading edge, and an empty name adds
    // none.
    if (!iconName.isEmpty()) edit->addAction(icon(iconName), QLineEdit::LeadingPosition);
    // The edit is at least 44 high, whatever the font.
    edit->setMinimumHeight(44);
    column->addWidget(edit);
    // The helper line below the edit is added only when there is text for it.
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
        // Measures the text wrapped into the width less 28, the 14 of padding painted on each
        // side, in a box tall enough not to limit it, then adds 16 for the 8 above and below. The
        // max keeps the width at least 1 on a very narrow button.
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - 28), 10000),
                                                      Qt::TextWordWrap | Qt::AlignCenter, this->text());
        return text.height() + 16;
    }
    QSize sizeHint() const override {
        // The preferred size is the label on one line. It wraps only when a layout gives it less
        // width.
        const QSize one = fontMetrics().size(Qt::TextSingleLine, text());
        return {one.width() + 28, one.height() + 16};
    }
    // A minimum width of 80 lets layouts shrink the button well below its one-line width, and
    // heightForWidth then makes it taller.
    QSize minimumSizeHint() const override { return {80, fontMetrics().height() + 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        // The panel from the style (hover, focus), then the label wrapped into the button.
        QStyleOptionButton option;
        initStyleOption(&option);
        // Clearing the text makes the style draw only the panel, so the label is not drawn twice.
        option.text.clear();
        QPainter p(this);
        style()->drawControl(QStyle::CE_PushButton, &option, &p, this);
        p.setPen(palette().color(QPalette::ButtonText));
        p.setFont(font());
        // Uses the same 14 and 8 insets that heightForWidth measures with, so the wrapped text
        // fits the height it asked for.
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
    line->setWordWrap(true);
    // The message is selectable so it can be copied.
    line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->setContentsMargins(0, 12, 0, 0);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::color(errorColor).name()));
    // Hidden until setError gives it text.
    line->hide();
    return line;
}

void setError(QLabel* line, const QString& message) {
    line->setText(message);
    line->setAccessibleName(message);
    // An empty message hides the line, and the accessible name follows the text.
    line->setVisible(!message.isEmpty());
}

QIcon icon(const QString& name, quint32 argb, int side) {
    // Drawn on a 48-unit grid at the requested size, so large uses stay sharp.
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Example: side 24 scales by 0.5, so the 3.6 stroke comes out 1.8 pixels wide.
    p.scale(side / 48.0, side / 48.0);
    p.setPen(QPen(Ag::color(argb), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // A name matching no branch draws nothing and gives a fully transparent icon.
    if (name == QLatin1String("key")) {
        p.drawEllipse(QRectF(6, 16, 16, 16));
        p.drawLine(QPointF(22, 24), QPointF(42, 24));
        p.drawLine(QPointF(36, 24), QPointF(36, 31));
        p.drawLine(QPointF(42, 24), QPointF(42, 30));
    } else if (name == QLatin1String("arrow-forward")) {
        p.drawLine(QPointF(8, 24), QPointF(40, 24));
        p.drawPolyline(QPolygonF({QPointF(28, 12), QPointF(40, 24), QPointF(28, 36)}));
    } else if (name == QLatin1String("person")) {
        p.drawEllipse(QRectF(16, 6, 16, 16));
        QPainterPath body;
        body.moveTo(8, 42);
        body.cubicTo(8, 28, 40, 28, 40, 42);
        p.drawPath(body);
    } else if (name == QLatin1String("lock")) {
        p.drawRoundedRect(QRectF(10, 21, 28, 21), 4, 4);
        QPainterPath shackle;
        shackle.moveTo(16, 21);
        shackle.lineTo(16, 15);
        shackle.arcTo(QRectF(16, 6, 16, 16), 180, -180);
        shackle.lineTo(32, 21);
        p.drawPath(shackle);
    } else if (name == QLatin1String("pin")) {
        p.drawRoundedRect(QRectF(6, 12, 36, 24), 5, 5);
        for (int i = 0; i < 3; ++i)
            p.drawPoint(QPointF(15 + i * 9, 24));
    } else if (name == QLatin1String("swap")) {
        p.drawLine(QPointF(8, 16), QPointF(38, 16));
        p.drawPolyline(QPolygonF({QPointF(31, 9), QPointF(38, 16), QPointF(31, 23)}));
        p.drawLine(QPointF(40, 32), QPointF(10, 32));
        p.drawPolyline(QPolygonF({QPointF(17, 25), QPointF(10, 32), QPointF(17, 39)}));
    } else if (name == QLatin1String("play")) {
        // Play, pause and the music note are filled, so they set a brush, and the other icons are
        // strokes only.
        p.setBrush(Ag::color(argb));
        p.drawPolygon(QPolygonF({QPointF(15, 9), QPointF(39, 24), QPointF(15, 39)}));
    } else if (name == QLatin1String("pause")) {
        p.setBrush(Ag::color(argb));
        p.drawRoundedRect(QRectF(12, 9, 8, 30), 2, 2);
        p.drawRoundedRect(QRectF(28, 9, 8, 30), 2, 2);
    } else if (name == QLatin1String("replay-10") || name == QLatin1String("forward-30")) {
        const bool back = name == QLatin1String("replay-10");
        p.setPen(QPen(Ag::color(argb), 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Angles are in sixteenths of a degree. The replay arc starts at 110 degrees and sweeps
        // 290 counterclockwise, and the forward arc starts at 70 and sweeps 290 clockwise, leaving
        // the same gap mirrored.
        p.drawArc(QRectF(6, 6, 36, 36), back ? 110 * 16 : 70 * 16, back ? 290 * 16 : -290 * 16);
        // The arrowhead sits at the arc's start, and 17.8 and 30.2 mirror each other about x 24,
        // the grid's centre.
        const QPointF tip = back ? QPointF(17.8, 8.2) : QPointF(30.2, 8.2);
        p.drawPolyline(QPolygonF({tip + QPointF(back ? 6 : -6, -5), tip, tip + QPointF(back ? 6 : -6, 5)}));
        QFont f = QApplication::font();
        // The digits are 13 pixels on the 48 grid and scale with the strokes.
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(6, 6, 36, 36), Qt::AlignCenter, back ? QStringLiteral("10") : QStringLiteral("30"));
    } else if (name == QLatin1String("music-note")) {
        p.setBrush(Ag::color(argb));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(8, 30, 13, 10));
        p.drawEllipse(QRectF(27, 26, 13, 10));
        p.drawRect(QRectF(18, 9, 3, 26));
        p.drawRect(QRectF(37, 5, 3, 26));
        p.drawPolygon(QPolygonF({QPointF(18, 9), QPointF(40, 5), QPointF(40, 11), QPointF(18, 15)}));
    } else if (name == QLatin1String("login")) {
        p.drawPolyline(QPolygonF({QPointF(26, 8), QPointF(40, 8), QPointF(40, 40), QPointF(26, 40)}));
        p.drawLine(QPointF(8, 24), QPointF(30, 24));
        p.drawPolyline(QPolygonF({QPointF(22, 16), QPointF(30, 24), QPointF(22, 32)}));
    }
    p.end();
    return QIcon(pm);
}

} // namespace cobaltine::ui
