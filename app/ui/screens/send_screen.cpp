/*
 * Builds the screen that uploads a fixed list of local items to one cloud folder, and tracks that
 * folder, the items' total size and whether a send is under way. The constructor only builds
 * widgets. The first showEvent starts _restore, which tries the folder saved in preferences and
 * falls back to the root, and measure, which sums file sizes on a worker thread. _change replaces
 * the folder with one picked by the user, and _send saves it, queues the items and closes the
 * screen. Each of these writes the shared members and then calls redraw. Every coroutine checks a
 * QPointer after each await, so it stops if the screen was deleted meanwhile.
 */
#include "screens/send_screen.h"

#include "detached.h"
#include "errors.h"
#include "kit/brand.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "screens/node_list_model.h"
#include "screens/transfers.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace cobaltine {

// The value is a compact JSON array [id, label]. _send writes it before queueing, and storedFolder
// reads it back.
const QString SendScreen::lastFolderKey = QStringLiteral("send_last_folder");

namespace {

// Fixed row height, given as each entry's size hint; it matches setUniformItemSizes on the list.
constexpr int rowHeight = 30;

// Picks singular or plural by count: 1 gives "1 item", while 0 and 3 give "0 items" and "3 items".
QString itemsText(qsizetype n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

// Takes the last non-empty component after turning backslashes into slashes. "C:\\docs\\a.txt"
// gives "a.txt" and "photos/" gives "photos". A path with no component, such as "/", is returned
// unchanged.
QString fileName(const QString& path) {
    const QStringList parts = QString(path)
                                  .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? path : parts.last();
}

// Counts regular files only. A folder, a missing path or anything else adds 0, so a folder item
// does not count its contents. It runs on a worker thread from measure.
qint64 totalSize(const QList<LocalItem>& items) {
    qint64 total = 0;
    for (const LocalItem& item : items) {
        const QFileInfo info(item.path);
        if (info.isFile()) total += info.size();
    }
    return total;
}

// The stored [id, label], when it is a list of exactly two texts.
std::optional<PickedFolder> storedFolder(const PreferenceStore& preferences) {
    const std::optional<QString> stored = preferences.getString(SendScreen::lastFolderKey);
    if (!stored) return std::nullopt;
    // Text that is not JSON, or an object, yields an empty array, which the size check then
    // rejects.
    const QJsonArray list = QJsonDocument::fromJson(stored->toUtf8()).array();
    if (list.size() != 2 || !list[0].isString() || !list[1].isString()) return std::nullopt;
    return PickedFolder{list[0].toString(), list[1].toString()};
}

} // namespace

// Shows the title "Save 3 items to Cobaltine" for three items. No file or network work happens
// here; that waits for the first show.
SendScreen::SendScreen(AppState& state, Navigator& navigator, QList<LocalItem> items, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator), m_items(std::move(items)) {
    setObjectName(QStringLiteral("sendScreen"));
    const QString title =
        QStringLiteral("Save ") + itemsText(m_items.size()) + QStringLiteral(" to Cobaltine");
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Title bar: close, the title, the uploads button.
    const ui::PageBar bar = ui::pageBar(this, title, [this] { m_navigator.pop(); });
    bar.layout->addWidget(new TransfersButton(m_state, bar.bar));
    layout->addWidget(bar.bar);

    // The destination: its label, the items' count and size, "Change…".
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("destinationRow"));
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(16, 8, 16, 8);
    auto* folderIcon = new QLabel(row);
    folderIcon->setPixmap(ui::iconPixmap(ui::Icon::FolderOpen, 28, Ag::color(Ag::gold), devicePixelRatioF()));
    rowLayout->addWidget(folderIcon);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_destinationLabel = ui::text(QString(), ui::TextStyle::Body);
    m_destinationLabel->setObjectName(QStringLiteral("destinationLabel"));
    m_destinationLabel->setWordWrap(true);
    QFont bold = m_destinationLabel->font();
    bold.setWeight(QFont::DemiBold);
    m_destinationLabel->setFont(bold);
    texts->addWidget(m_destinationLabel);
    m_summary = ui::text(QString(), ui::TextStyle::Small);
    m_summary->setObjectName(QStringLiteral("summary"));
    texts->addWidget(m_summary);
    rowLayout->addLayout(texts, 1);
    auto* change = new QPushButton(QStringLiteral("Change…"), row);
    change->setObjectName(QStringLiteral("changeButton"));
    change->setAccessibleName(QStringLiteral("Change…"));
    change->setProperty("outlined", true);
    // _change is handed to runDetached rather than awaited, so the click handler returns at once.
    connect(change, &QPushButton::clicked, this, [this] { runDetached(_change()); });
    rowLayout->addWidget(change);
    layout->addWidget(row);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Ag::css(Ag::outlineVariant)));
    layout->addWidget(divider);

    // The first items, then how many more.
    m_model = new QStandardItemModel(this);
    const QIcon fileIcon = ui::icon(ui::Icon::File, Ag::color(Ag::greyBlue), 24);
    // Caps the rows at maxRows. With 450 items and maxRows 300, rows 0–299 are listed, followed by
    // one "and 150 more" row.
    const qsizetype shown = std::min<qsizetype>(maxRows, m_items.size());
    for (qsizetype i = 0; i < shown; ++i) {
        const LocalItem& item = m_items[i];
        const QString name = fileName(item.path);
        // An item from inside a dropped folder is shown with its folder, as "folder/name".
        const QString line = item.folder.isEmpty() ? name : item.folder + QLatin1Char('/') + name;
        auto* entry = new QStandardItem(fileIcon, line);
        entry->setToolTip(line);
        entry->setEditable(false);
        entry->setSizeHint(QSize(0, rowHeight));
        m_model->appendRow(entry);
    }
    if (m_items.size() > maxRows) {
        auto* more = new QStandardItem(QStringLiteral("and %1 more").arg(m_items.size() - maxRows));
        more->setEditable(false);
        more->setSizeHint(QSize(0, rowHeight));
        m_model->appendRow(more);
    }
    auto* listBox = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listBox);
    listLayout->setContentsMargins(16, 4, 8, 4);
    m_list = new QListView(listBox);
    m_list->setObjectName(QStringLiteral("itemList"));
    m_list->setAccessibleName(QStringLiteral("Items"));
    m_list->setModel(m_model);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setUniformItemSizes(true);
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->setWordWrap(false);
    m_list->setIconSize(QSize(20, 20));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list only displays items, so nothing can be selected.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    listLayout->addWidget(m_list);
    layout->addWidget(listBox, 1);

    m_error = ui::errorLine();
    m_error->setObjectName(QStringLiteral("sendError"));
    m_error->setContentsMargins(16, 8, 16, 0);
    layout->addWidget(m_error);

    auto* bottom = new QWidget(this);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(16, 8, 16, 16);
    m_upload = new Ag::GoldButton(QStringLiteral("Upload"), {},
                                  ui::icon(ui::Icon::CloudUpload, Ag::color(Ag::deepNavy)), bottom);
    m_upload->setObjectName(QStringLiteral("uploadButton"));
    m_upload->setAccessibleName(QStringLiteral("Upload"));
    connect(m_upload, &QAbstractButton::clicked, this, [this] { runDetached(_send()); });
    bottomLayout->addWidget(m_upload, 1);
    layout->addWidget(bottom);

    // Escape closes the screen, but the lambda ignores it while a send is under way.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (!m_sending) m_navigator.pop();
    });
    // Nothing is chosen yet, so the first redraw shows "Choose a folder" and leaves Upload
    // disabled.
    redraw();
}

void SendScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // m_started makes restore and measure run on the first show only, not each time the screen is
    // shown again.
    if (m_started) return;
    m_started = true;
    runDetached(_restore());
    runDetached(measure());
}

void SendScreen::redraw() {
    m_destinationLabel->setText(m_destination ? m_destination->label : QStringLiteral("Choose a folder"));
    QString summary = itemsText(m_items.size());
    // The size part is appended only once measure has stored a total.
    if (m_totalSize) summary += QStringLiteral(", ") + _size(*m_totalSize);
    m_summary->setText(summary);
    // Upload is usable only with a destination and while no send is running.
    m_upload->setEnabled(m_destination.has_value() && !m_sending);
}

QCoro::Task<void> SendScreen::measure() {
    QPointer<SendScreen> self(this);
    // Thousands of files are looked at off the UI thread.
    QFuture<qint64> measuring = QtConcurrent::run(totalSize, m_items);
    const qint64 total = co_await measuring;
    if (!self) co_return;
    m_totalSize = total;
    redraw();
}

QCoro::Task<void> SendScreen::_restore() {
    QPointer<SendScreen> self(this);
    // Without an API both lookups are skipped. found stays empty, but the screen is still marked
    // restored below.
    const ApiPtr api = m_state.api();
    std::optional<PickedFolder> found;
    if (api) {
        if (const std::optional<PickedFolder> stored = storedFolder(*m_state.environment().preferences)) {
            try {
                // The node's result is discarded. The call only checks that the saved folder still
                // exists, and any Error falls through to the root lookup.
                co_await api->node(stored->id);
                found = stored;
            } catch (const Error&) {
                // Gone or unreachable: the root instead.
            }
        }
        // Checked between the two awaits, so a deleted screen makes no second request.
        if (!self) co_return;
        if (!found) {
            try {
                const Node root = co_await api->root();
                // The root gets the fixed label "My files" instead of the node's own name.
                found = PickedFolder{root.id(), QStringLiteral("My files")};
            } catch (const Error&) {
                // No destination: the user picks one.
            }
        }
    }
    if (!self) co_return;
    // A folder picked while the lookup ran stays.
    if (!m_destination) m_destination = found;
    // Set and signalled on every path that reaches here, including when no folder was found, so
    // anyone waiting for restored() sees an end.
    m_restored = true;
    redraw();
    emit restoreDone();
}

QCoro::Task<void> SendScreen::_change() {
    QPointer<SendScreen> self(this);
    const ApiPtr api = m_state.api();
    // With no API the picker is not opened and the current destination stays.
    if (!api) co_return;
    const std::optional<PickedFolder> picked =
        co_await pickCloudFolder(m_navigator, api, QStringLiteral("Save to"));
    // A cancelled picker returns nullopt and keeps the previous destination.
    if (!self || !picked) co_return;
    m_destination = picked;
    redraw();
}

QCoro::Task<void> SendScreen::_send() {
    // Guards against a second send, since _send is public and can be called while one is running.
    if (!m_destination || m_sending) co_return;
    QPointer<SendScreen> self(this);
    m_sending = true;
    ui::setError(m_error, QString());
    redraw();
    // Copied because m_destination can change, or the screen be deleted, while enqueue runs.
    const PickedFolder target = *m_destination;
    const QJsonArray stored{target.id, target.label};
    // Saved before queueing, so the folder is remembered even if the enqueue fails.
    m_state.environment().preferences->setString(
        lastFolderKey, QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)));
    // Kept as a local because pop below can delete this screen, and the snack bar still needs the
    // navigator.
    Navigator* navigator = &m_navigator;
    std::optional<QString> failure;
    int count = 0;
    try {
        // The snack bar uses the count that enqueue returns, not m_items.size().
        count = co_await enqueue(m_state, m_items, target.id, target.label);
    } catch (const Error& e) {
        failure = e.message();
    }
    // If the screen is gone the send is left as it stands, and no error or snack bar is shown.
    if (!self) co_return;
    if (failure) {
        // Kept open, so the user can try again or pick another folder.
        m_sending = false;
        ui::setError(m_error, *failure);
        redraw();
        co_return;
    }
    // After pop only locals are used (navigator, count, target), since the screen may already be
    // deleted.
    navigator->pop();
    navigator->showSnackBar(QStringLiteral("Uploading ") + itemsText(count) + QStringLiteral(" to ") +
                            target.label);
}

} // namespace cobaltine
