/*
 * A screen that offers to remove local items whose cloud copies have been checked, in named
 * groups, and to put recently freed items back. load reads the ledger and the backup settings,
 * then builds m_groups from the freeable items, using keepDays and the current time. redraw
 * rebuilds every row from m_ledger, m_settings, m_groups, m_selected and m_busy. Each action ends
 * by calling load again. Removing and putting back set m_busy to disable the controls while they
 * run, report in a snack bar and then emit settled. Every coroutine holds a QPointer and stops
 * after an await if the screen has gone.
 */
#include "screens/free_up_screen.h"

#include "app_state.h"
#include "detached.h"
#include "kit/busy_indicator.h"
#include "kit/icons.h"
#include "kit/rows.h"
#include "kit/theme.h"
#include "size_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace cobaltine {

const QString FreeUpScreen::title = QStringLiteral("Free up space");

namespace {

// The combo box's labels and day counts; 0 keeps nothing. The days are stored as item data, and
// _keep saves them as keepDays.
const QList<std::pair<QString, qint64>> keepChoices{
    {QStringLiteral("No"), 0},
    {QStringLiteral("Last 7 days"), 7},
    {QStringLiteral("Last 30 days"), 30},
    {QStringLiteral("Last 90 days"), 90},
    {QStringLiteral("Last year"), 365},
};

} // namespace

// The default confirmation, with "Keep them" and "Remove from device" as its two answers.
FreeUpScreen::Confirm FreeUpScreen::systemConfirm() {
    return [](QWidget* parent, QString title, QString text) {
        return ui::askToConfirm(QPointer<QWidget>(parent), std::move(title), std::move(text),
                                QStringLiteral("Keep them"), QStringLiteral("Remove from device"));
    };
}

// A stretch under the rows keeps them at the top. The first redraw shows only a busy indicator,
// because the ledger has not loaded yet.
FreeUpScreen::FreeUpScreen(AppState& state, Navigator& navigator, Confirm confirm, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator), m_confirm(std::move(confirm)) {
    setObjectName(QStringLiteral("freeUpScreen"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(ui::pageBar(this, title, [this] { m_navigator.pop(); }).bar);
    QVBoxLayout* column = ui::scrollingColumn(this, layout, QStringLiteral("freeUpContent")).column;
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(2);
    column->addLayout(m_rows);
    column->addStretch(1);
    redraw();
    runDetached(load());
}

// Uses the environment's time source when one is set and the system clock otherwise, so the
// grouping and "Recently freed" follow the same clock as the removals.
qint64 FreeUpScreen::nowMs() const {
    TimeSource* time = m_state.environment().time;
    return time ? time->nowMs() : TimeSource::system().nowMs();
}

// The ledger and the settings are both awaited before the self check, so a closed screen stores
// neither.
QCoro::Task<void> FreeUpScreen::load() {
    QPointer<FreeUpScreen> self(this);
    const AppEnvironment& env = m_state.environment();
    Ledger ledger = co_await Ledger::open(env.support);
    BackupSettings settings = co_await BackupSettings::load(env.preferences);
    if (!self) co_return;
    m_ledger = std::make_shared<Ledger>(std::move(ledger));
    m_settings = std::move(settings);
    // The groups are recomputed, so the selection is cleared and never names a group from an
    // earlier listing.
    m_selected.clear();
    m_groups = freeGroups(freeable(*m_ledger, m_settings->keepDays, nowMs()), nowMs());
    redraw();
}

// Groups are selected by name, so clicking twice returns to the starting state.
void FreeUpScreen::_toggle(const QString& group) {
    if (m_selected.contains(group))
        m_selected.remove(group);
    else
        m_selected.insert(group);
    redraw();
}

// Before the settings have loaded there is nothing to change. The settings are saved from a copy
// taken before the await, and the reload then regroups the items with the new keepDays.
QCoro::Task<void> FreeUpScreen::_keep(qint64 days) {
    QPointer<FreeUpScreen> self(this);
    if (!m_settings) co_return;
    m_settings->keepDays = days;
    const BackupSettings settings = *m_settings;
    co_await settings.save(m_state.environment().preferences);
    if (self) co_await load();
}

QCoro::Task<void> FreeUpScreen::_remove() {
    QPointer<FreeUpScreen> self(this);
    // Busy, nothing selected, or a ledger not yet loaded: nothing happens.
    if (m_busy || m_selected.isEmpty() || !m_ledger) co_return;
    QList<Freeable> items;
    qint64 bytes = 0;
    // Adds up the selected groups. With "Photos" at 3 items of 2 MB and "Videos" at 1 item of 5 MB
    // both selected, the question asks about 4 items and _size of 7 MB.
    for (const FreeGroup& group : std::as_const(m_groups))
        if (m_selected.contains(group.name)) {
            items += group.items;
            bytes += group.bytes();
        }
    const QString question =
        QStringLiteral("Remove %1 items (%2) from this device?").arg(items.size()).arg(_size(bytes));
    const QString text = QStringLiteral(
        "Each one is in your cloud and was checked byte for byte; the cloud is asked again before anything "
        "goes. They are removed from this device only, and stay under Recently freed for 30 days so you can "
        "put them back.\n\nPhotos asks you to confirm once more.");
    const bool yes = co_await m_confirm(this, question, text);
    if (!self || !yes) co_return;
    m_busy = true;
    redraw();
    // The API, the ledger and the clock are taken before the long await, so the removal works on
    // its own references.
    ApiPtr api = m_state.api();
    LedgerPtr ledger = m_ledger;
    TimeSource* time = m_state.environment().time;
    QString message;
    try {
        // Without a signed-in API this throws before freeUpSpace is called, and the user sees a
        // sign-in message.
        if (!api) throw ApiError(401, QStringLiteral("Sign in to free up space."));
        const int removed = co_await freeUpSpace(api, ledger, items, time ? *time : TimeSource::system());
        message = removed > 0 ? QStringLiteral("Removed %1 items from this device.").arg(removed)
                              : QStringLiteral("Nothing was removed.");
    } catch (const Error& e) {
        message = QStringLiteral("Nothing more was removed: ") + e.message();
    }
    if (!self) co_return;
    m_navigator.showSnackBar(message);
    // m_busy is cleared before the reload, so the controls it rebuilds are enabled again.
    m_busy = false;
    co_await load();
    if (self) emit settled();
}

// Refuses while another action runs or before the ledger has loaded; the uri names the ledger
// entry to restore.
QCoro::Task<void> FreeUpScreen::_putBack(QString uri, QString name) {
    QPointer<FreeUpScreen> self(this);
    if (m_busy || !m_ledger) co_return;
    m_busy = true;
    redraw();
    ApiPtr api = m_state.api();
    LedgerPtr ledger = m_ledger;
    TimeSource* time = m_state.environment().time;
    QString message;
    try {
        if (!api) throw ApiError(401, QStringLiteral("Sign in to put files back."));
        co_await putBack(api, ledger, uri, time ? *time : TimeSource::system());
        message = name + QStringLiteral(" is back on this device.");
    } catch (const FreeUpError& e) {
        message = e.message();
    } catch (const Error& e) {
        message = QStringLiteral("Could not put ") + name + QStringLiteral(" back: ") + e.message();
    }
    if (!self) co_return;
    m_navigator.showSnackBar(message);
    m_busy = false;
    co_await load();
    if (self) emit settled();
}

// Clears and rebuilds every row. Until both the ledger and the settings have loaded, the only row
// is a busy indicator.
void FreeUpScreen::redraw() {
    ui::clearLayout(m_rows);
    QWidget* content = m_rows->parentWidget();
    if (!m_ledger || !m_settings) {
        m_rows->addWidget(ui::busyIndicator(QStringLiteral("freeUpLoading"), 160, content));
        return;
    }
    // With groups of 2 MB and 5 MB and only the second selected, total is 7 MB for the summary and
    // chosen is 5 MB for the "Free" button.
    qint64 total = 0, chosen = 0;
    for (const FreeGroup& group : std::as_const(m_groups)) {
        total += group.bytes();
        if (m_selected.contains(group.name)) chosen += group.bytes();
    }
    auto* summary = new ui::ListRow(
        QStringLiteral("summaryRow"),
        total > 0 ? _size(total) + QStringLiteral(" can be freed") : QStringLiteral("Nothing to free yet"),
        QStringLiteral("Only items whose cloud copy was checked byte for byte are listed."), content);
    summary->setCursor(Qt::ArrowCursor);
    m_rows->addWidget(summary);

    auto* keepRow = new ui::ListRow(QStringLiteral("keepRow"),
                                    QStringLiteral("Keep recent items on the device"), QString(), content);
    keepRow->setCursor(Qt::ArrowCursor);
    auto* keep = new QComboBox(keepRow);
    keep->setObjectName(QStringLiteral("keepDays"));
    keep->setAccessibleName(QStringLiteral("Keep recent items on the device"));
    for (const auto& [label, days] : keepChoices) {
        keep->addItem(label, days);
        // Selects the choice that matches the saved keepDays.
        if (days == m_settings->keepDays) keep->setCurrentIndex(keep->count() - 1);
    }
    keep->setEnabled(!m_busy);
    // activated fires only for the user's choices, so setting the index while the box is built
    // does not start _keep.
    connect(keep, &QComboBox::activated, this,
            [this, keep](int index) { runDetached(_keep(keep->itemData(index).toLongLong())); });
    keepRow->row()->addWidget(keep, 0, Qt::AlignVCenter);
    m_rows->addWidget(keepRow);

    for (const FreeGroup& group : std::as_const(m_groups)) {
        auto* row = new ui::ListRow(
            QStringLiteral("groupRow"), group.name,
            QStringLiteral("%1 items, %2").arg(group.items.size()).arg(_size(group.bytes())), content);
        auto* check = new QCheckBox(row);
        check->setObjectName(QStringLiteral("groupCheck"));
        check->setAccessibleName(group.name);
        check->setChecked(m_selected.contains(group.name));
        check->setEnabled(!m_busy);
        row->row()->insertWidget(0, check, 0, Qt::AlignVCenter);
        const QString name = group.name;
        connect(check, &QCheckBox::clicked, this, [this, name] { _toggle(name); });
        // Clicking the row clicks the check box, so the row and the box toggle the group through
        // the same _toggle.
        connect(row, &QPushButton::clicked, check, &QCheckBox::click);
        m_rows->addWidget(row);
    }

    auto* remove = new QPushButton(m_selected.isEmpty() ? QStringLiteral("Choose what to remove")
                                                        : QStringLiteral("Free ") + _size(chosen),
                                   content);
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setAccessibleName(remove->text());
    remove->setIcon(ui::icon(ui::Icon::Close, Ag::color(Ag::deepNavy)));
    // Enabled only with something selected and no action running.
    remove->setEnabled(!m_selected.isEmpty() && !m_busy);
    connect(remove, &QPushButton::clicked, this, [this] { runDetached(_remove()); });
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(16, 8, 16, 8);
    holder->addWidget(remove);
    holder->addStretch(1);
    m_rows->addLayout(holder);

    // Only the first recentShown entries are listed; an entry with no name is shown as "item".
    const QList<std::pair<QString, LedgerEntry>> recent = recentlyFreed(*m_ledger, nowMs());
    if (recent.isEmpty()) return;
    m_rows->addWidget(ui::divider(content));
    auto* head = new ui::ListRow(
        QStringLiteral("recentlyFreedRow"), QStringLiteral("Recently freed"),
        QStringLiteral("Still in your cloud. Put back fetches a copy to this device."), content);
    head->setCursor(Qt::ArrowCursor);
    m_rows->addWidget(head);
    for (qsizetype i = 0; i < recent.size() && i < recentShown; ++i) {
        const auto& [uri, entry] = recent[i];
        const QString name = entry.name.isEmpty() ? QStringLiteral("item") : entry.name;
        auto* row = new ui::ListRow(QStringLiteral("freedRow"), name,
                                    entry.path + QStringLiteral(" · ") + _size(entry.size), content);
        row->setCursor(Qt::ArrowCursor);
        auto* back = new QPushButton(QStringLiteral("Put back"), row);
        back->setObjectName(QStringLiteral("putBack"));
        back->setAccessibleName(QStringLiteral("Put back ") + name);
        back->setEnabled(!m_busy);
        // The lambda keeps its own copy of the uri, because the binding refers into the local
        // list.
        const QString itemUri = uri;
        connect(back, &QPushButton::clicked, this,
                [this, itemUri, name] { runDetached(_putBack(itemUri, name)); });
        row->row()->addWidget(back, 0, Qt::AlignVCenter);
        m_rows->addWidget(row);
    }
}

} // namespace cobaltine
