#include "screens/node_list_model.h"

#include <QPainter>
#include <QPainterPath>

namespace cobaltine {

ItemIcon iconFor(const Node& node) {
    if (node.isFolder()) return ItemIcon::Folder;
    const QString mime = node.mime();
    if (mime.startsWith(QStringLiteral("image/"))) return ItemIcon::Image;
    if (mime.startsWith(QStringLiteral("video/"))) return ItemIcon::Movie;
    if (mime.startsWith(QStringLiteral("audio/"))) return ItemIcon::MusicNote;
    return ItemIcon::File;
}

QPixmap iconPixmap(ItemIcon icon, int side, const QColor& colour, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 24-unit grid, as icon fonts are.
    p.scale(side / 24.0, side / 24.0);
    QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (icon) {
    case ItemIcon::Folder: {
        QPainterPath path;
        path.moveTo(2, 6);
        path.lineTo(2, 19);
        path.lineTo(22, 19);
        path.lineTo(22, 8);
        path.lineTo(11.5, 8);
        path.lineTo(9.5, 5);
        path.lineTo(2, 5);
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawPath(path);
        break;
    }
    case ItemIcon::Image:
        p.drawRoundedRect(QRectF(3, 3, 18, 18), 2, 2);
        p.drawPolyline(QPolygonF(
            {QPointF(5, 18), QPointF(10, 12), QPointF(13, 15.5), QPointF(15.5, 13), QPointF(19, 18)}));
        p.drawEllipse(QPointF(15.5, 8), 1.6, 1.6);
        break;
    case ItemIcon::Movie:
        p.drawRoundedRect(QRectF(2.5, 4, 19, 16), 1.5, 1.5);
        p.drawLine(QPointF(2.5, 9), QPointF(21.5, 9));
        for (qreal x : {7.0, 12.0, 17.0})
            p.drawLine(QPointF(x - 1.5, 4), QPointF(x + 1.5, 9));
        break;
    case ItemIcon::MusicNote:
        p.drawLine(QPointF(14, 4), QPointF(14, 16.5));
        p.drawLine(QPointF(14, 4), QPointF(19, 6.5));
        p.drawEllipse(QPointF(10.5, 17), 3.2, 3);
        break;
    case ItemIcon::File: {
        QPainterPath path;
        path.moveTo(6, 2.5);
        path.lineTo(14, 2.5);
        path.lineTo(19, 7.5);
        path.lineTo(19, 21.5);
        path.lineTo(6, 21.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
        break;
    }
    case ItemIcon::People:
        p.drawEllipse(QPointF(9, 8), 3.2, 3.2);
        p.drawArc(QRectF(3, 13, 12, 10), 0, 180 * 16);
        p.drawEllipse(QPointF(16.5, 8.5), 2.6, 2.6);
        p.drawArc(QRectF(13.5, 13.5, 8, 8), 0, 180 * 16);
        break;
    case ItemIcon::List:
        for (qreal y : {6.0, 12.0, 18.0}) {
            p.drawPoint(QPointF(4, y));
            p.drawLine(QPointF(8, y), QPointF(20, y));
        }
        break;
    case ItemIcon::Grid:
        for (qreal x : {4.0, 13.0})
            for (qreal y : {4.0, 13.0})
                p.drawRoundedRect(QRectF(x, y, 7, 7), 1, 1);
        break;
    case ItemIcon::Refresh:
        p.drawArc(QRectF(5, 5, 14, 14), 60 * 16, 290 * 16);
        p.drawPolyline(QPolygonF({QPointF(15, 3.5), QPointF(16.5, 6.6), QPointF(13.2, 8)}));
        break;
    case ItemIcon::Back:
        p.drawLine(QPointF(5, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(5, 12), QPointF(11, 18)}));
        break;
    case ItemIcon::ChevronLeft:
        p.drawPolyline(QPolygonF({QPointF(15, 5), QPointF(8, 12), QPointF(15, 19)}));
        break;
    case ItemIcon::ChevronRight:
        p.drawPolyline(QPolygonF({QPointF(9, 5), QPointF(16, 12), QPointF(9, 19)}));
        break;
    case ItemIcon::Download:
        p.drawLine(QPointF(12, 4), QPointF(12, 15));
        p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
        p.drawLine(QPointF(5, 20), QPointF(19, 20));
        break;
    }
    return pixmap;
}

QIcon glyph(ItemIcon icon, const QColor& colour, const QColor& checked) {
    QIcon result;
    for (int side : {16, 24, 32, 48}) {
        result.addPixmap(iconPixmap(icon, side, colour, 2.0), QIcon::Normal, QIcon::Off);
        result.addPixmap(iconPixmap(icon, side, checked.isValid() ? checked : colour, 2.0), QIcon::Normal,
                         QIcon::On);
    }
    return result;
}

QString _size(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', unit == 0 ? 0 : 1),
                                       QLatin1String(units[unit]));
}

void NodeListModel::setNodes(QList<Node> nodes) {
    beginResetModel();
    m_nodes = std::move(nodes);
    endResetModel();
}

int NodeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_nodes.size());
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_nodes.size()) return {};
    const Node& node = m_nodes.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.name();
    case NodeRole:
        return QVariant::fromValue(node);
    default:
        return {};
    }
}

} // namespace cobaltine
