/*
 * Browses the cloud's folders in one screen: a list or tile view over a NodeListModel, a top bar
 * with the folder path, and destination tabs that move between a side rail on a wide window and a
 * bottom bar. A FolderListing owns the folder stack and its loading. Its listed signal fills the
 * model and its changed signal triggers redraw, which picks the error, progress, empty or item
 * page and places the current item and the focus. m_makeCurrent carries the id of the item to
 * select at the next redraw and is cleared once used. The first show opens tab 0 and starts the
 * BrowseActions.
 */
#include "screens/browse.h"

#include "detached.h"
#include "kit/brand.h"
#include "kit/busy_indicator.h"
#include "screens/browse_actions.h"
#include "screens/browse_bar.h"
#include "screens/node_delegate.h"
#include "screens/player.h"
#include "screens/viewer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace cobaltine {

// The listing gets the client through a lambda, so each request uses the client the state holds at
// that moment.
BrowseScreen::BrowseScreen(AppState& state, Navigator& navigator, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator),
      m_folders(new FolderListing([&state] { return state.api(); }, this)),
      m_thumbnails(new ThumbnailCache(ThumbnailCache::defaultBound, this)), m_model(new NodeListModel(this)) {
    setObjectName(QStringLiteral("browseScreen"));
    // The screen takes focus itself, so the keyboard has a place to rest while a folder loads.
    setFocusPolicy(Qt::StrongFocus);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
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
    m_topBar = new BrowseTopBar(this);
    column->addWidget(m_topBar);
    buildContent(column);
    m_bottomBar = new QWidget(this);
    m_bottomBar->setObjectName(QStringLiteral("navigationBar"));
    m_bottomLayout = new QHBoxLayout(m_bottomBar);
    m_bottomLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_bottomBar);
    // The tabs start in the bottom bar. placeTabs moves them into the rail when the window is
    // wide.
    m_tabs = new DestinationTabs;
    m_bottomLayout->addWidget(m_tabs);

    const auto back = [this] {
        // _back yields a bool. This wrapper drops it so the detached runner gets a Task<void>, and
        // calls _back only while the screen exists.
        runDetached([](QPointer<BrowseScreen> self) -> QCoro::Task<void> {
            if (self) co_await self->_back();
        }(this));
    };
    const auto reload = [this] { runDetached(_load()); };
    connect(m_topBar, &BrowseTopBar::backRequested, this, back);
    connect(m_topBar, &BrowseTopBar::refreshRequested, this, reload);
    connect(m_topBar, &BrowseTopBar::crumbChosen, this, &BrowseScreen::_upTo);
    connect(m_topBar, &BrowseTopBar::viewSwitchRequested, this, [this] {
        // The current item is noted before the switch, so the other view selects the same item.
        m_makeCurrent = currentId();
        m_tileView = !m_tileView;
        redraw();
    });
    connect(m_tabs, &DestinationTabs::chosen, this, [this](int tab) { runDetached(_openTab(tab)); });
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {QKeySequence(Qt::Key_Backspace), back},      {QKeySequence(Qt::ALT | Qt::Key_Left), back},
        {QKeySequence(Qt::Key_Back), back},           {QKeySequence(Qt::Key_F5), reload},
        {QKeySequence(Qt::CTRL | Qt::Key_R), reload},
    };
    for (const auto& [sequence, action] : keys) {
        auto* shortcut = new QShortcut(sequence, this);
        // The shortcuts fire only while the focus is inside this screen.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    }

    // Each load clears the thumbnail cache's record of failures, so thumbnails that failed before
    // are asked for again.
    connect(m_folders, &FolderListing::loadStarted, m_thumbnails, &ThumbnailCache::forgetFailures);
    connect(m_folders, &FolderListing::listed, this, [this] {
        // A reload keeps the item the user was on (not found in another folder).
        if (!m_makeCurrent) m_makeCurrent = currentId();
        m_model->setNodes(*m_folders->nodes());
    });
    connect(m_folders, &FolderListing::changed, this, &BrowseScreen::redraw);
    // A rejected login signs the whole app out.
    connect(m_folders, &FolderListing::unauthorized, this, [this] { runDetached(m_state.signOut()); });
    connect(m_thumbnails, &ThumbnailCache::ready, this, [this] {
        // Only painted rows asked for thumbnails, so only the viewport needs repainting.
        currentView()->viewport()->update();
    });
    // The actions are created last, once the bars and content area they use exist.
    m_actions = new BrowseActions(*this, state, navigator);
    redraw();
}

BrowseScreen::~BrowseScreen() {
    // The actions watch the content area and ask this screen about it: they go while the screen
    // is still whole, not among its children after it has become a plain widget.
    delete m_actions;
}

QBoxLayout* BrowseScreen::barActions() const {
    return m_topBar->actions();
}

QBoxLayout* BrowseScreen::barMenu() const {
    return m_topBar->menu();
}

QWidget* BrowseScreen::contentArea() const {
    return m_content;
}

void BrowseScreen::buildRail() {
    m_rail = new QWidget(this);
    m_rail->setObjectName(QStringLiteral("navigationRail"));
    m_railLayout = new QVBoxLayout(m_rail);
    m_railLayout->setContentsMargins(8, 16, 8, 16);
    m_railLayout->setSpacing(12);
    m_railLayout->addWidget(new Ag::CobaltineEmblem(64, m_rail), 0, Qt::AlignHCenter);
    m_railLayout->addSpacing(12);
    // The destinations come here (placeTabs), then the maker's mark at the bottom.
    m_railLayout->addStretch(1);
    m_railLayout->addWidget(new Ag::MakerMark(m_rail), 0, Qt::AlignHCenter);
}

void BrowseScreen::placeTabs(bool wide) {
    // A call that keeps the same placement does nothing, so redraw can call this every time.
    if (m_tabs->inRail() == wide) return;
    if (wide) {
        m_bottomLayout->removeWidget(m_tabs);
        // Index 2 puts the tabs after the emblem and its spacing, above the stretch that keeps the
        // maker's mark at the bottom.
        m_railLayout->insertWidget(2, m_tabs);
    } else {
        m_railLayout->removeWidget(m_tabs);
        m_bottomLayout->addWidget(m_tabs);
    }
    m_tabs->setInRail(wide);
}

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
    m_tryAgain->setProperty("outlined", true);
    m_tryAgain->setCursor(Qt::PointingHandCursor);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { runDetached(_load()); });
    errorLayout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_content->addWidget(m_errorPage);

    m_progressPage = ui::busyIndicator(QStringLiteral("loadingProgress"), 160, m_content);
    m_content->addWidget(m_progressPage);

    m_emptyPage = new QLabel(QStringLiteral("Nothing here yet."), m_content);
    m_emptyPage->setObjectName(QStringLiteral("emptyText"));
    static_cast<QLabel*>(m_emptyPage)->setAlignment(Qt::AlignCenter);
    m_content->addWidget(m_emptyPage);

    // The delegates read the client when they need it, not once at construction.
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
    // A TV gets larger tiles, gaps and margins than a desktop.
    m_grid->setTileMetrics(tv ? 260 : 190, gap, tv ? 1.0 : 0.9, tv ? 32 : 16, tv ? 150 : 120);
    m_grid->setItemDelegate(new TileDelegate(m_grid, *m_thumbnails, api, gap));
    m_content->addWidget(m_grid);

    for (NodeView* view : {m_list, m_grid}) {
        connect(view, &NodeView::openRequested, this, [this](const QModelIndex& index) {
            // Activation outside any row is ignored.
            if (index.isValid()) _open(m_model->nodeAt(index.row()));
        });
        connect(view, &NodeView::menuRequested, this, [this](const QModelIndex& index, const QPoint& pos) {
            emit itemMenuRequested(m_model->nodeAt(index.row()), pos);
        });
    }
    into->addWidget(m_content, 1);
}

NodeView* BrowseScreen::currentView() const {
    // A TV always shows tiles. The view switch only matters on a desktop.
    return (m_tileView || m_state.isTv()) ? m_grid : m_list;
}

void BrowseScreen::redraw() {
    const bool wide = isWide();
    m_rail->setVisible(wide);
    m_railDivider->setVisible(wide);
    m_bottomBar->setVisible(!wide);
    placeTabs(wide);
    m_tabs->setCurrent(m_folders->tab());

    QStringList names;
    for (const Folder& folder : m_folders->stack())
        names << folder.name;
    m_topBar->setFolders(names, wide);
    // The screen holds the keyboard focus while a folder loads; it is named after the folder.
    setAccessibleName(names.isEmpty() ? QStringLiteral("Files") : names.last());
    m_topBar->setTileView(m_tileView);

    const std::optional<QList<Node>>& nodes = m_folders->nodes();
    QWidget* page = nullptr;
    // An error wins even when an earlier listing is still held. The progress page shows only while
    // there are no nodes yet.
    if (const std::optional<QString>& error = m_folders->error()) {
        m_errorLabel->setText(*error);
        page = m_errorPage;
    } else if (!nodes) {
        page = m_progressPage;
    } else if (nodes->isEmpty()) {
        page = m_emptyPage;
    } else {
        page = currentView();
    }
    // The listing takes the keyboard focus when it shows: on a TV when the tiles first show, on a
    // desktop whenever the focus was on the listing or on the screen (it is parked there while a
    // folder loads), so a button of the bars keeps it.
    const bool takeFocus =
        isVisible() &&
        (m_state.isTv() ? page == m_grid && m_content->currentWidget() != page : contentHasFocus());
    m_content->setCurrentWidget(page);
    if (auto* view = qobject_cast<NodeView*>(page)) {
        // The item asked for (the folder just left, the one the user was on), else the first.
        int row = view->currentIndex().isValid() ? view->currentIndex().row() : 0;
        if (m_makeCurrent) {
            for (int i = 0; i < m_model->rowCount(); ++i)
                if (m_model->nodeAt(i).id() == *m_makeCurrent) row = i;
            m_makeCurrent.reset();
            view->setCurrentIndex(m_model->index(row));
            // Only a requested item is scrolled to. Otherwise the scroll position is left alone.
            view->scrollTo(view->currentIndex());
        } else {
            view->setCurrentIndex(m_model->index(row));
        }
    }
    if (takeFocus) {
        // The error page hands focus to Try again, a view takes it itself, and the empty and
        // progress pages park it on the screen.
        if (page == m_errorPage)
            m_tryAgain->setFocus();
        else if (page == m_list || page == m_grid)
            page->setFocus();
        else
            setFocus();
    }
}

std::optional<QString> BrowseScreen::currentId() const {
    const QModelIndex current = currentView()->currentIndex();
    // The row is checked against the model, because the model can hold fewer rows than the view's
    // index still points at.
    if (!current.isValid() || current.row() >= m_model->rowCount()) return std::nullopt;
    return m_model->nodeAt(current.row()).id();
}

bool BrowseScreen::contentHasFocus() const {
    const QWidget* focus = window()->focusWidget();
    // Focus on the screen itself counts, because it is parked there while a folder loads.
    return focus == this || (focus && m_content->isAncestorOf(focus));
}

QCoro::Task<void> BrowseScreen::_openTab(int index) {
    // A remembered item belongs to the old tab, so it is dropped before the switch.
    m_makeCurrent.reset();
    return m_folders->openTab(index);
}

QCoro::Task<void> BrowseScreen::_load() {
    return m_folders->load();
}

void BrowseScreen::_fail(const Error& error) {
    m_folders->fail(error);
}

void BrowseScreen::_open(const Node& node) {
    if (node.isFolder()) {
        // A new folder starts at its first item, not at one remembered from the folder just left.
        m_makeCurrent.reset();
        runDetached(m_folders->enter(node));
        return;
    }
    QList<Node> files;
    int position = 0;
    if (const auto& nodes = m_folders->nodes()) {
        for (const Node& entry : *nodes) {
            if (entry.isFolder()) continue;
            // The viewer gets only the files, e.g. folder A, file b, file c with c opened gives
            // [b, c] at position 1. A file not found opens at 0.
            if (entry.id() == node.id()) position = int(files.size());
            files.append(entry);
        }
    }
    openViewer(std::move(files), position);
}

void BrowseScreen::openViewer(QList<Node> files, int position) {
    const ApiPtr client = api();
    // With no client or no files, for instance before a listing arrives, nothing opens.
    if (!client || files.isEmpty()) return;
    const auto player = [](const ApiPtr& api, const Node& node) -> QWidget* { return new Player(api, node); };
    auto* viewer = new ViewerScreen(client, std::move(files), position, m_download, player);
    // The navigator is captured by pointer, so the close handler and the push do not depend on
    // this screen still existing.
    Navigator* navigator = &m_navigator;
    connect(viewer, &ViewerScreen::closeRequested, viewer, [navigator] { navigator->pop(); });
    runDetached([](Navigator* navigator, QWidget* page) -> QCoro::Task<void> {
        co_await navigator->push(page);
    }(navigator, viewer));
}

void BrowseScreen::_upTo(int index) {
    const QList<Folder>& stack = m_folders->stack();
    // The folder just below the chosen crumb is selected after going up, e.g. stack [root, A, B]
    // and upTo(0) select A.
    if (index + 1 < stack.size()) m_makeCurrent = stack.at(index + 1).id;
    runDetached(m_folders->upTo(index));
}

QCoro::Task<bool> BrowseScreen::_back() {
    const QList<Folder>& stack = m_folders->stack();
    // At the root there is no folder to leave, so nothing is remembered and back() decides what
    // happens.
    if (stack.size() >= 2) m_makeCurrent = stack.last().id;
    return m_folders->back();
}

void BrowseScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // This runs only on the first show, so showing the screen again does not reload tab 0 or start
    // the actions twice.
    if (!m_started) {
        m_started = true;
        // A TV leaves the focus alone. redraw hands it to the tiles when they first show.
        if (!m_state.isTv()) setFocus();
        runDetached(_openTab(0));
        m_actions->start();
    }
}

void BrowseScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a resize that crosses the wide threshold rebuilds. The rail's visibility records the
    // layout the last redraw chose.
    if (isWide() != m_rail->isVisible()) redraw();
}

} // namespace cobaltine
