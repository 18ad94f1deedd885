/*
 * FlowLayout places its items left to right and wraps them at the right edge. The same arrange
 * routine both measures (heightForWidth) and places (setGeometry), so the height asked for matches
 * what is laid out. AspectBox centres its one child at the largest size of its ratio that fits,
 * recomputed on each resize and each change of ratio.
 */
#include "kit/layouts.h"

#include <algorithm>

namespace cobaltine::ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // Deletes the layout items only; the widgets stay with their parent widget.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

QLayoutItem* FlowLayout::takeAt(int i) {
    return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), rowHeight = 0;
    for (QLayoutItem* item : m_items) {
        const QSize hint = item->sizeHint();
        // A row wraps only when it already holds an item. An item wider than the row still gets a
        // row to itself instead of wrapping forever. Example: width 100, spacing 10, items 60
        // wide: the second starts at x 70, and 70 + 60 > 100, so it wraps.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + m_spacing;
            rowHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    // The total height of the rows plus the spacing between them; with no items it is 0.
    return y + rowHeight - rect.y();
}

AspectBox::AspectBox(QWidget* child, QWidget* parent) : QWidget(parent), m_child(child) {
    child->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void AspectBox::setRatio(qreal ratio) {
    m_ratio = ratio > 0 ? ratio : 16.0 / 9.0;
    place();
}

void AspectBox::resizeEvent(QResizeEvent*) {
    place();
}

void AspectBox::place() {
    // Width 400 at 16:9 gives height 225. If the box is only 200 high, the size becomes 355 × 200
    // instead.
    QSize size(width(), int(width() / m_ratio));
    if (size.height() > height()) size = QSize(int(height() * m_ratio), height());
    m_child->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

} // namespace cobaltine::ui
