#include "screens/node_view.h"

#include <QFrame>
#include <QKeyEvent>
#include <QScrollBar>

namespace cobaltine {

NodeView::NodeView(bool tiles, QWidget* parent) : QListView(parent), m_tiles(tiles) {
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (tiles) {
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
    }
    connect(this, &QAbstractItemView::clicked, this, &NodeView::openRequested);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid()) emit menuRequested(index, viewport()->mapToGlobal(pos));
    });
    m_focusGrow.setDuration(120);
    m_focusGrow.setStartValue(1.0);
    m_focusGrow.setEndValue(1.07);
    connect(&m_focusGrow, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

void NodeView::setTileMetrics(int maxWidth, int gap, qreal ratio, int margin, int extent) {
    m_maxWidth = maxWidth;
    m_gap = gap;
    m_ratio = ratio;
    m_margin = margin;
    m_extent = extent;
    layoutTiles();
}

void NodeView::layoutTiles() {
    if (!m_tiles) return;
    // The gap is split around every tile, so the outer margin gives up half a gap.
    const int outer = m_margin - m_gap / 2;
    setViewportMargins(outer, outer, outer, outer);
    // Room is kept for the scroll bar, so that its coming and going does not reflow the tiles.
    // (QListView wraps a row that reaches the last pixel, hence the 1.)
    const int cells = width() - 2 * outer - verticalScrollBar()->sizeHint().width() - 1;
    const int columns = qMax(1, (cells + m_maxWidth + m_gap - 1) / (m_maxWidth + m_gap));
    const int tileWidth = qMax(40, cells / columns - m_gap);
    const int tileHeight = qRound(tileWidth / m_ratio);
    setGridSize(QSize(tileWidth + m_gap, tileHeight + m_gap));
}

qreal NodeView::focusScale(const QModelIndex& index) const {
    if (!m_tiles || !hasFocus() || index != currentIndex()) return 1.0;
    return m_focusGrow.state() == QAbstractAnimation::Running ? m_focusGrow.currentValue().toReal() : 1.07;
}

void NodeView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        if (currentIndex().isValid()) {
            emit openRequested(currentIndex());
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
}

void NodeView::resizeEvent(QResizeEvent* event) {
    layoutTiles();
    QListView::resizeEvent(event);
}

void NodeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (m_tiles && hasFocus()) m_focusGrow.start();
}

void NodeView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    if (m_tiles) m_focusGrow.start();
}

} // namespace cobaltine
