/*
 * A full-window cloud folder picker that walks down from the API's root, keeping the folders
 * walked in m_path, whose last entry is both the folder listed and the one chosen. Every move
 * (going down, going back, creating a folder) changes m_path and then runs _load, which clears
 * m_folders, lists the last folder's children and keeps only the folders. redraw turns m_error and
 * m_folders into one of three stacked pages: error, busy or list. Loads run detached, so a counter
 * drops listings overtaken by newer ones and a QPointer drops results for a page that was closed.
 * _choose pops the navigator with a PickedFolder, which pickCloudFolder awaits and turns into an
 * optional.
 */
#include "screens/folder_picker.h"

#include "detached.h"
#include "kit/brand.h"
#include "kit/busy_indicator.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine {

const QString FolderPicker::rootName = QStringLiteral("My files");
// Joins the path's names in label(), so a path of the root and a folder "Photos" reads "My files ›
// Photos".
const QString FolderPicker::separator = QStringLiteral(" \u203A ");
const QString FolderPicker::emptyHint =
    QStringLiteral("No folders here. Use the button at the top to create one.");

namespace {

// The item data role that holds each row's Node; clicking and Enter read it back to go down.
// Starting above Qt::UserRole keeps it clear of Qt's own roles.
constexpr int nodeRole = Qt::UserRole + 1;

// A folder row: the icon and the name from the model, a chevron at the right end.
class FolderDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Adds 16 px to the style's height and never goes under 48, so a 20 px hint becomes 48 and a
    // 40 px hint becomes 56.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height() + 16, 48));
        return size;
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // A faint gold for the current row across its whole width, the chevron's part included.
        if (option.state & QStyle::State_Selected)
            painter->fillRect(option.rect, Ag::color(Ag::gold, 46));
        else if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, Ag::color(Ag::white, 15));
        // The text is drawn from a copy of the option, inset 12 px on the left and 32 px on the
        // right so it stops before the chevron.
        QStyleOptionViewItem text = option;
        text.rect.adjust(12, 0, -32, 0);
        // The highlight is already painted above; clearing these states keeps the base style from
        // drawing its own selection or hover over the gold.
        text.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
        text.palette.setColor(QPalette::Text, Ag::color(Ag::nearWhite));
        QStyledItemDelegate::paint(painter, text, index);
        // A 20 px square that ends 8 px before the row's right edge and is centred vertically; the
        // pixmap uses the device's pixel ratio so it is drawn at full resolution.
        const QRect chevron(option.rect.right() - 28, option.rect.center().y() - 10, 20, 20);
        painter->drawPixmap(chevron, ui::iconPixmap(ui::Icon::ChevronRight, 20, Ag::color(Ag::greyBlue),
                                                    painter->device()->devicePixelRatioF()));
    }
};

class NewFolderDialog : public QDialog {
public:
    // A name prompt for a new folder. The caller reads name() once finished() has fired, so the
    // dialog must outlive that signal.
    explicit NewFolderDialog(QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("newFolderDialog"));
        setWindowTitle(QStringLiteral("New folder"));
        setAccessibleName(QStringLiteral("New folder"));
        auto* layout = new QVBoxLayout(this);
        auto* title = ui::text(QStringLiteral("New folder"), ui::TextStyle::Headline);
        layout->addWidget(title);
        auto* label = new QLabel(QStringLiteral("Name"), this);
        layout->addWidget(label);
        m_name = new QLineEdit(this);
        m_name->setObjectName(QStringLiteral("folderNameField"));
        m_name->setAccessibleName(QStringLiteral("Name"));
        label->setBuddy(m_name);
        layout->addWidget(m_name);
        auto* buttons = new QDialogButtonBox(this);
        auto* cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setAccessibleName(QStringLiteral("Cancel"));
        auto* create = buttons->addButton(QStringLiteral("Create"), QDialogButtonBox::AcceptRole);
        create->setObjectName(QStringLiteral("createButton"));
        create->setAccessibleName(QStringLiteral("Create"));
        create->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        // Enter in the field creates, like the button.
        connect(m_name, &QLineEdit::returnPressed, this, &QDialog::accept);
        layout->addWidget(buttons);
        setMinimumWidth(320);
        // Typing starts in the name field when the dialog opens.
        m_name->setFocus();
    }
    QString name() const { return m_name->text(); }

private:
    QLineEdit* m_name;
};

// The app's own Error carries a message meant for the user; any other exception falls back to
// what(), read as UTF-8.
QString textOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->message();
    return QString::fromUtf8(error.what());
}

} // namespace

// Any modifier other than the keypad hands the key to QListView, so Shift+Enter keeps its default.
// Keypad Enter arrives with KeypadModifier set, which is why that one modifier is masked out.
// Plain Return or Enter opens the current row, and does nothing when there is none.
void FolderList::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & ~Qt::KeypadModifier) return QListView::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid()) emit openRequested(currentIndex());
        return;
    default:
        QListView::keyPressEvent(event);
    }
}

// Builds the bar, the path row, the stacked main area and the "Use this folder" button. The API is
// not called here; the root is fetched on the first show.
FolderPicker::FolderPicker(ApiPtr api, QString title, Navigator& navigator, QWidget* parent)
    : QWidget(parent), m_api(std::move(api)), m_navigator(navigator) {
    setObjectName(QStringLiteral("folderPicker"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Title bar: back, the caller's title, "New folder".
    const ui::PageBar bar = ui::pageBar(this, title, [this] { _back(); });
    m_newFolder = ui::iconButton(QStringLiteral("newFolderButton"), QStringLiteral("New folder"),
                                 ui::Icon::Folder, Ag::color(Ag::nearWhite), bar.bar);
    m_newFolder->setIcon(ui::glyph(ui::Icon::NewFolder, Ag::color(Ag::nearWhite)));
    // _newFolder is a coroutine, so the click starts it detached and returns at once.
    connect(m_newFolder, &QToolButton::clicked, this, [this] { runDetached(_newFolder()); });
    bar.layout->addWidget(m_newFolder);
    layout->addWidget(bar.bar);

    // Where files go: the path so far.
    m_pathRow = new QWidget(this);
    m_pathRow->setObjectName(QStringLiteral("pathRow"));
    auto* rowLayout = new QHBoxLayout(m_pathRow);
    rowLayout->setContentsMargins(16, 8, 16, 8);
    auto* folderIcon = new QLabel(m_pathRow);
    folderIcon->setPixmap(ui::iconPixmap(ui::Icon::Folder, 28, Ag::color(Ag::gold), devicePixelRatioF()));
    rowLayout->addWidget(folderIcon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_pathLabel = ui::text(QString(), ui::TextStyle::Body);
    m_pathLabel->setObjectName(QStringLiteral("pathLabel"));
    m_pathLabel->setWordWrap(true);
    QFont bold = m_pathLabel->font();
    bold.setWeight(QFont::DemiBold);
    m_pathLabel->setFont(bold);
    texts->addWidget(m_pathLabel);
    texts->addWidget(ui::text(QStringLiteral("Files go into this folder"), ui::TextStyle::Small));
    rowLayout->addLayout(texts, 1);
    layout->addWidget(m_pathRow);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Ag::css(Ag::outlineVariant)));
    layout->addWidget(divider);

    // The three pages are error, busy and list, in that order; redraw switches between them.
    m_main = new QStackedWidget(this);
    m_errorLabel = ui::text(QString(), ui::TextStyle::Body, Qt::AlignCenter);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(24, 24, 24, 24);
    m_main->addWidget(m_errorLabel);
    m_busy = ui::busyIndicator(QStringLiteral("pickerProgress"), 160, m_main);
    m_main->addWidget(m_busy);
    m_listPage = new QWidget(m_main);
    auto* listLayout = new QVBoxLayout(m_listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // The hint and the list share the list page, and redraw shows only one of them, depending on
    // whether any folders came back.
    m_hint = ui::text(emptyHint, ui::TextStyle::Body);
    m_hint->setObjectName(QStringLiteral("emptyHint"));
    m_hint->setWordWrap(true);
    m_hint->setContentsMargins(16, 16, 16, 16);
    listLayout->addWidget(m_hint);
    m_model = new QStandardItemModel(this);
    m_list = new FolderList(m_listPage);
    m_list->setObjectName(QStringLiteral("folderList"));
    m_list->setAccessibleName(QStringLiteral("Folders"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FolderDelegate(m_list));
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setIconSize(QSize(24, 24));
    m_list->setUniformItemSizes(true);
    // A click and Enter both go down into the Node stored on the row.
    connect(m_list, &QListView::clicked, this,
            [this](const QModelIndex& index) { runDetached(_down(index.data(nodeRole).value<Node>())); });
    connect(m_list, &FolderList::openRequested, this,
            [this](const QModelIndex& index) { runDetached(_down(index.data(nodeRole).value<Node>())); });
    listLayout->addWidget(m_list, 1);
    m_main->addWidget(m_listPage);
    layout->addWidget(m_main, 1);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 16);
    m_use = new Ag::GoldButton(QStringLiteral("Use this folder"), {},
                               ui::icon(ui::Icon::Check, Ag::color(Ag::deepNavy)), bottom);
    m_use->setObjectName(QStringLiteral("useFolderButton"));
    m_use->setAccessibleName(QStringLiteral("Use this folder"));
    bottomLayout->addWidget(m_use, 1);
    layout->addWidget(bottom);

    // Escape cancels anywhere on the page; Backspace goes up unless a field takes it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Popping with no value makes pickCloudFolder answer none.
    connect(escape, &QShortcut::activated, this, [this] { m_navigator.pop(); });
    auto* up = new QShortcut(QKeySequence(Qt::Key_Backspace), this);
    up->setContext(Qt::WidgetWithChildrenShortcut);
    // At the root Backspace does nothing, whereas the bar's back button closes the page there.
    connect(up, &QShortcut::activated, this, [this] {
        if (m_path.size() > 1) _back();
    });

    // Focusing the page hands the focus on to the list.
    setFocusProxy(m_list);
    // With the path still empty this disables "New folder", leaves "Use" without an action, hides
    // the path row and shows the busy page.
    redraw();
}

QString FolderPicker::label() const {
    QStringList names;
    for (const Node& node : m_path)
        names << node.name();
    return names.join(separator);
}

// Only the first show fetches the root; without m_started, a later show would append a second root
// to m_path.
void FolderPicker::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_started) return;
    m_started = true;
    runDetached(_start());
}

// Copies the root's record and replaces its name with rootName, so the label always starts with
// "My files" whatever name the API gives it. An error at this step lands on the error page.
QCoro::Task<void> FolderPicker::_start() {
    QPointer<FolderPicker> self(this);
    try {
        const Node root = co_await m_api->root();
        // The page may have been closed while the request ran.
        if (!self) co_return;
        QJsonObject record = root.map();
        record.insert(QStringLiteral("name"), rootName);
        m_path.append(Node(record));
        redraw();
        co_await _load();
    } catch (const std::exception& error) {
        if (!self) co_return;
        m_error = textOf(error);
        redraw();
    }
}

// Each listing takes the next number. For example, a click on A takes 5 and a quick click on B
// takes 6; when A's reply arrives, 5 no longer equals m_loads, so it is dropped and only B's list
// is shown.
QCoro::Task<void> FolderPicker::_load() {
    QPointer<FolderPicker> self(this);
    if (m_path.isEmpty()) co_return;
    const quint64 number = ++m_loads;
    // Clearing m_folders makes redraw show the busy page until the listing answers.
    m_folders.reset();
    redraw();
    try {
        const QList<Node> children = co_await m_api->children(m_path.last().id());
        // A page that was closed, or a listing overtaken by a later one, drops its result.
        if (!self || number != m_loads) co_return;
        QList<Node> folders;
        for (const Node& node : children)
            if (node.isFolder()) folders.append(node);
        m_folders = folders;
    } catch (const std::exception& error) {
        if (!self || number != m_loads) co_return;
        m_error = textOf(error);
    }
    redraw();
}

// Rows that are not folders are ignored; otherwise the folder is appended and then listed.
QCoro::Task<void> FolderPicker::_down(Node folder) {
    if (!folder.isFolder()) co_return;
    m_path.append(folder);
    co_await _load();
}

// At the root, or before the root has loaded, the page closes with no result.
void FolderPicker::_back() {
    if (m_path.size() <= 1) {
        m_navigator.pop();
        return;
    }
    m_path.removeLast();
    runDetached(_load());
}

// Does nothing until the root has loaded. open() shows the dialog without blocking, and the
// coroutine waits for finished() instead.
QCoro::Task<void> FolderPicker::_newFolder() {
    if (m_path.isEmpty()) co_return;
    QPointer<FolderPicker> self(this);
    auto* dialog = new NewFolderDialog(this);
    dialog->setModal(true);
    dialog->open();
    const int outcome = co_await qCoro(dialog, &QDialog::finished);
    // The name is read before deleteLater, while the dialog still exists.
    const QString name = dialog->name().trimmed();
    // Deleted once its finished() has been handled.
    dialog->deleteLater();
    // A cancel, a name that is empty after trimming, or a page closed meanwhile all end here
    // without calling the API.
    if (!self || outcome != QDialog::Accepted || name.isEmpty()) co_return;
    const QString parentId = m_path.last().id();
    try {
        // ensureFolder is given the name under the current folder; the node it returns becomes the
        // new current folder and is then listed.
        const Node folder = co_await m_api->ensureFolder(parentId, name);
        if (!self) co_return;
        m_path.append(folder);
    } catch (const ApiError& error) {
        // An ApiError leaves the path where it was and shows its message in a snack bar.
        if (self) m_navigator.showSnackBar(error.message());
        co_return;
    }
    co_await _load();
}

void FolderPicker::_choose() {
    if (m_path.isEmpty()) return;
    // The id is the shown folder's, and the label is the whole path joined by the separator.
    m_navigator.pop(QVariant::fromValue(PickedFolder{m_path.last().id(), label()}));
}

void FolderPicker::redraw() {
    const bool hasPath = !m_path.isEmpty();
    m_newFolder->setEnabled(hasPath);
    // Before the root has loaded, the button has no action, so pressing it chooses nothing.
    static_cast<Ag::GoldButton*>(m_use)->setAction(hasPath ? std::function<void()>([this] { _choose(); })
                                                           : std::function<void()>());
    m_pathRow->setVisible(hasPath);
    m_pathLabel->setText(label());
    m_pathLabel->setAccessibleName(label());
    // Focus in the main area stays on the page when the list it was in goes away.
    QWidget* focus = QApplication::focusWidget();
    const bool focusInMain = focus && (focus == m_main || m_main->isAncestorOf(focus));
    if (m_error) {
        m_errorLabel->setText(*m_error);
        m_main->setCurrentWidget(m_errorLabel);
        if (focusInMain) m_use->setFocus();
        return;
    }
    if (!m_folders) {
        m_main->setCurrentWidget(m_busy);
        if (focusInMain) m_use->setFocus();
        return;
    }
    // The model is rebuilt from m_folders on every redraw that reaches the list page.
    m_model->clear();
    for (const Node& folder : *m_folders) {
        auto* item = new QStandardItem(ui::icon(ui::Icon::Folder, Ag::color(Ag::gold)), folder.name());
        item->setData(QVariant::fromValue(folder), nodeRole);
        item->setData(folder.name(), Qt::AccessibleTextRole);
        item->setData(QStringLiteral("Folder"), Qt::AccessibleDescriptionRole);
        item->setEditable(false);
        m_model->appendRow(item);
    }
    m_hint->setVisible(m_folders->isEmpty());
    m_list->setVisible(!m_folders->isEmpty());
    // The first row becomes current, so Enter opens it straight away.
    if (m_model->rowCount() > 0) m_list->setCurrentIndex(m_model->index(0, 0));
    m_main->setCurrentWidget(m_listPage);
    // The list takes the keys once it has rows, unless the user is elsewhere on the page.
    QWidget* now = QApplication::focusWidget();
    // "Elsewhere" means inside the page but on neither "Use" nor the main area, such as the bar's
    // buttons. There the list leaves the focus alone, while focus parked on "Use" during loading
    // is taken back.
    const bool elsewhere = now && isAncestorOf(now) && now != m_use && !m_main->isAncestorOf(now);
    if (!m_folders->isEmpty() && !elsewhere) m_list->setFocus();
}

// Any pop without a PickedFolder, such as Escape or going back at the root, answers none.
QCoro::Task<std::optional<PickedFolder>> pickCloudFolder(Navigator& navigator, ApiPtr api, QString title) {
    auto* page = new FolderPicker(std::move(api), std::move(title), navigator);
    const QVariant result = co_await navigator.push(page);
    if (!result.canConvert<PickedFolder>()) co_return std::optional<PickedFolder>();
    co_return std::optional<PickedFolder>(result.value<PickedFolder>());
}

} // namespace cobaltine
