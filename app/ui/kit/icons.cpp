/*
 * Draws the program's icons in code with QPainter onto transparent pixmaps, in one colour, at any
 * size and pixel ratio. iconPixmap scales the painter so a 24-unit grid fills the requested side.
 * It then hands each icon to one of two painters according to its place in the enum: icons before
 * Key go on the 24 grid, and Key and those after it go on a 48 grid after a further halving. The
 * colour is painted opaque and its alpha is applied afterwards to the whole image. icon and glyph
 * wrap these pixmaps into QIcons, and glyph adds four sizes for both checked states.
 */
#include "kit/icons.h"

#include "kit/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace cobaltine::ui {

namespace {

// The kinds of item and the bar's icons, on a 24-unit grid as icon fonts are.
void paintOnGrid24(QPainter& p, Icon icon, const QColor& colour) {
    // A 1.8 stroke is 7.5 % of the 24-unit side; round caps and joins soften line ends and
    // corners. Cases that change pen or brush keep that change only until this call returns,
    // because the pixmap is drawn once.
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::Folder: {
        QPainterPath path;
        path.moveTo(2, 6);
        path.lineTo(2, 19);
        path.lineTo(22, 19);
        path.lineTo(22, 8);
        path.lineTo(11.5, 8);
        path.lineTo(9.5, 5);
        path.lineTo(2, 5);
        path.closeSubpath();
        // The folder is filled rather than stroked, unlike NewFolder and FolderOpen, so it reads
        // as a solid shape.
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(path);
        break;
    }
    case Icon::Image:
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
        // A mountain line along the bottom, with a small circle for the sun above it on the right.
        p.drawPolyline(QPolygonF(
            {QPointF(5, 18), QPointF(10, 12), QPointF(13, 15.5), QPointF(15.5, 13), QPointF(19, 18)}));
        p.drawEllipse(QPointF(15.5, 8), 1.6, 1.6);
        break;
    case Icon::Movie:
        p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 1.5, 1.5);
        p.drawLine(QPointF(2.5, 9), QPointF(21.5, 9));
        // Three slanted strokes between the top edge (y 4) and the bar line (y 9) make the
        // clapper's stripes, each 3 units wide, centred on x 7, 12 and 17.
        for (qreal x : {7.0, 12.0, 17.0})
            p.drawLine(QPointF(x - 1.5, 4), QPointF(x + 1.5, 9));
        break;
    case Icon::MusicNote:
        p.drawLine(QPointF(14, 4), QPointF(14, 16.5));
        p.drawLine(QPointF(14, 4), QPointF(19, 6.5));
        // The head is centred at x 10.5 with radius 3.2, so it reaches x 13.7 and touches the stem
        // at x 14.
        p.drawEllipse(QPointF(10.5, 17), 3.2, 3);
        break;
    case Icon::File: {
        QPainterPath path;
        path.moveTo(6, 2.5);
        path.lineTo(14, 2.5);
        path.lineTo(19, 7.5);
        path.lineTo(19, 21.5);
        path.lineTo(6, 21.5);
        path.closeSubpath();
        p.drawPath(path);
        // The outline cuts off the top-right corner from (14, 2.5) to (19, 7.5), and this polyline
        // draws the fold inside it.
        p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
        break;
    }
    case Icon::People:
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        // Angles here are in sixteenths of a degree; 0 to 180 * 16 is the upper half of each
        // ellipse, forming the shoulders under each head.
        p.drawArc(QRectF(3, 13, 12, 10), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 8.5), 2.6, 2.6);
        p.drawArc(QRectF(13.5, 13.5, 8, 8), 0, 180 * 16);
        break;
    case Icon::List:
        for (qreal y : {6.0, 12.0, 18.0}) {
            // With a round cap, a point is drawn as a dot as wide as the pen.
            p.drawPoint(QPointF(4, y));
            p.drawLine(QPointF(8, y), QPointF(20, y));
        }
        break;
    case Icon::Grid:
        for (qreal x : {4.0, 13.0})
            for (qreal y : {4.0, 13.0})
                p.drawRoundedRect(QRectF(x, y, 7, 7), 1, 1);
        break;
    case Icon::Refresh:
        // The arc starts at 60° and runs 290° anticlockwise to 350°, leaving a 70° gap at the
        // upper right. The arrowhead sits at the arc's start, near (15.5, 5.9).
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({QPointF(15, 3.5), QPointF(16.5, 6.6), QPointF(13.2, 8)}));
        break;
    case Icon::Back:
        p.drawLine(QPointF(5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case Icon::ChevronLeft:
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
        break;
    case Icon::ChevronRight:
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
    case Icon::Download:
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
        p.drawLine(QPointF(5, 20), QPointF(19, 20));
        break;
    case Icon::NewFolder: {
        QPainterPath folder;
        folder.moveTo(3, 7);
        folder.lineTo(3, 18);
        folder.lineTo(21, 18);
        folder.lineTo(21, 8);
        folder.lineTo(11.5, 8);
        folder.lineTo(9.5, 5.5);
        folder.lineTo(4, 5.5);
        folder.closeSubpath();
        p.drawPath(folder);
        p.drawLine(QPointF(12, 10.5), QPointF(12, 15.5));
        p.drawLine(QPointF(9.5, 13), QPointF(14.5, 13));
        break;
    }
    case Icon::Check:
        p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(10, 17.5), QPointF(19.5, 7)}));
        break;
    case Icon::MemoryCard: {
        QPainterPath card;
        card.moveTo(10, 2.5);
        card.lineTo(18, 2.5);
        card.lineTo(18, 21.5);
        card.lineTo(6, 21.5);
        card.lineTo(6, 6.5);
        card.closeSubpath();
        p.drawPath(card);
        for (qreal x : {10.0, 12.7, 15.4})
            p.drawLine(QPointF(x, 5.5), QPointF(x, 8.5));
        break;
    }
    case Icon::CloudUpload: {
        QPainterPath cloud;
        cloud.moveTo(7, 19);
        // QPainterPath::arcTo takes whole degrees, not sixteenths. Each negative sweep runs
        // clockwise on screen: from the bottom of the left lobe up over it, then over the top
        // bump, then down the right lobe. closeSubpath finishes with the flat base.
        cloud.arcTo(QRectF(2, 10, 9, 9), 270, -180);
        cloud.arcTo(QRectF(6, 4, 12, 12), 160, -170);
        cloud.arcTo(QRectF(14, 9.5, 8, 9.5), 90, -180);
        cloud.closeSubpath();
        p.drawPath(cloud);
        p.drawLine(QPointF(12, 17), QPointF(12, 11));
        p.drawPolyline(QPolygonF({QPointF(9.5, 13.5), QPointF(12, 11), QPointF(14.5, 13.5)}));
        break;
    }
    case Icon::Menu:
        // A thicker 2.6 pen with round caps turns each point into a dot of that diameter, stacked
        // at y 5.5, 12 and 18.5.
        p.setPen(QPen(colour, 2.6, Qt::SolidLine, Qt::RoundCap));
        for (qreal y : {5.5, 12.0, 18.5})
            p.drawPoint(QPointF(12, y));
        break;
    case Icon::CheckCircle:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(8, 12.5), QPointF(11, 15.5), QPointF(16.5, 9)}));
        break;
    case Icon::ErrorSign:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 7), QPointF(12, 13));
        p.drawPoint(QPointF(12, 16.5));
        break;
    case Icon::Clock:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
        break;
    case Icon::FolderOpen:
        // The back of the open folder is an outline that stops at the tab. The front flap is a
        // slanted quadrilateral drawn over it.
        p.drawPolyline(QPolygonF({QPointF(3, 18), QPointF(3, 5.5), QPointF(9.5, 5.5), QPointF(11.5, 8),
                                  QPointF(19, 8), QPointF(19, 10.5)}));
        p.drawPolygon(
            QPolygonF({QPointF(3, 18.5), QPointF(6.5, 10.5), QPointF(22, 10.5), QPointF(18.5, 18.5)}));
        break;
    case Icon::Info:
        p.drawEllipse(QPointF(12, 12), 9, 9);
        p.drawLine(QPointF(12, 11), QPointF(12, 17));
        p.drawPoint(QPointF(12, 7.5));
        break;
    case Icon::Book:
        // Two pages meeting at the spine.
        p.drawPolygon(QPolygonF({QPointF(12, 7), QPointF(7.5, 5), QPointF(3, 5.5), QPointF(3, 18.5),
                                 QPointF(7.5, 18), QPointF(12, 20)}));
        p.drawPolygon(QPolygonF({QPointF(12, 7), QPointF(16.5, 5), QPointF(21, 5.5), QPointF(21, 18.5),
                                 QPointF(16.5, 18), QPointF(12, 20)}));
        break;
    case Icon::Close:
        p.drawLine(QPointF(6, 6), QPointF(18, 18));
        p.drawLine(QPointF(18, 6), QPointF(6, 18));
        break;
    // Icons from the 48 grid land here and draw nothing, so iconPixmap must send each icon to the
    // right function.
    default:
        break;
    }
}

// The welcome pages' and the player's icons, on a 48-unit grid for their finer detail; the
// stroke is the same share of the side.
void paintOnGrid48(QPainter& p, Icon icon, const QColor& colour) {
    // A 3.6 stroke on the 48 grid is the same 7.5 % of the side as 1.8 on the 24 grid, so both
    // sets have equal line weight at the same size.
    p.setPen(QPen(colour, 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case Icon::Key:
        p.drawEllipse(QRectF(6, 16, 16, 16));
        p.drawLine(QPointF(22, 24), QPointF(42, 24));
        p.drawLine(QPointF(36, 24), QPointF(36, 31));
        p.drawLine(QPointF(42, 24), QPointF(42, 30));
        break;
    case Icon::ArrowForward:
        p.drawLine(QPointF(8, 24), QPointF(40, 24));
        p.drawPolyline(QPolygonF({QPointF(28, 12), QPointF(40, 24), QPointF(28, 36)}));
        break;
    case Icon::Person: {
        p.drawEllipse(QRectF(16, 6, 16, 16));
        QPainterPath body;
        body.moveTo(8, 42);
        body.cubicTo(8, 28, 40, 28, 40, 42);
        p.drawPath(body);
        break;
    }
    case Icon::Lock: {
        p.drawRoundedRect(QRectF(10, 21, 28, 21), 4, 4);
        QPainterPath shackle;
        shackle.moveTo(16, 21);
        shackle.lineTo(16, 15);
        // From 180° (left), a −180° sweep passes over the top to 0° at (32, 14), forming the
        // shackle's curve. The line then runs down to the body at y 21.
        shackle.arcTo(QRectF(16, 6, 16, 16), 180, -180);
        shackle.lineTo(32, 21);
        p.drawPath(shackle);
        break;
    }
    case Icon::Pin:
        p.drawRoundedRect(QRectF(6, 12, 36, 24), 5, 5);
        // Three dots at x 15, 24 and 33, evenly spaced 9 apart on the middle line.
        for (int i = 0; i < 3; ++i)
            p.drawPoint(QPointF(15 + i * 9, 24));
        break;
    case Icon::Swap:
        p.drawLine(QPointF(8, 16), QPointF(38, 16));
        p.drawPolyline(QPolygonF({QPointF(31, 9), QPointF(38, 16), QPointF(31, 23)}));
        p.drawLine(QPointF(40, 32), QPointF(10, 32));
        p.drawPolyline(QPolygonF({QPointF(17, 25), QPointF(10, 32), QPointF(17, 39)}));
        break;
    case Icon::Play:
        p.setBrush(colour);
        p.drawPolygon(QPolygonF({QPointF(15, 9), QPointF(39, 24), QPointF(15, 39)}));
        break;
    case Icon::Pause:
        p.setBrush(colour);
        p.drawRoundedRect(QRectF(12, 9, 8, 30), 2, 2);
        p.drawRoundedRect(QRectF(28, 9, 8, 30), 2, 2);
        break;
    case Icon::Replay10:
    case Icon::Forward30: {
        // The two icons mirror each other about x 24. The arc starts at 110° or 70°, its sweep
        // changes sign, the tip's x is 17.8 or 30.2 (48 − 17.8), and the arrowhead arms point +6
        // or −6.
        const bool back = icon == Icon::Replay10;
        // Thinner than this grid's usual 3.6 stroke.
        p.setPen(QPen(colour, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawArc(QRectF(6, 6, 36, 36), back ? 110 * 16 : 70 * 16, back ? 290 * 16 : -290 * 16);
        const QPointF tip = back ? QPointF(17.8, 8.2) : QPointF(30.2, 8.2);
        p.drawPolyline(QPolygonF({tip + QPointF(back ? 6 : -6, -5), tip, tip + QPointF(back ? 6 : -6, 5)}));
        // The 13 is in grid units, because the painter is still scaled: at side 48 the number is
        // 13 pixels high, at side 24 it is 6.5.
        QFont f = QApplication::font();
        f.setPixelSize(13);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRectF(6, 6, 36, 36), Qt::AlignCenter, back ? QStringLiteral("10") : QStringLiteral("30"));
        break;
    }
    case Icon::MusicNoteFilled:
        p.setBrush(colour);
        p.setPen(Qt::NoPen);
        // Drawn with no pen: two filled heads, two stems, and a slanted beam joining the stem tops
        // from (18, 9) to (40, 5).
        p.drawEllipse(QRectF(8, 30, 13, 10));
        p.drawEllipse(QRectF(27, 26, 13, 10));
        p.drawRect(QRectF(18, 9, 3, 26));
        p.drawRect(QRectF(37, 5, 3, 26));
        p.drawPolygon(QPolygonF({QPointF(18, 9), QPointF(40, 5), QPointF(40, 11), QPointF(18, 15)}));
        break;
    case Icon::Login:
        p.drawPolyline(QPolygonF({QPointF(26, 8), QPointF(40, 8), QPointF(40, 40), QPointF(26, 40)}));
        p.drawLine(QPointF(8, 24), QPointF(30, 24));
        p.drawPolyline(QPolygonF({QPointF(22, 16), QPointF(30, 24), QPointF(22, 32)}));
        break;
    case Icon::Tune:
        for (const qreal y : {12.0, 24.0, 36.0})
            p.drawLine(QPointF(6, y), QPointF(42, y));
        p.setBrush(colour);
        p.drawEllipse(QPointF(30, 12), 4.5, 4.5);
        p.drawEllipse(QPointF(16, 24), 4.5, 4.5);
        p.drawEllipse(QPointF(26, 36), 4.5, 4.5);
        break;
    default:
        break;
    }
}

} // namespace

QPixmap iconPixmap(Icon icon, int side, const QColor& colour, qreal devicePixelRatio) {
    // The buffer is sized in device pixels: side 24 at ratio 2 gives 48 × 48 pixels. Setting the
    // ratio lets the painter keep working in 0..24 logical units.
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Maps the 24-unit grid onto the side: side 48 gives a factor of 2, so grid point 12 lands at
    // 24.
    p.scale(side / 24.0, side / 24.0);
    // Strokes overlap where they meet: drawn opaque and faded as a whole, a translucent icon is
    // even instead of brighter at every joint.
    QColor opaque = colour;
    opaque.setAlpha(255);
    // This test depends on the enum's order, because Key is the first 48-grid icon. A new icon
    // must sit on the correct side of Key and be drawn in the matching function, or the other
    // function's default branch leaves it blank.
    if (icon < Icon::Key) {
        paintOnGrid24(p, icon, opaque);
    } else {
        // Halving again makes the total factor side / 48, so the 48 grid fills the same square.
        p.scale(0.5, 0.5);
        paintOnGrid48(p, icon, opaque);
    }
    if (colour.alpha() < 255) {
        // Undoes the grid scaling so that the rectangle, given in logical pixels, covers the whole
        // square.
        p.resetTransform();
        // DestinationIn keeps the drawn pixels and multiplies their alpha by the fill's alpha; the
        // fill's black is ignored. With colour alpha 128, opaque strokes become 128 and
        // antialiased edges shrink in proportion.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(0, 0, side, side), QColor(0, 0, 0, colour.alpha()));
    }
    return pixmap;
}

QIcon icon(Icon icon, const QColor& colour, int side) {
    // A default-constructed, invalid colour falls back to the theme's grey-blue. The pixel ratio
    // stays 1.0.
    return QIcon(iconPixmap(icon, side, colour.isValid() ? colour : Ag::color(Ag::greyBlue)));
}

QIcon glyph(Icon icon, const QColor& colour, const QColor& checked) {
    QIcon result;
    // Each size is rendered at ratio 2, and Qt picks the nearest size for the button's icon size.
    // The On state uses `checked` when valid, otherwise the same colour, so a checked button looks
    // unchanged.
    for (int side : {16, 24, 32, 48}) {
        result.addPixmap(iconPixmap(icon, side, colour, 2.0), QIcon::Normal, QIcon::Off);
        result.addPixmap(iconPixmap(icon, side, checked.isValid() ? checked : colour, 2.0), QIcon::Normal,
                         QIcon::On);
    }
    return result;
}

} // namespace cobaltine::ui
