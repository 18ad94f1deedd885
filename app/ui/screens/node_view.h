// The view of a folder listing, as rows or as tiles.
#pragma once

#include "app_export.h"

#include <QListView>
#include <QVariantAnimation>

namespace cobaltine {

// A listing view (rows or tiles) that opens items on a click or from the keyboard and reports
// the secondary click.
class APP_EXPORT NodeView : public QListView {
    Q_OBJECT
public:
    explicit NodeView(bool tiles, QWidget* parent = nullptr);

    // Tile metrics; rows ignore them.
    void setTileMetrics(int maxWidth, int gap, qreal ratio, int margin, int extent);
    int thumbExtent() const { return m_extent; }
    // The room a tile keeps for its name below the thumbnail: two lines and space around them.
    int nameHeight() const;
    // How much larger the focused tile is drawn at this moment (1 for others).
    qreal focusScale(const QModelIndex& index) const;

signals:
    void openRequested(const QModelIndex& index);
    void menuRequested(const QModelIndex& index, const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void layoutTiles();

    bool m_tiles;
    int m_maxWidth = 190, m_gap = 12, m_margin = 16, m_extent = 48;
    qreal m_ratio = 0.9;
    QVariantAnimation m_focusGrow;
};

} // namespace cobaltine
