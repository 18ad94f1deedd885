// The viewer: the files of one folder, one at a time, full window on black; photos zoomable,
// text files selectable, and paging with the arrow keys or the side buttons.
#pragma once

#include "api/api.h"
#include "app_export.h"

#include <QImage>
#include <QMap>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;

namespace cobaltine {

// A photo fitted into its area without cropping, zoomed with the wheel or a pinch and panned by
// dragging.
class APP_EXPORT ZoomArea : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal maxZoom = 8.0;

    explicit ZoomArea(QImage image, QWidget* parent = nullptr);
    qreal zoom() const { return m_zoom; }
    // Zooms by a factor, keeping the point under `anchor` where it is.
    void zoomBy(qreal factor, QPointF anchor);
    // Where the image is drawn.
    QRectF imageRect() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void clampPan();

    QImage m_image;
    qreal m_zoom = 1.0;
    QPointF m_pan; // offset of the image's centre from the area's centre
    std::optional<QPointF> m_dragFrom;
};

class APP_EXPORT ViewerScreen : public QWidget {
    Q_OBJECT
public:
    using DownloadAction = std::function<void(const Node&)>;
    // Builds the player of a video or audio file while it is the current page; without one, such a
    // page shows the busy indicator.
    using PlayerFactory = std::function<QWidget*(const ApiPtr& api, const Node& node)>;

    static constexpr int slideMs = 200;

    ViewerScreen(ApiPtr api, QList<Node> items, int startIndex, DownloadAction download = {},
                 PlayerFactory player = {}, QWidget* parent = nullptr);
    ~ViewerScreen() override;

    int currentIndex() const { return m_index; }
    const QList<Node>& items() const { return m_items; }
    // The page widget of a file while it is built (the current one, and the target of a slide).
    QWidget* pageAt(int index) const { return m_pages.value(index); }
    bool isSliding() const { return m_slide.state() == QAbstractAnimation::Running; }

    void _go(int delta);

signals:
    // Escape, the back button, or the window's back request.
    void closeRequested();
    // The pager settled on a page.
    void pageChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildPage(int index, bool current);
    void placePages();
    void settle();
    void redraw();

    ApiPtr m_api;
    QList<Node> m_items;
    DownloadAction m_download;
    PlayerFactory m_player;
    int m_index;
    int m_target;
    qreal m_position; // the pager's position, in pages
    QMap<int, QWidget*> m_pages;
    QVariantAnimation m_slide;

    QWidget* m_body = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_counter = nullptr;
    QToolButton* m_downloadButton = nullptr;
    QToolButton* m_previous = nullptr;
    QToolButton* m_next = nullptr;
};

} // namespace cobaltine
