/*
 * Shows a list of cloud items one page at a time. ViewerScreen keeps pages only for the settled
 * index and for a slide target. It builds each page's content by MIME type and slides between
 * pages with an animation whose value is a fractional index. Photos and text load in detached
 * coroutines that hold their page through a QPointer and drop the result once the page is gone.
 * ZoomArea shows a decoded photo fitted to the widget, with wheel, pinch and drag zoom and pan.
 */
#include "screens/viewer.h"

#include "detached.h"
#include "kit/busy_indicator.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QCoroSignal>
#include <QFontDatabase>
#include <QGestureEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace cobaltine {

namespace {

const QString photoFailed = QStringLiteral("This photo could not be shown.");
const QString otherKinds = QStringLiteral(
    "This kind of file opens on a computer for now. Photos, videos, music and text open here.");

QWidget* busyIndicator(QWidget* parent) {
    return ui::busyIndicator(QStringLiteral("pageProgress"), 160, parent);
}

// A centred message in light grey on the black page.
QLabel* message(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("pageMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(24, 24, 24, 24);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, Ag::color(Ag::white, 179));
    label->setPalette(pal);
    return label;
}

// One page: swaps its single child as its content loads.
class Page : public QWidget {
public:
    explicit Page(QWidget* parent) : QWidget(parent) {
        m_layout = new QVBoxLayout(this);
        m_layout->setContentsMargins(0, 0, 0, 0);
    }
    // Any earlier content goes through deleteLater. The QPointer becomes null if that widget was
    // already deleted, so it is not touched again.
    void setContent(QWidget* content) {
        if (m_content) m_content->deleteLater();
        m_content = content;
        content->setParent(this);
        m_layout->addWidget(content);
        content->show();
    }

private:
    QVBoxLayout* m_layout;
    QPointer<QWidget> m_content;
};

QImage decodePhoto(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // Auto-transform applies the file's orientation metadata, so rotated camera photos show
    // upright.
    reader.setAutoTransform(true);
    return reader.read();
}

// The whole file is fetched and decoded on a worker thread. An Error or an empty body leaves the
// image null, which shows the failure message.
QCoro::Task<void> loadPhoto(QPointer<Page> page, ApiPtr api, Node node) {
    QImage image;
    try {
        QByteArray bytes = co_await api->content(node);
        if (!bytes.isEmpty()) image = co_await QtConcurrent::run(decodePhoto, bytes);
    } catch (const Error&) {
    }
    // A page that was left meanwhile drops the result.
    if (!page) co_return;
    if (image.isNull())
        page->setContent(message(photoFailed, page));
    else
        page->setContent(new ZoomArea(std::move(image), page));
}

// Unlike photos, a failed fetch shows the error's own message, and only if the page still exists.
QCoro::Task<void> loadText(QPointer<Page> page, ApiPtr api, Node node) {
    QString text;
    try {
        text = co_await api->text(node);
    } catch (const Error& error) {
        if (page) page->setContent(message(error.message(), page));
        co_return;
    }
    if (!page) co_return;
    auto* view = new QPlainTextEdit(page);
    view->setObjectName(QStringLiteral("textView"));
    view->setAccessibleName(node.name());
    view->setReadOnly(true);
    // Selectable with the mouse only, so the arrow keys keep paging.
    view->setTextInteractionFlags(Qt::TextSelectableByMouse);
    view->setFocusPolicy(Qt::ClickFocus);
    view->setFrameShape(QFrame::NoFrame);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Its own sheet, over the application's dark one.
    view->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: none;"
                                       " border-radius: 0; selection-background-color: %3;"
                                       " selection-color: %2; }")
                            .arg(Ag::css(Ag::white), Ag::css(Ag::ink), Ag::css(Ag::inkSelection)));
    view->document()->setDocumentMargin(16);
    view->setPlainText(text);
    page->setContent(view);
}

QToolButton* barButton(const QString& name, const QString& tip, ui::Icon icon, QWidget* parent) {
    return ui::iconButton(name, tip, icon, Ag::color(Ag::white), parent);
}

// The title on one line, cut with an ellipsis.
class ElidedLabel : public QLabel {
public:
    using QLabel::QLabel;
    void setFullText(const QString& text) {
        m_full = text;
        setAccessibleName(text);
        updateText();
    }
    const QString& fullText() const { return m_full; }
    // A minimum width of 0 lets the layout squeeze the title rather than letting the title widen
    // the bar. The text is then elided to whatever width it gets.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        updateText();
    }

private:
    void updateText() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, width())); }
    QString m_full;
};

} // namespace

// --- ZoomArea ---

ZoomArea::ZoomArea(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image)) {
    setObjectName(QStringLiteral("photo"));
    setAccessibleName(QStringLiteral("Photo"));
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
}

// The image is fitted inside the widget with its aspect kept, then scaled by m_zoom around the
// centre shifted by m_pan. For example, a 4000×3000 photo in 800×500 fits at 1/6, giving
// 666.7×500, and at zoom 2 it is 1333×1000.
QRectF ZoomArea::imageRect() const {
    if (m_image.isNull() || width() <= 0 || height() <= 0) return {};
    const qreal fit = qMin(width() / qreal(m_image.width()), height() / qreal(m_image.height()));
    const QSizeF size = QSizeF(m_image.size()) * fit * m_zoom;
    const QPointF centre = QRectF(rect()).center() + m_pan;
    return QRectF(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(), size.height());
}

void ZoomArea::zoomBy(qreal factor, QPointF anchor) {
    // Zoom stays between 1 (fitted) and maxZoom. applied is the factor actually used after that
    // bound, so the pan math below matches it.
    const qreal zoom = qBound(1.0, m_zoom * factor, maxZoom);
    const qreal applied = zoom / m_zoom;
    // The image point under the anchor stays under it.
    const QPointF centre = QRectF(rect()).center();
    // The anchor's offset from the image centre grows by applied. For example, zooming from 1 to 2
    // with no pan and the anchor 100 right of centre gives a pan of 100 − 200 = −100, so the
    // anchored point stays put.
    m_pan = anchor - centre - (anchor - centre - m_pan) * applied;
    m_zoom = zoom;
    clampPan();
    update();
}

void ZoomArea::clampPan() {
    // Pan can shift the image by at most half its overflow each way, so no gap opens at an edge,
    // and a side that fits stays centred. For example, 1333 wide in 800 allows ±266.7.
    const QRectF r = imageRect();
    const qreal freeX = qMax(0.0, (r.width() - width()) / 2);
    const qreal freeY = qMax(0.0, (r.height() - height()) / 2);
    m_pan.setX(qBound(-freeX, m_pan.x(), freeX));
    m_pan.setY(qBound(-freeY, m_pan.y(), freeY));
}

bool ZoomArea::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The native zoom value is a relative change, so 1 + value is the factor.
            zoomBy(1.0 + gesture->value(), gesture->position());
            return true;
        }
    } else if (event->type() == QEvent::Gesture) {
        auto* gestures = static_cast<QGestureEvent*>(event);
        if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
            // scaleFactor is the change since the last pinch update. The centre point is global,
            // so it is mapped into this widget.
            zoomBy(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint().toPoint()));
            return true;
        }
    }
    return QWidget::event(event);
}

void ZoomArea::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(imageRect(), m_image);
}

void ZoomArea::wheelEvent(QWheelEvent* event) {
    // One wheel notch is 120 units and zooms by 1.2. Two notches give 1.44, and negative deltas
    // zoom out.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps != 0) zoomBy(std::pow(1.2, steps), event->position());
    event->accept();
}

void ZoomArea::mousePressEvent(QMouseEvent* event) {
    // Only the left button starts a drag. An empty m_dragFrom means no drag is in progress.
    if (event->button() == Qt::LeftButton) m_dragFrom = event->position();
}

void ZoomArea::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragFrom) return;
    // The pan follows the movement since the last event and is then clamped, so dragging a fitted
    // image has no effect.
    m_pan += event->position() - *m_dragFrom;
    m_dragFrom = event->position();
    clampPan();
    update();
}

void ZoomArea::mouseReleaseEvent(QMouseEvent*) {
    m_dragFrom.reset();
}

void ZoomArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    clampPan();
}

// --- ViewerScreen ---

ViewerScreen::ViewerScreen(ApiPtr api, QList<Node> items, int startIndex, DownloadAction download,
                           PlayerFactory player, QWidget* parent)
    : QWidget(parent), m_api(std::move(api)), m_items(std::move(items)), m_download(std::move(download)),
      m_player(std::move(player)), m_index(qBound(0, startIndex, qMax(0, int(m_items.size()) - 1))),
      m_target(m_index), m_position(m_index) {
    // startIndex has already been bounded into the list, giving 0 for an empty list. Index, target
    // and position start equal, which means at rest.
    setObjectName(QStringLiteral("viewerScreen"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Ag::color(Ag::black));
    pal.setColor(QPalette::WindowText, Ag::color(Ag::white));
    pal.setColor(QPalette::ButtonText, Ag::color(Ag::white));
    pal.setColor(QPalette::Text, Ag::color(Ag::white));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("viewerBar"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(8, 6, 8, 6);
    auto* back = barButton(QStringLiteral("viewerBackButton"), QStringLiteral("Back"), ui::Icon::Back, bar);
    connect(back, &QToolButton::clicked, this, &ViewerScreen::closeRequested);
    barLayout->addWidget(back);
    auto* title = new ElidedLabel(bar);
    title->setObjectName(QStringLiteral("viewerTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    m_title = title;
    barLayout->addWidget(m_title, 1);
    m_counter = new QLabel(bar);
    m_counter->setObjectName(QStringLiteral("viewerCounter"));
    barLayout->addWidget(m_counter);
    m_downloadButton =
        barButton(QStringLiteral("downloadButton"), QStringLiteral("Download"), ui::Icon::Download, bar);
    connect(m_downloadButton, &QToolButton::clicked, this, [this] {
        if (m_download && m_index < m_items.size()) m_download(m_items.at(m_index));
    });
    barLayout->addWidget(m_downloadButton);
    layout->addWidget(bar);

    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("pager"));
    layout->addWidget(m_body, 1);

    // The side buttons are children of the body but not in a layout, so placePages places them by
    // hand above the pages.
    const auto side = [this](const QString& name, const QString& tip, ui::Icon icon, int delta) {
        QToolButton* button = barButton(name, tip, icon, m_body);
        button->setAutoRaise(false);
        button->setIconSize(QSize(32, 32));
        // Out of the focus chain: the arrow keys keep working after a click.
        button->setFocusPolicy(Qt::NoFocus);
        // A dark disc with a faint rim under the white chevron: it stands out on the black stage,
        // on photos and on the white text page alike.
        button->setStyleSheet(
            QStringLiteral("QToolButton { background: %1; border: 1px solid %2;"
                           " border-radius: 26px; padding: 9px; }"
                           "QToolButton:hover { background: %3; }")
                .arg(Ag::css(Ag::black, 140), Ag::css(Ag::white, 70), Ag::css(Ag::black, 190)));
        connect(button, &QToolButton::clicked, this, [this, delta] { _go(delta); });
        return button;
    };
    m_previous = side(QStringLiteral("previousButton"), QStringLiteral("Previous (Left arrow)"),
                      ui::Icon::ChevronLeft, -1);
    m_next =
        side(QStringLiteral("nextButton"), QStringLiteral("Next (Right arrow)"), ui::Icon::ChevronRight, 1);

    // In the WidgetWithChildrenShortcut context these keys fire only while the focus is in the
    // viewer or one of its children.
    const std::pair<int, std::function<void()>> keys[] = {
        {Qt::Key_Right, [this] { _go(1); }},
        {Qt::Key_Left, [this] { _go(-1); }},
        {Qt::Key_Escape, [this] { emit closeRequested(); }},
    };
    for (const auto& [key, action] : keys) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }

    m_slide.setDuration(slideMs);
    m_slide.setEasingCurve(QEasingCurve::OutCubic);
    // Each animation step moves the fractional position and re-places every page, so the two pages
    // slide together.
    connect(&m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        placePages();
    });
    // settle runs when a slide reaches its end. Stopping a running slide in _go does not trigger
    // it.
    connect(&m_slide, &QVariantAnimation::finished, this, &ViewerScreen::settle);

    // Only the current page is built at first, marked as current so that a video or audio item
    // gets its player.
    if (!m_items.isEmpty()) m_pages.insert(m_index, buildPage(m_index, true));
    placePages();
    redraw();
}

ViewerScreen::~ViewerScreen() = default;

// Photos and text start with a busy indicator and load detached. Video and audio get a player from
// the factory only when current, or a busy indicator if there is none, and stay empty otherwise.
// Any other kind shows the otherKinds message.
QWidget* ViewerScreen::buildPage(int index, bool current) {
    const Node& node = m_items.at(index);
    auto* page = new Page(m_body);
    page->setObjectName(QStringLiteral("page%1").arg(index));
    const QString mime = node.mime();
    if (mime.startsWith(QStringLiteral("image/"))) {
        page->setContent(busyIndicator(page));
        runDetached(loadPhoto(page, m_api, node));
    } else if (mime.startsWith(QStringLiteral("video/")) || mime.startsWith(QStringLiteral("audio/"))) {
        // Only the current page plays; the others stay empty.
        if (current) {
            QWidget* player = m_player ? m_player(m_api, node) : nullptr;
            page->setContent(player ? player : busyIndicator(page));
        }
    } else if (node.isText()) {
        page->setContent(busyIndicator(page));
        runDetached(loadText(page, m_api, node));
    } else {
        page->setContent(message(otherKinds, page));
    }
    // The page is lowered so the side buttons stay above it. placePages also raises them again.
    page->lower();
    page->show();
    return page;
}

void ViewerScreen::placePages() {
    const int w = m_body->width();
    // Page k sits at (k − position) × width. At position 2.25 and width 800, page 2 is at −200 and
    // page 3 is at 600.
    for (auto it = m_pages.begin(); it != m_pages.end(); ++it)
        it.value()->setGeometry(qRound((it.key() - m_position) * w), 0, w, m_body->height());
    const int y = (m_body->height() - m_previous->sizeHint().height()) / 2;
    m_previous->move(12, y);
    m_next->move(w - 12 - m_next->sizeHint().width(), y);
    m_previous->raise();
    m_next->raise();
}

void ViewerScreen::_go(int delta) {
    // Steps count from the settled index, not the target. So pressing right twice during one slide
    // from index 3 still aims at 4.
    const int target = m_index + delta;
    if (target < 0 || target >= m_items.size()) return;
    // A new target replaces a pending one. The old target's page is deleted unless it is the
    // settled page.
    if (target != m_target && m_target != m_index) delete m_pages.take(m_target);
    m_target = target;
    if (!m_pages.contains(target)) m_pages.insert(target, buildPage(target, false));
    // The slide restarts from the current fractional position, so reversing mid-slide continues
    // without a jump.
    m_slide.stop();
    m_slide.setStartValue(m_position);
    m_slide.setEndValue(qreal(target));
    m_slide.start();
    placePages();
}

void ViewerScreen::settle() {
    m_position = m_target;
    m_index = m_target;
    // The page left is disposed of (its player with it); a text page fetches again when rebuilt.
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (it.key() == m_index) {
            ++it;
            continue;
        }
        it.value()->deleteLater();
        it = m_pages.erase(it);
    }
    const Node& node = m_items.at(m_index);
    // Media pages are rebuilt as current, because a page built as a slide target has no player.
    if (node.isVideo() || node.isAudio()) {
        m_pages.take(m_index)->deleteLater();
        m_pages.insert(m_index, buildPage(m_index, true));
    }
    placePages();
    redraw();
    emit pageChanged(m_index);
}

void ViewerScreen::redraw() {
    const int count = int(m_items.size());
    const bool any = count > 0;
    // With no items, a default Node stands in as the current item, and the download button is
    // hidden.
    const Node current = any ? m_items.at(m_index) : Node();
    static_cast<ElidedLabel*>(m_title)->setFullText(current.name());
    // The screen holds the keyboard focus (the arrow keys page), so it is named after the file.
    setAccessibleName(current.name());
    m_counter->setVisible(count > 1);
    // At index 2 of 10 the counter reads "3 of 10". It is hidden when there is one item or none.
    m_counter->setText(QStringLiteral("%1 of %2").arg(m_index + 1).arg(count));
    m_downloadButton->setVisible(any && m_download && current.can(QStringLiteral("download")));
    // The side buttons hide at the ends of the list. The key shortcuts rely on the bounds check in
    // _go instead.
    m_previous->setVisible(m_index >= 1);
    m_next->setVisible(m_index < count - 1);
}

void ViewerScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setFocus();
}

void ViewerScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placePages();
}

} // namespace cobaltine
