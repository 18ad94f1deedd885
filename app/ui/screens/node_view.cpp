#include "screens/node_view.h"

#include <QFrame>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>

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

int NodeView::nameHeight() const {
    return 2 * fontMetrics().height() + 20;
}

void NodeView::layoutTiles() {
    if (!m_tiles) return;
    // QListView lays tiles out short of the scroll bar's width whether the bar shows or not, and
    // wraps a row that reaches its last pixel. The margins make up for both, and the columns
    // share the rest, so the grid sits evenly between the edges and keeps its place as the bar
    // comes and goes (it lies in the right margin). The gap is split around every tile, so the
    // outer margin gives up half a gap.
    const int outer = m_margin - m_gap / 2;
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const int cells = width() - 2 * qMax(outer, bar + 1);
    const int columns = qMax(1, (cells + m_maxWidth + m_gap - 1) / (m_maxWidth + m_gap));
    const int cellWidth = qMax(40 + m_gap, cells / columns);
    const int rest = width() - columns * cellWidth;
    const int left = rest / 2;
    setViewportMargins(left, outer, qMax(0, rest - left - bar - 1), outer);
    // The thumbnail keeps its extent: a tile too short for it at the ratio grows taller.
    const int tileWidth = cellWidth - m_gap;
    const int tileHeight = qMax(qRound(tileWidth / m_ratio), m_extent + 8 + nameHeight());
    setGridSize(QSize(cellWidth, tileHeight + m_gap));
}

qreal NodeView::focusScale(const QModelIndex& index) const {
    if (!m_tiles || !hasFocus() || index != currentIndex()) return 1.0;
    return m_focusGrow.state() == QAbstractAnimation::Running ? m_focusGrow.currentValue().toReal() : 1.07;
}

void NodeView::keyPressEvent(QKeyEvent* event) {
    // The menu key and Shift+F10 open the current item's menu, at the item.
    const bool menuKey = (event->key() == Qt::Key_Menu && !(event->modifiers() & ~Qt::KeypadModifier)) ||
                         (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey) {
        if (currentIndex().isValid())
            emit menuRequested(currentIndex(), viewport()->mapToGlobal(visualRect(currentIndex()).center()));
        return;
    }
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
