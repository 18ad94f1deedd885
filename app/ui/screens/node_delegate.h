// How a listing's items are painted: rows (thumbnail, name, size) and tiles (thumbnail and name on
// a rounded panel). Thumbnails come from the cache as rows become visible.
#pragma once

#include "api/api.h"

#include <QStyledItemDelegate>
#include <functional>

namespace cobaltine {

class NodeView;
class ThumbnailCache;

class RowDelegate : public QStyledItemDelegate {
public:
    static constexpr int extent = 48;

    // api gives the client of the moment.
    RowDelegate(ThumbnailCache& cache, std::function<ApiPtr()> api, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ThumbnailCache& m_cache;
    std::function<ApiPtr()> m_api;
};

class TileDelegate : public QStyledItemDelegate {
public:
    // The tiles' size and thumbnail extent come from the view; gap is the space between tiles.
    TileDelegate(NodeView* view, ThumbnailCache& cache, std::function<ApiPtr()> api, int gap);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    NodeView* m_view;
    ThumbnailCache& m_cache;
    std::function<ApiPtr()> m_api;
    int m_gap;
};

} // namespace cobaltine
