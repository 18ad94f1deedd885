/*
 * Builds the watched folders screen and runs its three flows: adding a found sync folder, adding
 * any folder the user picks, and switching the Send to entry. The constructor lays out a fixed
 * column, and redraw empties and refills the watched rows and the found rows each time the watch
 * service emits changed. Each flow is a coroutine started detached from a click. It awaits dialogs
 * and server calls, checks through a QPointer that the screen still exists before touching
 * members, and ends by giving the watch service a local path, a cloud folder id and a label. The
 * WatchedPlatform value supplies the dialogs, the folder search and the Send to object, so each
 * can be replaced.
 */
#include "screens/watched_screen.h"

#include "app_state.h"
#include "detached.h"
#include "kit/icons.h"
#include "kit/rows.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "screens/folder_picker.h"
#include "transfer/desktop/watch_service.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine {

const QString WatchedScreen::title = QStringLiteral("Watched folders");
const QString WatchedScreen::intro = QStringLiteral(
    "One-way copies into your cloud. New and changed files are copied; deleting a file on this PC never "
    "deletes it in the cloud.");
const QString WatchedScreen::sendToFailed = QStringLiteral("The Send to shortcut could not be created.");

namespace {

const QString separator = QStringLiteral(" › ");

// Opens the dialog with open() rather than exec() and suspends until finished, so the event loop
// keeps running. The parent is checked only here: if it is already gone, the dialog has no parent.
// A cancel or an empty selection gives nullopt; otherwise the first selected path is returned with
// native separators.
QCoro::Task<std::optional<QString>> askForFolder(QPointer<QWidget> parent) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("backupFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Back up this folder"));
    dialog->setModal(true);
    dialog->open();
    const int outcome = co_await qCoro(dialog, &QDialog::finished);
    // The selection is read before deleteLater, while the dialog still exists.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (outcome != QDialog::Accepted || chosen.isEmpty()) co_return std::optional<QString>();
    co_return std::optional<QString>(QDir::toNativeSeparators(chosen.first()));
}

} // namespace

// Each lambda wraps its raw parent in a QPointer, so the awaited dialog code can see if the parent
// was destroyed meanwhile.
WatchedPlatform WatchedPlatform::system() {
    WatchedPlatform p;
    p.sendTo = SendTo::platform();
    p.findProviders = [] { return findProviderFolders(); };
    p.chooseFolder = [](QWidget* parent) { return askForFolder(QPointer<QWidget>(parent)); };
    p.confirm = [](QWidget* parent, QString title, QString text, QString confirm) {
        return ui::askToConfirm(QPointer<QWidget>(parent), std::move(title), std::move(text),
                                QStringLiteral("Cancel"), std::move(confirm));
    };
    p.hostName = pcHostName();
    return p;
}

WatchedScreen::WatchedScreen(AppState& state, Navigator& navigator, WatchedPlatform platform, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator), m_platform(std::move(platform)) {
    setObjectName(QStringLiteral("watchedScreen"));
    setAccessibleName(title);
    // The host name is needed both by the subtitle of the other-folder row and by pcBackupPath in
    // _addOther, so an empty one is replaced by this PC's.
    if (m_platform.hostName.isEmpty()) m_platform.hostName = pcHostName();
    // True only when a Send to object exists and reports its entry present; this seeds the switch
    // below.
    m_sendTo = m_platform.sendTo && m_platform.sendTo->has();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Title bar: back, the title, "Check now".
    const ui::PageBar bar = ui::pageBar(this, title, [this] { m_navigator.pop(); });
    auto* checkNow = ui::iconButton(QStringLiteral("checkNow"), QStringLiteral("Check now"),
                                    ui::Icon::Refresh, Ag::color(Ag::nearWhite), bar.bar);
    // The scan is started detached; the screen does not wait for it, and nothing here updates when
    // it ends.
    connect(checkNow, &QToolButton::clicked, this, [this] { runDetached(m_state.watched().scanAll()); });
    bar.layout->addWidget(checkNow);
    layout->addWidget(bar.bar);

    const ui::ScrollingColumn body = ui::scrollingColumn(this, layout, QStringLiteral("watchedContent"));
    QWidget* content = body.content;
    QVBoxLayout* column = body.column;
    column->setSpacing(4);
    QLabel* introLabel = ui::wrappedText(intro, ui::TextStyle::Body, content);
    introLabel->setObjectName(QStringLiteral("intro"));
    introLabel->setContentsMargins(16, 4, 16, 8);
    column->addWidget(introLabel);

    // redraw clears this layout completely, so it must hold only watched folder rows.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(0);
    column->addLayout(m_rows);

    // The divider, heading and found rows share one widget so that redraw can hide all three with
    // one call when nothing is offered.
    m_foundSection = new QWidget(content);
    m_foundSection->setObjectName(QStringLiteral("foundSection"));
    auto* found = new QVBoxLayout(m_foundSection);
    found->setContentsMargins(0, 0, 0, 0);
    found->addWidget(ui::divider(m_foundSection));
    QLabel* heading =
        ui::wrappedText(QStringLiteral("Found on this PC"), ui::TextStyle::Headline, m_foundSection);
    heading->setObjectName(QStringLiteral("foundHeading"));
    heading->setContentsMargins(16, 8, 16, 0);
    found->addWidget(heading);
    m_foundRows = new QVBoxLayout;
    m_foundRows->setSpacing(0);
    found->addLayout(m_foundRows);
    column->addWidget(m_foundSection);

    column->addWidget(ui::divider(content));
    auto* other =
        new ui::ListRow(QStringLiteral("backUpOther"), QStringLiteral("Back up a folder of this PC…"),
                        QStringLiteral("Copied to My files › Backups › ") + m_platform.hostName +
                            QStringLiteral(", keeping its path"),
                        content);
    connect(other, &QPushButton::clicked, this, [this] { runDetached(_addOther()); });
    column->addWidget(other);

    const QString switchTitle = m_platform.sendTo ? m_platform.sendTo->switchTitle()
                                                  : QStringLiteral("\"Send to → Cobaltine\" in Explorer");
    auto* sendToRow =
        new ui::ListRow(QStringLiteral("sendToRow"), switchTitle,
                        QStringLiteral("Right-click files or folders, choose Send to → Cobaltine"), content);
    m_switch = new ui::Switch(sendToRow);
    m_switch->setObjectName(QStringLiteral("sendToSwitch"));
    m_switch->setAccessibleName(switchTitle);
    m_switch->setChecked(m_sendTo);
    static_cast<ui::ListRow*>(sendToRow)->row()->addWidget(m_switch, 0, Qt::AlignVCenter);
    connect(m_switch, &QAbstractButton::clicked, this, [this](bool on) { runDetached(_toggleSendTo(on)); });
    // A click anywhere on the row clicks the switch, so the row and the switch reach the same
    // _toggleSendTo handler.
    connect(sendToRow, &QPushButton::clicked, m_switch, &QAbstractButton::click);
    column->addWidget(sendToRow);
    column->addStretch(1);

    connect(&m_state.watched(), &WatchService::changed, this, &WatchedScreen::redraw);
    redraw();
}

bool WatchedScreen::sendToOn() const {
    return m_sendTo;
}

QList<ProviderFolder> WatchedScreen::offered() const {
    QList<ProviderFolder> out;
    if (!m_found) return out;
    const QList<WatchedFolder>& watched = m_state.watched().folders();
    for (const ProviderFolder& p : *m_found) {
        const bool isWatched = std::any_of(watched.begin(), watched.end(), [&](const WatchedFolder& w) {
            return w.path.compare(p.path, Qt::CaseInsensitive) == 0;
        });
        if (!isWatched) out.append(p);
    }
    return out;
}

void WatchedScreen::redraw() {
    // Found once, the first time they are drawn.
    if (!m_found) m_found = m_platform.findProviders ? m_platform.findProviders() : QList<ProviderFolder>();

    ui::clearLayout(m_rows);
    WatchService& service = m_state.watched();
    for (const WatchedFolder& folder : service.folders()) {
        auto* row = new ui::ListRow(
            QStringLiteral("watchedFolderRow"), folder.path,
            QStringLiteral("→ ") + folder.remoteLabel + QLatin1Char('\n') + service.statusLine(folder), this);
        row->setCursor(Qt::ArrowCursor);
        // The id is copied because the lambda outlives this loop and the folder list it reads
        // from.
        const QString id = folder.id;
        auto* stop = ui::iconButton(QStringLiteral("stopWatching"),
                                    QStringLiteral("Stop watching (files already copied stay in the cloud)"),
                                    ui::Icon::Close, Ag::color(Ag::greyBlue), row);
        connect(stop, &QToolButton::clicked, this, [this, id] { m_state.watched().remove(id); });
        row->row()->addWidget(stop, 0, Qt::AlignVCenter);
        m_rows->addWidget(row);
    }

    ui::clearLayout(m_foundRows);
    const QList<ProviderFolder> found = offered();
    // Hidden whenever nothing is offered, including when no search function was given.
    m_foundSection->setVisible(!found.isEmpty());
    for (const ProviderFolder& p : found) {
        auto* row = new ui::ListRow(QStringLiteral("foundFolderRow"),
                                    QStringLiteral("Add your ") + p.label + QStringLiteral(" folder"), p.path,
                                    m_foundSection);
        connect(row, &QPushButton::clicked, this, [this, p] { runDetached(_add(p.path, p.label)); });
        m_foundRows->addWidget(row);
    }
}

// Asks to confirm, lets the user pick a cloud folder, ensures a subfolder named after the label
// inside it, and watches path into that subfolder. With label "Dropbox" and a picked folder
// labelled "Photos", the cloud label is "Photos › Dropbox". A refusal, a missing api, a cancelled
// picker or a destroyed screen ends it without a message.
QCoro::Task<void> WatchedScreen::_add(QString path, QString label) {
    QPointer<WatchedScreen> self(this);
    const QString question = QStringLiteral("Copy ") + label + QStringLiteral(" to your cloud?");
    const QString text =
        QStringLiteral("Everything in\n") + path +
        QStringLiteral(
            "\nis copied into your cloud and kept up to date while this app runs. Nothing is deleted "
            "on this PC or in the cloud when you delete a file here.\n\nFiles that are only online "
            "are downloaded by their own program first, which can take a while and uses disk space.");
    const QString confirm = QStringLiteral("Choose the cloud folder");
    const bool yes = co_await m_platform.confirm(this, question, text, confirm);
    // The screen can be destroyed during any await, so self is checked after each one before
    // members are used again.
    if (!yes || !self) co_return;
    ApiPtr api = m_state.api();
    if (!api) co_return;
    const QString pickerTitle = QStringLiteral("Copy ") + label + QStringLiteral(" into");
    const std::optional<PickedFolder> picked = co_await pickCloudFolder(m_navigator, api, pickerTitle);
    if (!picked || !self) co_return;
    const Node sub = co_await api->ensureFolder(picked->id, label);
    if (!self) co_return;
    m_state.watched().add(path, sub.id(), picked->label + separator + label);
}

// Asks for a local folder, turns it and the host name into a list of cloud folder names, then
// walks down from the cloud root. For names A, B the loop ensures A under the root, then B under
// A, and the label is "My files › A › B". Without a chooser, a choice or an api it ends early.
QCoro::Task<void> WatchedScreen::_addOther() {
    QPointer<WatchedScreen> self(this);
    if (!m_platform.chooseFolder) co_return;
    const std::optional<QString> chosen = co_await m_platform.chooseFolder(this);
    if (!chosen || !self) co_return;
    ApiPtr api = m_state.api();
    if (!api) co_return;
    const QStringList names = pcBackupPath(*chosen, m_platform.hostName);
    const Node root = co_await api->root();
    QString id = root.id();
    // Levels are ensured one after another, since each one needs its parent's id. The loop uses
    // only locals, which is why self is checked only after it.
    for (const QString& name : names) {
        const Node folder = co_await api->ensureFolder(id, name);
        id = folder.id();
    }
    if (!self) co_return;
    m_state.watched().add(*chosen, id, QStringLiteral("My files") + separator + names.join(separator));
}

// The shared_ptr is copied so that the Send to object stays alive through the await even if the
// screen is destroyed. The switch is set afterwards from has() rather than from `on`, so a failed
// add or remove leaves it showing the real state.
QCoro::Task<void> WatchedScreen::_toggleSendTo(bool on) {
    QPointer<WatchedScreen> self(this);
    std::shared_ptr<SendTo> sendTo = m_platform.sendTo;
    if (!sendTo) co_return;
    if (on) {
        const bool made = co_await sendTo->add();
        // The snack bar is shown for 4 seconds, and only while the screen still exists.
        if (!made && self) m_navigator.showSnackBar(sendToFailed, std::nullopt, milliseconds(4000));
    } else {
        co_await sendTo->remove();
    }
    if (!self) co_return;
    m_sendTo = sendTo->has();
    m_switch->setChecked(m_sendTo);
}

} // namespace cobaltine
