/*
 * Paints listing items in two ways. RowDelegate draws a fixed-height row: a thumbnail, the elided
 * name, a size line under it for files, and a faint divider. TileDelegate draws a rounded panel
 * that the view's focus animation scales about its centre, with a thumbnail above and the name
 * wrapped to two lines. Both get the thumbnail through paintThumb, which draws a tinted kind icon
 * instead when there is no client, the node is neither image nor video, it lacks the preview
 * capability, or the cache returns a null image. The client and the tile metrics are read anew on
 * every paint.
 */
#include "screens/node_delegate.h"

#include "kit/icons.h"
#include "kit/theme.h"
#include "screens/node_list_model.h"
#include "screens/node_view.h"
#include "screens/thumbnail_cache.h"

#include <QPainter>
#include <QPainterPath>

namespace cobaltine {

namespace {

// The node's thumbnail in an e x e box, or its icon while there is none.
void paintThumb(QPainter* p, const QRect& box, const Node& node, ThumbnailCache& cache, const ApiPtr& api,
                const QPalette& palette, int extent = 0) {
    const int e = box.width();
    if (api && (node.isImage() || node.isVideo()) && node.can(QStringLiteral("preview"))) {
        // The requested size is 320 when the extent (or the box width if extent is 0) exceeds 100,
        // else 160. A row's 48 box asks for 160; a tile shrunk to 90 but with extent 128 still
        // asks for 320.
        const QImage image = cache.image(api, node, (extent ? extent : e) > 100 ? 320 : 160);
        if (!image.isNull()) {
            // Saving and restoring keeps the clip and render hints from leaking into the caller's
            // later drawing.
            p->save();
            p->setRenderHint(QPainter::Antialiasing);
            p->setRenderHint(QPainter::SmoothPixmapTransform);
            QPainterPath clip;
            clip.addRoundedRect(box, 6, 6);
            p->setClipPath(clip);
            p->drawImage(box, image);
            p->restore();
            return;
        }
    }
    // The icon fills 60% of the box and is centred: for e = 48, side is 29 and the offset is (48 -
    // 29) / 2 = 9.
    const int side = qRound(e * 0.6);
    const QPixmap icon = ui::iconPixmap(iconFor(node), side, palette.color(QPalette::Highlight),
                                        p->device()->devicePixelRatioF());
    p->drawPixmap(box.x() + (e - side) / 2, box.y() + (e - side) / 2, icon);
}

// A name on two lines at most: broken where the first line is full, the rest cut with an ellipsis.
QString twoLines(const QString& name, const QFontMetrics& fm, int width) {
    // cut ends as the count of leading characters whose prefix fits the width, measured one prefix
    // at a time.
    int cut = 0;
    while (cut < name.size() && fm.horizontalAdvance(name.left(cut + 1)) <= width)
        ++cut;
    // The whole name fits, so it stays on one line with no break.
    if (cut >= name.size()) return name;
    const int space = int(name.left(cut).lastIndexOf(QLatin1Char(' ')));
    // The first line ends after its last space. With no space, or only one at index 0, it breaks
    // mid-word at the width.
    if (space > 0) cut = space + 1;
    return name.left(cut).trimmed() + QLatin1Char('\n') + fm.elidedText(name.mid(cut), Qt::ElideRight, width);
}

} // namespace

RowDelegate::RowDelegate(ThumbnailCache& cache, std::function<ApiPtr()> api, QObject* parent)
    : QStyledItemDelegate(parent), m_cache(cache), m_api(std::move(api)) {}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The height is the extent plus 17, so 65 for the 48 extent.
    return QSize(1, extent + 17);
}

void RowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Node node = index.data(NodeListModel::NodeRole).value<Node>();
    const QPalette& pal = option.palette;
    const QRect r = option.rect;
    p->save();
    // When the row is both hovered and focused, the focus alpha of 30 wins over the hover alpha of
    // 16.
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
        QColor hover = pal.color(QPalette::Text);
        hover.setAlpha(option.state & QStyle::State_HasFocus ? 30 : 16);
        p->fillRect(r, hover);
    }
    // The thumbnail sits 16 px in and is centred vertically: (65 - 48) / 2 = 8 in a standard row.
    const QRect thumb(r.x() + 16, r.y() + (r.height() - extent) / 2, extent, extent);
    paintThumb(p, thumb, node, m_cache, m_api(), pal);

    // right() is the last pixel, so +17 leaves a 16 px gap after the thumbnail.
    const int textLeft = thumb.right() + 17;
    const QRect text(textLeft, r.y() + 8, r.right() - textLeft - 16, r.height() - 16);
    const QFontMetrics fm(option.font);
    p->setPen(pal.color(QPalette::Text));
    p->setFont(option.font);
    // Folders have no size line, so their name is centred alone.
    const QString subtitle = node.isFolder() ? QString() : _size(node.size());
    const QString title = fm.elidedText(node.name(), Qt::ElideRight, text.width());
    if (subtitle.isEmpty()) {
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
    } else {
        // The name and size lines are stacked as one block centred in the text area.
        const int lineTop = text.y() + (text.height() - 2 * fm.height()) / 2;
        p->drawText(QRect(text.x(), lineTop, text.width(), fm.height()), Qt::AlignLeft, title);
        p->setPen(pal.color(QPalette::PlaceholderText));
        p->drawText(QRect(text.x(), lineTop + fm.height(), text.width(), fm.height()), Qt::AlignLeft,
                    subtitle);
    }
    QColor divider = pal.color(QPalette::Text);
    divider.setAlpha(0x14);
    // bottom() is the row's last pixel, so the divider stays inside the row's own rect.
    p->fillRect(QRect(r.x(), r.bottom(), r.width(), 1), divider);
    p->restore();
}

TileDelegate::TileDelegate(NodeView* view, ThumbnailCache& cache, std::function<ApiPtr()> api, int gap)
    : QStyledItemDelegate(view), m_view(view), m_cache(cache), m_api(std::move(api)), m_gap(gap) {}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return m_view->gridSize();
}

void TileDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Node node = index.data(NodeListModel::NodeRole).value<Node>();
    const QPalette& pal = option.palette;
    // Half a gap comes off each side, so neighbouring panels end up a full gap apart.
    const int inset = m_gap / 2;
    QRectF tile = QRectF(option.rect).adjusted(inset, inset, -inset, -inset);
    const qreal scale = m_view->focusScale(index);
    const bool focused = option.state & QStyle::State_HasFocus;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The translation keeps the growing panel centred on its cell.
    if (scale != 1.0) {
        const QPointF c = tile.center();
        p->translate(c);
        p->scale(scale, scale);
        p->translate(-c);
    }
    QPainterPath panel;
    panel.addRoundedRect(tile, 14, 14);
    p->fillPath(panel, Ag::color(Ag::surfaceBright));
    if (focused) p->strokePath(panel, QPen(pal.color(QPalette::Highlight), 4));

    const QFontMetrics fm(option.font);
    const int nameHeight = m_view->nameHeight();
    const QRectF upper(tile.x(), tile.y(), tile.width(), tile.height() - nameHeight);
    // The extent as set, unless a narrow window leaves the tile less room than that.
    const int e = qMin(m_view->thumbExtent(), int(qMin(upper.height() - 8, tile.width() - 16)));
    const QRect thumb(qRound(upper.center().x() - e / 2.0), qRound(upper.center().y() - e / 2.0), e, e);
    // The view's extent, not the shrunk e, picks the cache size, so that size does not change as
    // the window narrows.
    paintThumb(p, thumb, node, m_cache, m_api(), pal, m_view->thumbExtent());

    // nameHeight is two lines plus 20, so the 10 px insets at top and bottom leave room for
    // exactly two lines.
    const QRectF nameBox(tile.x() + 10, upper.bottom() + 10, tile.width() - 20, nameHeight - 20);
    p->setPen(pal.color(QPalette::Text));
    p->setFont(option.font);
    p->drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop, twoLines(node.name(), fm, int(nameBox.width())));
    p->restore();
}

} // namespace cobaltine
