/*
 * Adds uploads, downloads, the item and main menus and a drop zone for files to a BrowseScreen,
 * and is owned by that screen as a QObject child. The constructor fills the top bar's slots,
 * routes item menu requests and download buttons here and filters the content area's events.
 * start() must follow, once, to watch AppState, reload on finished uploads and open queued sends.
 * Dropped or picked files go through _uploadHere: into the folder on screen, or, with no target
 * folder, into AppState's pending list, which _checkPending turns into one SendScreen at a time.
 * Menu rows are a static table filtered by a per-row predicate on AppState.
 */
#include "screens/browse_actions.h"

#include "ag_about.h"
#include "detached.h"
#include "errors.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "screens/browse.h"
#include "screens/browse_offers.h"
#include "screens/downloads.h"
#include "screens/import_screen.h"
#include "screens/move_home_screen.h"
#include "screens/send_screen.h"
#include "screens/settings_screen.h"
#include "screens/transfers.h"
#include "screens/watched_screen.h"

#include <QBoxLayout>
#include <QCoroSignal>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace cobaltine {

// Covers the content area while files are dragged over it; takes no clicks.
class DropOverlay : public QWidget {
public:
    // Starts hidden; setDragOver sizes, raises and shows it, and hides it again when the drag
    // ends.
    explicit DropOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("dropOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(24, 24, 24, 24);
        m_label = ui::text(QString(), ui::TextStyle::Headline, Qt::AlignCenter);
        m_label->setObjectName(QStringLiteral("dropText"));
        m_label->setWordWrap(true);
        layout->addWidget(m_label);
        hide();
    }
    QLabel* label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Ag::color(Ag::gold), 3));
        p.setBrush(QColor(0, 0, 0, 150));
        // The rect is inset by half the 3 px pen width so the gold border is drawn whole inside
        // the widget's bounds.
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 16, 16);
    }

private:
    QLabel* m_label;
};

namespace {

// Visibility predicates for MenuRow::shown; each is given the AppState the menu is built against.
bool notTv(const AppState& state) {
    return !state.isTv();
}
bool always(const AppState&) {
    return true;
}

// Wraps the folder choice in a Task<void> so the menu row can hand it to runDetached.
QCoro::Task<void> chooseDownloadFolder(Downloads* downloads) {
    co_await downloads->chooseFolder();
}

// A page over the browse screen; the screen stays as it was when the page closes.
QCoro::Task<void> openPage(BrowseActions* actions, QWidget* page) {
    // The value the pushed page closes with is dropped.
    co_await actions->_push(page);
}

// itemsText(1) gives "1 item"; 0 and 3 give "0 items" and "3 items".
QString itemsText(int n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

} // namespace

// Built once, on the first call, and shared by visibleMenuRows and _menuAction; the lambdas
// capture nothing and get the BrowseActions to act on as their argument.
const QList<BrowseActions::MenuRow>& BrowseActions::menuRows() {
    // Each feature's screen adds its own row here, in the menu's order.
    static const QList<MenuRow> rows{
        {"upload", "Upload files…", ui::Icon::CloudUpload, notTv,
         [](BrowseActions& a) { runDetached(a._pickFiles()); }},
        {"import", "Import from another cloud…", ui::Icon::CloudUpload, notTv,
         [](BrowseActions& a) { runDetached(openPage(&a, new ImportScreen(a.state(), a.navigator()))); }},
        {"watched", "Watched folders and Send to…", ui::Icon::FolderOpen, always,
         [](BrowseActions& a) { runDetached(openPage(&a, new WatchedScreen(a.state(), a.navigator()))); }},
        {"guide", "Move my files home", ui::Icon::Book, notTv,
         [](BrowseActions& a) { runDetached(openPage(&a, new MoveHomeScreen(a.navigator()))); }},
        {"folder", "Download folder…", ui::Icon::Download, always,
         [](BrowseActions& a) { runDetached(chooseDownloadFolder(&a.state().downloads())); }},
        {"update", BrowseOffers::checkForUpdatesLabel, ui::Icon::Refresh, always,
         [](BrowseActions& a) { a.offers().checkForUpdates(); }},
        {"settings", SettingsScreen::title, ui::Icon::Tune, always,
         [](BrowseActions& a) { runDetached(openPage(&a, new SettingsScreen(a.state(), a.navigator()))); }},
        {"about", "About Cobaltine", ui::Icon::Info, always, [](BrowseActions& a) { a._about(); }},
        {"out", "Sign out", ui::Icon::Login, always,
         [](BrowseActions& a) { runDetached(a.state().signOut()); }},
        {"forget", "Connect to another cloud", ui::Icon::Swap, always,
         [](BrowseActions& a) { runDetached(a.state().forgetCloud()); }},
    };
    return rows;
}

// The parent is the screen, so these actions are destroyed with it; the download callback stored
// below captures this and is only valid for that lifetime.
BrowseActions::BrowseActions(BrowseScreen& screen, AppState& state, Navigator& navigator)
    : QObject(&screen), m_screen(screen), m_state(state), m_navigator(navigator) {
    setObjectName(QStringLiteral("browseActions"));
    // Top bar: downloads, then uploads (not on a TV); the main menu after refresh.
    screen.barActions()->addWidget(
        new DownloadsButton(state.downloads(), [](const QString& path) { cobaltine::_reveal(path); }));
    // The transfers button is left out on a TV, so m_transfers stays null there.
    if (!state.isTv()) {
        m_transfers = new TransfersButton(state);
        screen.barActions()->addWidget(m_transfers);
    }
    m_menuButton = ui::iconButton(QStringLiteral("menuButton"), QStringLiteral("Menu"), ui::Icon::Menu,
                                  Ag::color(Ag::nearWhite));
    connect(m_menuButton, &QToolButton::clicked, this, &BrowseActions::_showMainMenu);
    screen.barMenu()->addWidget(m_menuButton);

    connect(&screen, &BrowseScreen::itemMenuRequested, this, &BrowseActions::_showMenu);
    screen.setDownloadAction([this](const Node& node) { runDetached(_download(node)); });

    // Drags and drops on the content area are handled in eventFilter, not by the content widgets.
    QWidget* content = screen.contentArea();
    content->setAcceptDrops(true);
    content->installEventFilter(this);
    // The overlay is a child of the screen rather than of the content area, so setDragOver maps
    // the content's position into screen coordinates.
    m_overlay = new DropOverlay(&screen);
    m_offers = new BrowseOffers(state, navigator, &screen);
}

// onFinished is cleared only when start() installed it, so a callback set by someone else is left
// alone.
BrowseActions::~BrowseActions() {
    if (m_ownsOnFinished) m_state.uploads().onFinished = nullptr;
    if (m_offers) m_offers->end();
}

BrowseOffers& BrowseActions::offers() {
    return *m_offers;
}

// Repeated calls do nothing, so the connection and the callback are installed once.
void BrowseActions::start() {
    if (m_started) return;
    m_started = true;
    connect(&m_state, &AppState::changed, this, &BrowseActions::_checkPending);
    QPointer<BrowseActions> self(this);
    // The QPointer guards a call that arrives after this object is gone.
    m_state.uploads().onFinished = [self](const UploadJob& job) {
        if (!self) return;
        // A folder on screen shows files as they arrive.
        const QList<BrowseScreen::Folder>& stack = self->m_screen.folderStack();
        // Only a job whose parent is the last folder on the stack triggers a reload; with an empty
        // stack nothing reloads.
        if (!stack.isEmpty() && stack.last().id == job.parentId) runDetached(self->m_screen._load());
    };
    m_ownsOnFinished = true;
    // Once the first frame is drawn.
    QTimer::singleShot(0, this, &BrowseActions::_checkPending);
    // A drive plugged in and the daily update check.
    m_offers->start();
}

QList<BrowseActions::MenuRow> BrowseActions::visibleMenuRows() const {
    QList<MenuRow> rows;
    for (const MenuRow& row : menuRows())
        if (row.shown(m_state)) rows.append(row);
    return rows;
}

// Returns an empty list for null data, data without URLs, or any non-local URL; callers read an
// empty list as refusal.
QStringList BrowseActions::localPaths(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        // One address that is not a local file refuses the whole drag.
        if (!url.isLocalFile()) return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

// The menu deletes itself when closed and popup does not block, so the returned pointer is only
// good while it is open. The node is copied into the lambdas so the actions outlive the caller's
// reference.
QMenu* BrowseActions::_showMenu(const Node& node, const QPoint& globalPos) {
    auto* menu = new QMenu(&m_screen);
    menu->setObjectName(QStringLiteral("itemMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* open = menu->addAction(node.isFolder() ? QStringLiteral("Open folder") : QStringLiteral("Open"));
    open->setObjectName(QStringLiteral("open"));
    connect(open, &QAction::triggered, this, [this, node] { m_screen._open(node); });
    // Download is offered only for files whose node allows "download".
    if (!node.isFolder() && node.can(QStringLiteral("download"))) {
        QAction* download = menu->addAction(QStringLiteral("Download"));
        download->setObjectName(QStringLiteral("download"));
        connect(download, &QAction::triggered, this, [this, node] { runDetached(_download(node)); });
    }
    menu->popup(globalPos);
    return menu;
}

// Rows are filtered again each time the menu opens, so changes in AppState show on the next open.
QMenu* BrowseActions::_showMainMenu() {
    auto* menu = new QMenu(&m_screen);
    menu->setObjectName(QStringLiteral("mainMenu"));
    menu->setAccessibleName(QStringLiteral("Menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const MenuRow& row : visibleMenuRows()) {
        QAction* action = menu->addAction(ui::icon(row.icon, Ag::color(Ag::greyBlue)), row.label);
        action->setObjectName(row.value);
        action->setData(row.value);
        const QString value = row.value;
        connect(action, &QAction::triggered, this, [this, value] { _menuAction(value); });
    }
    // Right-aligns the menu under the button: a 40×40 button at global (1000, 10) gives (1040,
    // 50), minus a 200 px wide menu gives (840, 50).
    menu->popup(m_menuButton->mapToGlobal(QPoint(m_menuButton->width(), m_menuButton->height())) -
                QPoint(menu->sizeHint().width(), 0));
    return menu;
}

// Rechecks the row's predicate, so a value that is unknown or whose row is hidden does nothing.
void BrowseActions::_menuAction(const QString& value) {
    for (const MenuRow& row : menuRows())
        if (row.value == value && row.shown(m_state)) return row.run(*this);
}

QCoro::Task<QVariant> BrowseActions::_push(QWidget* page) {
    return m_navigator.push(page);
}

void BrowseActions::_about() {
    runDetached(showAgAbout(&m_screen));
}

void BrowseActions::_reveal(const QString& path) {
    cobaltine::_reveal(path);
}

// The node is taken by value and the needed pointers are copied before the first co_await, because
// this object may be destroyed while waiting; self is checked after resuming.
QCoro::Task<void> BrowseActions::_download(Node node) {
    QPointer<BrowseActions> self(this);
    const ApiPtr api = m_state.api();
    if (!api) co_return;
    Downloads* downloads = &m_state.downloads();
    Navigator* navigator = &m_navigator;
    DownloadPtr download;
    std::optional<QString> failure;
    try {
        download = co_await downloads->start(api, node);
    } catch (const Error& e) {
        failure = e.message();
    }
    if (!self) co_return;
    if (failure) {
        navigator->showSnackBar(QStringLiteral("Could not save ") + node.name() + QStringLiteral(": ") +
                                *failure);
        co_return;
    }
    if (!download) co_return; // no folder chosen
    const QString text = download->error ? QStringLiteral("Could not save ") + download->name +
                                               QStringLiteral(": ") + *download->error
                                         : QStringLiteral("Saved ") + download->name;
    std::optional<MessageAction> action;
    // "Show in folder" is offered only when the download reports a path, failed or not.
    if (download->path) {
        const QString path = *download->path;
        action = MessageAction{QStringLiteral("Show in folder"), [self, path] {
                                   if (self) self->_reveal(path);
                               }};
    }
    navigator->showSnackBar(text, std::move(action), Navigator::snackBarTime);
}

// open() shows the modal dialog without blocking; the coroutine resumes on finished. The selection
// is read before deleteLater, and a cancel or an empty selection uploads nothing.
QCoro::Task<void> BrowseActions::_pickFiles() {
    QPointer<BrowseActions> self(this);
    auto* dialog = new QFileDialog(m_screen.window());
    dialog->setObjectName(QStringLiteral("uploadFilesDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Upload"));
    dialog->setModal(true);
    dialog->open();
    const int outcome = co_await qCoro(dialog, &QDialog::finished);
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (!self || outcome != QDialog::Accepted || chosen.isEmpty()) co_return;
    co_await _uploadHere(chosen);
}

// The breadcrumb is the folder names joined with " › ": a stack Docs, Tax gives "Docs › Tax", and
// three items show "Uploading 3 items to Tax".
QCoro::Task<void> BrowseActions::_uploadHere(QStringList paths) {
    QPointer<BrowseActions> self(this);
    AppState* state = &m_state;
    Navigator* navigator = &m_navigator;
    // The target is the folder on screen when the files arrived, not when they are listed.
    const std::optional<QString> here = m_screen._here();
    QStringList names;
    for (const BrowseScreen::Folder& folder : m_screen.folderStack())
        names << folder.name;
    QList<LocalItem> items;
    std::optional<QString> failure;
    try {
        items = co_await expandPathsInBackground(std::move(paths));
    } catch (const Error& e) {
        failure = e.message();
    }
    if (!self) co_return;
    if (failure) {
        navigator->showSnackBar(QStringLiteral("Could not upload: ") + *failure);
        co_return;
    }
    // Paths that expand to no items end silently, with no snack bar.
    if (items.isEmpty()) co_return;
    // With no target folder the items are queued in AppState and a send screen asks where they go.
    if (!here) {
        state->appendPending(items);
        _checkPending();
        co_return;
    }
    int count = 0;
    try {
        count = co_await enqueue(*state, std::move(items), *here, names.join(QStringLiteral(" › ")));
    } catch (const Error& e) {
        failure = e.message();
    }
    if (!self) co_return;
    if (failure) {
        navigator->showSnackBar(QStringLiteral("Could not upload: ") + *failure);
        co_return;
    }
    const QString name = names.isEmpty() ? QString() : names.last();
    navigator->showSnackBar(QStringLiteral("Uploading ") + itemsText(count) + QStringLiteral(" to ") + name);
}

// m_sendOpen keeps to one send screen at a time; further items wait in AppState until it closes.
void BrowseActions::_checkPending() {
    if (m_sendOpen || m_state.pending().isEmpty()) return;
    m_sendOpen = true;
    auto* page = new SendScreen(m_state, m_navigator, m_state.takePending());
    // The coroutine lambda receives its values as parameters, not captures, because the temporary
    // lambda object is destroyed while the coroutine is still suspended.
    runDetached([](QPointer<BrowseActions> self, Navigator* navigator, QWidget* page) -> QCoro::Task<void> {
        co_await navigator->push(page);
        if (!self) co_return;
        self->m_sendOpen = false;
        // Items that arrived meanwhile get a send screen of their own.
        self->_checkPending();
    }(this, &m_navigator, page));
}

// Empty when there is no upload target or no folder on the stack.
QString BrowseActions::hereName() const {
    const QList<BrowseScreen::Folder>& stack = m_screen.folderStack();
    if (!m_screen._here() || stack.isEmpty()) return {};
    return stack.last().name;
}

// The overlay covers the content area inset by 12 px: content at (80, 60) sized 600×400 gives (92,
// 72) sized 576×376. Raising keeps it above the screen's other children.
void BrowseActions::setDragOver(bool over) {
    m_dragOver = over;
    if (over) {
        const QString name = hereName();
        m_overlay->label()->setText(m_screen._here() ? QStringLiteral("Drop to upload into ") + name
                                                     : QStringLiteral("Drop to choose a folder"));
        const QWidget* content = m_screen.contentArea();
        m_overlay->setGeometry(
            QRect(content->mapTo(&m_screen, QPoint(0, 0)), content->size()).adjusted(12, 12, -12, -12));
        m_overlay->raise();
    }
    m_overlay->setVisible(over);
}

bool BrowseActions::eventFilter(QObject* watched, QEvent* event) {
    // Events for any other watched object pass through unchanged.
    if (watched != m_screen.contentArea()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Only in the wide layout, and only files of this computer.
        if (!m_screen.isWide() || localPaths(drag->mimeData()).isEmpty()) {
            drag->ignore();
            return true;
        }
        drag->acceptProposedAction();
        setDragOver(true);
        return true;
    }
    // A move is accepted only when the enter was, so a refused drag stays refused for its whole
    // length.
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (m_dragOver)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::DragLeave:
        setDragOver(false);
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        setDragOver(false);
        const QStringList paths = localPaths(drop->mimeData());
        // Width and paths are checked again, since the window may have narrowed during the drag.
        if (!m_screen.isWide() || paths.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        runDetached(_uploadHere(paths));
        return true;
    }
    // While a drag is over the area the overlay is refitted to the new geometry; false lets the
    // content handle the event as usual.
    case QEvent::Resize:
    case QEvent::Move:
        if (m_dragOver) setDragOver(true);
        return false;
    default:
        return false;
    }
}

} // namespace cobaltine
