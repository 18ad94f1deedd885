/*
 * Shows the contents of a cloud folder as rows or tiles, with a tab rail on wide windows and a
 * bottom bar otherwise. BrowseScreen keeps a stack of folders whose last entry is the folder
 * shown. Choosing a tab, opening a folder, clicking a breadcrumb and going back all edit that
 * stack and then run _load, which fetches the listing, fills the shared model and calls redraw.
 * redraw derives all that is visible from the stack, m_listing, m_error and m_tileView, so each
 * change of state comes before it. Both views share one model and one thumbnail cache.
 */
#include "screens/browse.h"

#include "ag_about.h"
#include "detached.h"
#include "kit/theme.h"
#include "main.h"
#include "screens/viewer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine {

namespace {

// Side of a row's thumbnail; a row is 17 px taller than this, which gives an 8 px margin above and
// below it.
constexpr int rowExtent = 48;

const QColor barIcon = Ag::color(Ag::nearWhite);
// Destinations: grey-blue, light gold when chosen, on a faint gold indicator.
const QString tabStyle =
    QStringLiteral("QToolButton { color: #B4C7DA; border: none; border-radius: 14px; padding: 6px 10px; }"
                   "QToolButton:checked { color: #EED9A6; font-weight: 600;"
                   " background: rgba(226,194,124,0.2); }");

// Builds the top bar's icon-only buttons. The tooltip doubles as the accessible name because the
// button has no text.
QToolButton* iconButton(const QString& name, const QString& tip, ItemIcon icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIcon(glyph(icon, barIcon));
    button->setAutoRaise(true);
    button->setIconSize(QSize(22, 22));
    return button;
}

// The node's thumbnail in an e x e box, or its icon while there is none.
void paintThumb(QPainter* p, const QRect& box, const Node& node, ThumbnailCache& cache, const ApiPtr& api,
                const QPalette& palette, int extent = 0) {
    // e is the painted side. When extent is nonzero, it chooses the size asked of the server, so a
    // tile squeezed by a narrow window still asks for the same URL. A side over 100 asks for 320
    // and anything else for 160: a 48 px row asks for 160, and a 150 TV tile asks for 320.
    const int e = box.width();
    // A thumbnail is tried only with a client, only for images and videos, and only when the node
    // allows "preview"; anything else gets the icon straight away.
    if (api && (node.isImage() || node.isVideo()) && node.can(QStringLiteral("preview"))) {
        const QImage image =
            cache.image(api, api->thumbnailUrl(node, (extent ? extent : e) > 100 ? 320 : 160));
        // A null image from the cache falls through to the icon, so the icon shows until the cache
        // has something to draw.
        if (!image.isNull()) {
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
    // The fallback icon takes 60% of the box and is centred. In a 48 px box it is qRound(28.8) =
    // 29 px, drawn (48 - 29) / 2 = 9 px in from each edge.
    const int side = qRound(e * 0.6);
    const QPixmap icon =
        iconPixmap(iconFor(node), side, palette.color(QPalette::Highlight), p->device()->devicePixelRatioF());
    p->drawPixmap(box.x() + (e - side) / 2, box.y() + (e - side) / 2, icon);
}

// Paints one list row: a wash on hover or focus, the thumbnail, the name with the size beneath it
// for files, and a divider. The client is fetched through m_api on every paint, so rows always use
// what api() returns at that moment.
class RowDelegate : public QStyledItemDelegate {
public:
    RowDelegate(ThumbnailCache& cache, std::function<ApiPtr()> api, QObject* parent)
        : QStyledItemDelegate(parent), m_cache(cache), m_api(std::move(api)) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Only the height is meant here: 48 + 17 = 65 px for every row, which uniform item sizes
        // rely on.
        return QSize(1, rowExtent + 17);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Node node = index.data(NodeListModel::NodeRole).value<Node>();
        const QPalette& pal = option.palette;
        const QRect r = option.rect;
        p->save();
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            QColor hover = pal.color(QPalette::Text);
            // Focus gets a stronger wash (alpha 30) than hover alone (16), so the keyboard
            // position stays visible under the mouse.
            hover.setAlpha(option.state & QStyle::State_HasFocus ? 30 : 16);
            p->fillRect(r, hover);
        }
        // The thumbnail is 16 px from the left and centred vertically; in a 65 px row its top is
        // (65 - 48) / 2 = 8 px down.
        const QRect thumb(r.x() + 16, r.y() + (r.height() - rowExtent) / 2, rowExtent, rowExtent);
        paintThumb(p, thumb, node, m_cache, m_api(), pal);

        // QRect::right() is the last pixel (x + 47), so adding 17 starts the text 16 px after the
        // thumbnail ends.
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
            // The name and the size are centred together as a two-line block.
            const int lineTop = text.y() + (text.height() - 2 * fm.height()) / 2;
            p->drawText(QRect(text.x(), lineTop, text.width(), fm.height()), Qt::AlignLeft, title);
            p->setPen(pal.color(QPalette::PlaceholderText));
            p->drawText(QRect(text.x(), lineTop + fm.height(), text.width(), fm.height()), Qt::AlignLeft,
                        subtitle);
        }
        QColor divider = pal.color(QPalette::Text);
        divider.setAlpha(0x14);
        // The divider sits on the row's last pixel row, so stacked rows show one line between each
        // pair.
        p->fillRect(QRect(r.x(), r.bottom(), r.width(), 1), divider);
        p->restore();
    }

private:
    ThumbnailCache& m_cache;
    std::function<ApiPtr()> m_api;
};

// Paints one tile: a rounded panel, the thumbnail centred in its upper part and up to two lines of
// name below. The tile is inset by half the gap on each side, so neighbouring tiles are one full
// gap apart. The current tile of a focused view is scaled about its centre by focusScale.
class TileDelegate : public QStyledItemDelegate {
public:
    TileDelegate(NodeView* view, ThumbnailCache& cache, std::function<ApiPtr()> api, int gap)
        : QStyledItemDelegate(view), m_view(view), m_cache(cache), m_api(std::move(api)), m_gap(gap) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // Every tile takes the grid cell that NodeView::layoutTiles computed.
        return m_view->gridSize();
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Node node = index.data(NodeListModel::NodeRole).value<Node>();
        const QPalette& pal = option.palette;
        const int inset = m_gap / 2;
        QRectF tile = QRectF(option.rect).adjusted(inset, inset, -inset, -inset);
        const qreal scale = m_view->focusScale(index);
        const bool focused = option.state & QStyle::State_HasFocus;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The painter moves to the centre, scales, and moves back, so the tile grows in place
        // instead of toward the top-left corner.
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
        // Two text lines plus 10 px above and below them, matching nameBox.
        const int nameHeight = 2 * fm.height() + 20;
        const QRectF upper(tile.x(), tile.y(), tile.width(), tile.height() - nameHeight);
        // The extent as set, unless a narrow window leaves the tile less room than that.
        const int e = qMin(m_view->thumbExtent(), int(qMin(upper.height() - 8, tile.width() - 16)));
        const QRect thumb(qRound(upper.center().x() - e / 2.0), qRound(upper.center().y() - e / 2.0), e, e);
        // The configured extent is passed on, so the requested thumbnail size does not change as
        // the tile shrinks.
        paintThumb(p, thumb, node, m_cache, m_api(), pal, m_view->thumbExtent());

        const QRectF nameBox(tile.x() + 10, upper.bottom() + 10, tile.width() - 20, nameHeight - 20);
        p->setPen(pal.color(QPalette::Text));
        p->setFont(option.font);
        p->drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop,
                    twoLines(node.name(), fm, int(nameBox.width())));
        p->restore();
    }

private:
    static QString twoLines(const QString& name, const QFontMetrics& fm, int width) {
        // Breaks where the first line is full, then cuts the rest with an ellipsis.
        int cut = 0;
        while (cut < name.size() && fm.horizontalAdvance(name.left(cut + 1)) <= width)
            ++cut;
        // A name that fits on one line is returned unchanged, with no break.
        if (cut >= name.size()) return name;
        // The break moves back to just after the last space that still fits, so whole words wrap.
        // For "summer photos" with "summer pho" fitting, cut goes from 10 to 7, giving "summer"
        // and then "photos", elided if it is too wide. space > 0 keeps a leading space from
        // leaving the first line empty.
        const int space = int(name.left(cut).lastIndexOf(QLatin1Char(' ')));
        if (space > 0) cut = space + 1;
        return name.left(cut).trimmed() + QLatin1Char('\n') +
               fm.elidedText(name.mid(cut), Qt::ElideRight, width);
    }

    NodeView* m_view;
    ThumbnailCache& m_cache;
    std::function<ApiPtr()> m_api;
    int m_gap;
};

// The maker's mark at the bottom of the rail, 64 high.
class MakerMark : public QAbstractButton {
public:
    // Always 64 px high, with the width following the image's proportions: a 200 x 100 image gives
    // 128 px. Without an image it is a 64 px square.
    explicit MakerMark(QWidget* parent)
        : QAbstractButton(parent), m_mark(QStringLiteral(":/brand/ambergrove-mark.png")) {
        const QString tip = QStringLiteral("About Cobaltine by Ambergrove");
        setObjectName(QStringLiteral("aboutButton"));
        setToolTip(tip);
        setAccessibleName(tip);
        const int width = m_mark.isNull() ? 64 : qRound(64.0 * m_mark.width() / m_mark.height());
        setFixedSize(width, 64);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The pixmap is stretched to rect(), which already has the image's proportions.
        p.drawPixmap(rect(), m_mark);
        // The button paints itself with no style frame, so the keyboard focus has to be drawn
        // here: a 2 px rectangle inset by one pixel.
        if (hasFocus()) {
            p.setPen(QPen(palette().color(QPalette::Highlight), 2));
            p.drawRect(rect().adjusted(1, 1, -1, -1));
        }
    }

private:
    QPixmap m_mark;
};

// Breadcrumbs scroll sideways with the wheel, since they have no scroll bar.
class CrumbArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // A vertical wheel moves the row sideways, using the horizontal delta only when there is no
    // vertical one. One 120-step notch moves it 60 px, and turning the wheel down (a negative y)
    // moves it right.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() -
                                        (delta.y() ? delta.y() : delta.x()) / 2);
        // Accepted so that the wheel does not also scroll a parent.
        event->accept();
    }
};

} // namespace

// --- NodeView ---

NodeView::NodeView(bool tiles, QWidget* parent) : QListView(parent), m_tiles(tiles) {
    // Every item has the size the delegate reports, so the view does not measure each item.
    setUniformItemSizes(true);
    // Nothing is ever selected. Opening goes through openRequested, from a click or from the keys
    // in keyPressEvent.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    // The menu is requested only over an item; a right click on empty space does nothing.
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Neither the view nor its viewport fills a background, so the screen's background shows
    // behind the items.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tiles flow left to right and wrap, and Adjust lays them out again when the view is resized.
    if (tiles) {
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setResizeMode(QListView::Adjust);
    }
    // A single click opens the item.
    connect(this, &QAbstractItemView::clicked, this, &NodeView::openRequested);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid()) emit menuRequested(index, viewport()->mapToGlobal(pos));
    });
    // Focusing a tile grows it from 1.0 to 1.07 over 120 ms. Each step repaints the viewport, and
    // TileDelegate reads the step through focusScale.
    m_focusGrow.setDuration(120);
    m_focusGrow.setStartValue(1.0);
    m_focusGrow.setEndValue(1.07);
    connect(&m_focusGrow, &QVariantAnimation::valueChanged, viewport(), qOverload<>(&QWidget::update));
}

// The metrics are applied at once by recomputing the grid.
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
    // Columns = ceiling of cells / (maxWidth + gap), so no tile is wider than maxWidth. Example:
    // width 1000, margin 16, gap 12 and a 15 px scroll bar give outer 10 and cells 964. That makes
    // 1165 / 202 = 5 columns and tiles 964 / 5 - 12 = 180 wide, qRound(180 / 0.9) = 200 high, on a
    // 192 x 212 grid.
    const int columns = qMax(1, (cells + m_maxWidth + m_gap - 1) / (m_maxWidth + m_gap));
    // Tiles never get narrower than 40 px, however small the view.
    const int tileWidth = qMax(40, cells / columns - m_gap);
    const int tileHeight = qRound(tileWidth / m_ratio);
    setGridSize(QSize(tileWidth + m_gap, tileHeight + m_gap));
}

qreal NodeView::focusScale(const QModelIndex& index) const {
    // Only the current item of a focused tile view grows. Every other item stays at 1.0.
    if (!m_tiles || !hasFocus() || index != currentIndex()) return 1.0;
    // Once the animation has stopped, the tile is held at the full 1.07.
    return m_focusGrow.state() == QAbstractAnimation::Running ? m_focusGrow.currentValue().toReal() : 1.07;
}

void NodeView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Select:
        // Activation keys open the current item. With no current item the key falls through to
        // QListView.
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
    // The grid is recomputed before QListView handles the resize, so its relayout uses the new
    // cell size.
    layoutTiles();
    QListView::resizeEvent(event);
}

void NodeView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    // Moving between tiles replays the growth on the newly current tile, but only while the view
    // has focus.
    if (m_tiles && hasFocus()) m_focusGrow.start();
}

void NodeView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    if (m_tiles) m_focusGrow.start();
}

// --- BrowseScreen ---

BrowseScreen::BrowseScreen(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state), m_thumbnails(new ThumbnailCache(ThumbnailCache::defaultBound, this)),
      m_model(new NodeListModel(this)) {
    setObjectName(QStringLiteral("browseScreen"));
    // Strong focus lets the screen itself hold the focus, which the WidgetWithChildrenShortcut
    // shortcuts below need.
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // Left to right: the rail, a 1 px divider, then the column holding the top bar, the content
    // and the bottom bar. Only one of the rail and the bottom bar is shown, as redraw decides.
    buildRail();
    outer->addWidget(m_rail);
    m_railDivider = new QFrame(this);
    m_railDivider->setFixedWidth(1);
    m_railDivider->setAutoFillBackground(true);
    m_railDivider->setBackgroundRole(QPalette::Mid);
    outer->addWidget(m_railDivider);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    outer->addLayout(column, 1);
    buildTopBar(column);
    buildContent(column);
    buildBottomBar();
    column->addWidget(m_bottomBar);

    const auto back = [this] {
        // The task takes a QPointer, so it does nothing if the screen is gone by the time it runs.
        // The lambda is called at once, and only its task is handed to runDetached.
        runDetached([](QPointer<BrowseScreen> self) -> QCoro::Task<void> {
            if (self) co_await self->_back();
        }(this));
    };
    const auto reload = [this] { runDetached(_load()); };
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::Key_Backspace), back},      {QKeySequence(Qt::ALT | Qt::Key_Left), back},
        {QKeySequence(Qt::Key_Back), back},           {QKeySequence(Qt::Key_F5), reload},
        {QKeySequence(Qt::CTRL | Qt::Key_R), reload},
    };
    for (const auto& [sequence, action] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        // These fire only while the focus is inside this screen.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }
    connect(m_thumbnails, &ThumbnailCache::ready, this, [this] {
        // Only painted rows asked for thumbnails, so only the viewport needs repainting.
        currentView()->viewport()->update();
    });
    // The stack and the listing are both empty at this point, so this first draw shows the
    // progress page.
    redraw();
}

BrowseScreen::~BrowseScreen() = default;

// Index 0 is "My files" and index 1 is "Shared with me". The same indices are used by the bottom
// bar, by m_tab and by _openTab, and redraw checks the matching button in both places.
void BrowseScreen::buildRail() {
    m_rail = new QWidget(this);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    auto* layout = new QVBoxLayout(m_rail);
    layout->setContentsMargins(8, 16, 8, 16);
    layout->setSpacing(12);
    layout->addWidget(new Ag::CobaltineEmblem(64, m_rail), 0, Qt::AlignHCenter);
    layout->addSpacing(12);
    const QString names[2] = {QStringLiteral("My files"), QStringLiteral("Shared with me")};
    const ItemIcon icons[2] = {ItemIcon::Folder, ItemIcon::People};
    const char* objectNames[2] = {"myFilesTab", "sharedTab"};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(m_rail);
        button->setObjectName(QLatin1String(objectNames[i]));
        button->setText(names[i]);
        button->setAccessibleName(names[i]);
        button->setIcon(glyph(icons[i], Ag::color(Ag::greyBlue), Ag::color(Ag::lightGold)));
        button->setStyleSheet(tabStyle);
        button->setIconSize(QSize(24, 24));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setMinimumWidth(88);
        connect(button, &QToolButton::clicked, this, [this, i] { runDetached(_openTab(i)); });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        m_railTabs[i] = button;
    }
    // The stretch pushes the maker's mark to the bottom of the rail.
    layout->addStretch(1);
    auto* maker = new MakerMark(m_rail);
    connect(maker, &QAbstractButton::clicked, this, [this] { runDetached(showAgAbout(this)); });
    layout->addWidget(maker, 0, Qt::AlignHCenter);
}

// The same two tabs as the rail, for narrow windows. Expanding makes them share the bar's width
// equally.
void BrowseScreen::buildBottomBar() {
    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("navigationBar"));
    auto* layout = new QHBoxLayout(m_bottomBar);
    layout->setContentsMargins(8, 4, 8, 4);
    const QString names[2] = {QStringLiteral("My files"), QStringLiteral("Shared with me")};
    const ItemIcon icons[2] = {ItemIcon::Folder, ItemIcon::People};
    const char* objectNames[2] = {"myFilesBarTab", "sharedBarTab"};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(m_bottomBar);
        button->setObjectName(QLatin1String(objectNames[i]));
        button->setText(names[i]);
        button->setAccessibleName(names[i]);
        button->setIcon(glyph(icons[i], Ag::color(Ag::greyBlue), Ag::color(Ag::lightGold)));
        button->setStyleSheet(tabStyle);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        connect(button, &QToolButton::clicked, this, [this, i] { runDetached(_openTab(i)); });
        layout->addWidget(button);
        m_barTabs[i] = button;
    }
}

// Left to right: back, the title or the breadcrumbs, the view switch, an empty actions slot,
// refresh, and an empty menu slot. Only one of the title and the breadcrumbs is visible at a time,
// so both get a stretch of 1.
void BrowseScreen::buildTopBar(QBoxLayout* into) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    m_backButton =
        iconButton(QStringLiteral("backButton"), QStringLiteral("Back (Backspace)"), ItemIcon::Back, bar);
    connect(m_backButton, &QToolButton::clicked, this, [this] {
        runDetached([](QPointer<BrowseScreen> self) -> QCoro::Task<void> {
            if (self) co_await self->_back();
        }(this));
    });
    layout->addWidget(m_backButton);

    m_title = new QLabel(bar);
    m_title->setObjectName(QStringLiteral("title"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title, 1);

    m_crumbs = new CrumbArea(bar);
    m_crumbs->setObjectName(QStringLiteral("breadcrumbs"));
    m_crumbs->setFrameShape(QFrame::NoFrame);
    m_crumbs->setWidgetResizable(true);
    m_crumbs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbs->viewport()->setAutoFillBackground(false);
    m_crumbs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Matches the back button's height, so the bar keeps its height when it swaps between the
    // title and the breadcrumbs.
    m_crumbs->setFixedHeight(m_backButton->sizeHint().height());
    // The current folder stays in sight: the row starts scrolled to its end.
    connect(m_crumbs->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_crumbs->horizontalScrollBar()->setValue(max); });
    layout->addWidget(m_crumbs, 1);

    m_viewSwitch =
        iconButton(QStringLiteral("viewSwitch"), QStringLiteral("Show as tiles"), ItemIcon::Grid, bar);
    // Only the flag changes here; redraw swaps the page, the icon and the tooltip.
    connect(m_viewSwitch, &QToolButton::clicked, this, [this] {
        m_tileView = !m_tileView;
        redraw();
    });
    layout->addWidget(m_viewSwitch);
    m_barActions = new QHBoxLayout;
    m_barActions->setSpacing(4);
    layout->addLayout(m_barActions);
    m_refresh =
        iconButton(QStringLiteral("refreshButton"), QStringLiteral("Refresh (F5)"), ItemIcon::Refresh, bar);
    connect(m_refresh, &QToolButton::clicked, this, [this] { runDetached(_load()); });
    layout->addWidget(m_refresh);
    m_barMenu = new QHBoxLayout;
    layout->addLayout(m_barMenu);
    into->addWidget(bar);
}

// The stacked pages are the error, loading, empty, list and tile pages. redraw picks exactly one
// of them.
void BrowseScreen::buildContent(QBoxLayout* into) {
    m_content = new QStackedWidget(this);
    m_content->setObjectName(QStringLiteral("content"));

    m_errorPage = new QWidget(m_content);
    auto* errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->addStretch(1);
    m_errorLabel = new QLabel(m_errorPage);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextFormat(Qt::PlainText);
    errorLayout->addWidget(m_errorLabel);
    errorLayout->addSpacing(12);
    m_tryAgain = new QPushButton(QStringLiteral("Try again"), m_errorPage);
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    m_tryAgain->setAccessibleName(QStringLiteral("Try again"));
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { runDetached(_load()); });
    errorLayout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_content->addWidget(m_errorPage);

    m_progressPage = new QWidget(m_content);
    auto* progressLayout = new QVBoxLayout(m_progressPage);
    auto* busy = new QProgressBar(m_progressPage);
    busy->setObjectName(QStringLiteral("loadingProgress"));
    busy->setAccessibleName(QStringLiteral("Loading"));
    // A 0..0 range makes the bar an indefinite busy indicator.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    progressLayout->addWidget(busy, 0, Qt::AlignCenter);
    m_content->addWidget(m_progressPage);

    m_emptyPage = new QLabel(QStringLiteral("Nothing here yet."), m_content);
    m_emptyPage->setObjectName(QStringLiteral("emptyText"));
    static_cast<QLabel*>(m_emptyPage)->setAlignment(Qt::AlignCenter);
    m_content->addWidget(m_emptyPage);

    // The delegates get a function rather than a client, so they follow whatever api() returns
    // when they paint.
    const auto api = [this] { return this->api(); };
    m_list = new NodeView(false, m_content);
    m_list->setObjectName(QStringLiteral("fileList"));
    m_list->setAccessibleName(QStringLiteral("Files"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new RowDelegate(*m_thumbnails, api, m_list));
    m_content->addWidget(m_list);

    const bool tv = m_state.isTv();
    m_grid = new NodeView(true, m_content);
    m_grid->setObjectName(QStringLiteral("fileTiles"));
    m_grid->setAccessibleName(QStringLiteral("Files"));
    m_grid->setModel(m_model);
    const int gap = tv ? 20 : 12;
    // On a TV: tiles up to 260 px wide, a 20 px gap, square tiles, a 32 px margin and a 150 px
    // thumbnail. Elsewhere: 190, 12, 0.9, 16 and 120.
    m_grid->setTileMetrics(tv ? 260 : 190, gap, tv ? 1.0 : 0.9, tv ? 32 : 16, tv ? 150 : 120);
    m_grid->setItemDelegate(new TileDelegate(m_grid, *m_thumbnails, api, gap));
    m_content->addWidget(m_grid);

    for (NodeView* view : {m_list, m_grid}) {
        connect(view, &NodeView::openRequested, this, [this](const QModelIndex& index) {
            // Rows of both views map straight to the model's nodes, since the model is shared.
            if (index.isValid()) _open(m_model->nodeAt(index.row()));
        });
        connect(view, &NodeView::menuRequested, this, [this](const QModelIndex& index, const QPoint& pos) {
            emit itemMenuRequested(m_model->nodeAt(index.row()), pos);
        });
    }
    into->addWidget(m_content, 1);
}

NodeView* BrowseScreen::currentView() const {
    // A TV always uses tiles, whatever m_tileView says.
    return (m_tileView || m_state.isTv()) ? m_grid : m_list;
}

// Returns nullopt both when the stack is empty and while "Shared with me" is shown, since that
// entry has no id.
std::optional<QString> BrowseScreen::_here() const {
    if (m_stack.isEmpty()) return std::nullopt;
    return m_stack.last().id;
}

void BrowseScreen::redraw() {
    const bool wide = isWide();
    m_rail->setVisible(wide);
    m_railDivider->setVisible(wide);
    m_bottomBar->setVisible(!wide);
    for (int i = 0; i < 2; ++i) {
        m_railTabs[i]->setChecked(m_tab == i);
        m_barTabs[i]->setChecked(m_tab == i);
    }

    // Back is offered only when there is a parent folder to return to.
    m_backButton->setVisible(m_stack.size() >= 2);
    // Breadcrumbs need a wide window and at least two folders; otherwise the title shows the
    // current folder's name.
    const bool crumbs = wide && m_stack.size() >= 2;
    m_crumbs->setVisible(crumbs);
    m_title->setVisible(!crumbs);
    m_title->setText(m_stack.isEmpty() ? QString() : m_stack.last().name);
    if (crumbs) rebuildBreadcrumbs();

    const QString switchTip = m_tileView ? QStringLiteral("Show as list") : QStringLiteral("Show as tiles");
    m_viewSwitch->setToolTip(switchTip);
    m_viewSwitch->setAccessibleName(switchTip);
    m_viewSwitch->setIcon(glyph(m_tileView ? ItemIcon::List : ItemIcon::Grid, barIcon));

    // Priority order: an error hides everything, then a missing listing shows loading, then an
    // empty listing shows the empty text.
    QWidget* page = nullptr;
    if (m_error) {
        m_errorLabel->setText(*m_error);
        page = m_errorPage;
    } else if (!m_listing) {
        page = m_progressPage;
    } else if (m_listing->isEmpty()) {
        page = m_emptyPage;
    } else {
        page = currentView();
    }
    // On a TV the first tile takes the focus; on a desktop the screen keeps it.
    const bool focusFirst =
        m_state.isTv() && page == m_grid && m_content->currentWidget() != page && isVisible();
    m_content->setCurrentWidget(page);
    if (focusFirst) {
        m_grid->setCurrentIndex(m_model->index(0));
        m_grid->setFocus();
    }
}

void BrowseScreen::rebuildBreadcrumbs() {
    QStringList names;
    for (const Folder& folder : m_stack)
        names << folder.name;
    // The row is rebuilt only when the names change. For example, [My files, Photos, Trip] gives
    // buttons crumb0 and crumb1 and a bold label "Trip", and crumb0 calls _upTo(0).
    if (names == m_crumbNames && m_crumbs->widget()) return;
    m_crumbNames = names;

    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) {
            auto* chevron = new QLabel(QStringLiteral("\u203A"), row);
            chevron->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(chevron);
        }
        if (i + 1 < names.size()) {
            auto* button = new QToolButton(row);
            button->setObjectName(QStringLiteral("crumb%1").arg(i));
            button->setText(names[i]);
            button->setAccessibleName(names[i]);
            button->setAutoRaise(true);
            connect(button, &QToolButton::clicked, this, [this, i] { _upTo(i); });
            layout->addWidget(button);
        } else {
            auto* last = new QLabel(names[i], row);
            last->setObjectName(QStringLiteral("crumbCurrent"));
            last->setTextFormat(Qt::PlainText);
            QFont bold = last->font();
            bold.setWeight(QFont::DemiBold);
            last->setFont(bold);
            layout->addWidget(last);
        }
    }
    layout->addStretch(1);
    // setWidget replaces the previous row, and the rangeChanged handler then scrolls to the new
    // end.
    m_crumbs->setWidget(row);
}

QCoro::Task<void> BrowseScreen::_openTab(int index) {
    QPointer<BrowseScreen> self(this);
    // The stack is cleared and redrawn first, so the old folder does not stay on screen while the
    // root is fetched.
    m_tab = index;
    m_stack.clear();
    redraw();
    if (index != 0) {
        // The shared tab has no folder id; _load takes that as the signal to call sharedWithMe.
        m_stack.append({std::nullopt, QStringLiteral("Shared with me")});
    } else {
        const ApiPtr client = api();
        if (!client) co_return;
        try {
            const Node root = co_await client->root();
            if (!self) co_return;
            // A later tab choice owns the stack now.
            if (m_tab != index || !m_stack.isEmpty()) co_return;
            m_stack.append({root.id(), QStringLiteral("My files")});
        } catch (const Error& error) {
            // A failure to fetch the root leaves the stack empty, which is why _load reopens the
            // tab in that case.
            if (self) _fail(error);
            co_return;
        }
    }
    co_await _load();
}

QCoro::Task<void> BrowseScreen::_load() {
    QPointer<BrowseScreen> self(this);
    // Without a folder (the root could not be fetched) there is nothing to reload but the tab.
    if (m_stack.isEmpty()) {
        m_error.reset();
        co_await _openTab(m_tab);
        co_return;
    }
    // Clearing both the listing and the error shows the progress page. forgetFailures lets
    // thumbnails that failed before be tried again.
    m_listing.reset();
    m_error.reset();
    m_thumbnails->forgetFailures();
    redraw();
    // A copy of the folder, taken before any await, because the stack can change while the request
    // runs.
    const Folder folder = m_stack.last();
    const ApiPtr client = api();
    if (!client) co_return;
    try {
        // Kept out of a conditional expression: GCC 12 miscompiles co_await in one.
        QList<Node> nodes;
        if (folder.id)
            nodes = co_await client->children(*folder.id);
        else
            nodes = co_await client->sharedWithMe();
        // The screen may have been destroyed during the await; nothing of it is touched in that
        // case.
        if (!self) co_return;
        // The listing is kept so that _open can build the viewer's list of files from it.
        m_listing = nodes;
        m_error.reset();
        m_model->setNodes(std::move(nodes));
        redraw();
    } catch (const Error& error) {
        if (self) _fail(error);
    }
}

void BrowseScreen::_fail(const Error& error) {
    // A 401 ends the session instead of showing an error page.
    if (const auto* apiError = dynamic_cast<const ApiError*>(&error); apiError && apiError->status() == 401) {
        runDetached(m_state.signOut());
        return;
    }
    m_error = error.message();
    redraw();
}

void BrowseScreen::_open(const Node& node) {
    // A folder is pushed and loaded. For a file, the viewer gets the listing's files in order,
    // without folders, opened at the chosen one.
    if (node.isFolder()) {
        m_stack.append({node.id(), node.name()});
        runDetached(_load());
        return;
    }
    QList<Node> files;
    int position = 0;
    if (m_listing) {
        for (const Node& entry : *m_listing) {
            if (entry.isFolder()) continue;
            // For [FolderA, a.jpg, b.mp4] with b.mp4 chosen, files is [a.jpg, b.mp4] and position
            // is 1. A node not found leaves position at 0.
            if (entry.id() == node.id()) position = int(files.size());
            files.append(entry);
        }
    }
    openViewer(std::move(files), position);
}

void BrowseScreen::openViewer(QList<Node> files, int position) {
    auto* app = qobject_cast<CloudApp*>(window());
    const ApiPtr client = api();
    // Nothing opens without a CloudApp window, a client and at least one file.
    if (!app || !client || files.isEmpty()) return;
    auto* viewer = new ViewerScreen(client, std::move(files), position, m_download);
    // The viewer's close request pops it off the app.
    connect(viewer, &ViewerScreen::closeRequested, app, [app] { app->pop(); });
    runDetached([](QPointer<CloudApp> app, QWidget* page) -> QCoro::Task<void> {
        if (app) co_await app->push(page);
    }(app, viewer));
}

void BrowseScreen::_upTo(int index) {
    // Only folders before the current one are accepted. At depth 3, _upTo(0) leaves just the root.
    if (index >= m_stack.size() - 1 || index < 0) return;
    m_stack.resize(index + 1);
    runDetached(_load());
}

QCoro::Task<bool> BrowseScreen::_back() {
    // Returns true when there is no folder to leave, and false after moving up and loading.
    if (m_stack.size() < 2) co_return true;
    m_stack.removeLast();
    co_await _load();
    co_return false;
}

void BrowseScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first show starts "My files". On a TV the focus is left for redraw to give to the first
    // tile.
    if (!m_started) {
        m_started = true;
        if (!m_state.isTv()) setFocus();
        runDetached(_openTab(0));
    }
}

void BrowseScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a crossing of the wide threshold needs a redraw. The rail's visibility records which
    // side the last redraw chose.
    if (isWide() != m_rail->isVisible()) redraw();
}

} // namespace cobaltine
