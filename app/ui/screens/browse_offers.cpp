/*
 * Runs the browse screen's two offers. start connects to the drive watcher and launches the daily
 * update check as a detached coroutine. Each drive notification goes through _showDriveOffer,
 * which awaits the drive's label and drops the result if a newer notification or end() has bumped
 * m_offerGeneration in the meantime. Update checks, daily or from the menu, end in _offerUpdate,
 * which shows a dialog and opens the update only on Download. Every coroutine keeps a QPointer to
 * this object and checks it and m_screen after each await.
 */
#include "screens/browse_offers.h"

#include "ag_about.h"
#include "app_state.h"
#include "detached.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "navigator.h"
#include "platform/shell.h"
#include "settings.h"
#include "transfer/desktop/drives.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cobaltine {

namespace {

const QString appVersion = QString::fromLatin1(settings::version);

// The default address opener: Windows goes through the platform shell helper, other systems
// through QDesktopServices.
void openInTheBrowser(const QUrl& url) {
#if defined(Q_OS_WIN)
    openInBrowser(url);
#else
    QDesktopServices::openUrl(url);
#endif
}

// Created without a parent; adding it to the dialog's layout gives it one.
QPushButton* dialogButton(const QString& label, const char* objectName, bool outlined) {
    auto* button = new QPushButton(label);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setAccessibleName(label);
    if (outlined) button->setProperty("outlined", true);
    return button;
}

// The offer's dialog, sized to its text and the window: "Later" and "Download".
AgDialog* updateDialog(QWidget* over, const UpdateInfo& info) {
    const QString title = QStringLiteral("Cobaltine %1 Is Available").arg(info.version);
    // Release notes are followed by a blank line and the installed version; with no notes, only
    // the version line is shown.
    const QString text = info.notes.isEmpty()
                             ? QStringLiteral("You have version %1.").arg(appVersion)
                             : info.notes + QStringLiteral("\n\nYou have version %1.").arg(appVersion);
    auto* dialog = new AgDialog(over, Ag::surfaceDim, Ag::gold, 0.35, 16);
    dialog->setObjectName(QStringLiteral("updateDialog"));
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 22, 24, 16);
    layout->setSpacing(14);

    QLabel* heading = ui::text(title, ui::TextStyle::Headline);
    heading->setObjectName(QStringLiteral("updateTitle"));
    heading->setWordWrap(true);
    layout->addWidget(heading);

    QLabel* body = ui::text(text, ui::TextStyle::Body);
    body->setObjectName(QStringLiteral("updateText"));
    body->setWordWrap(true);
    // Selectable, so the notes can be copied.
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Long release notes scroll; the buttons stay in view.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(body);
    scroll->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll, 1);

    QPushButton* later = dialogButton(QStringLiteral("Later"), "updateLater", true);
    QPushButton* download = dialogButton(QStringLiteral("Download"), "updateDownload", false);
    download->setDefault(true);
    // Later rejects and Download accepts; _offerUpdate acts only on Accepted.
    QObject::connect(later, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(download, &QPushButton::clicked, dialog, &QDialog::accept);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    actions->addWidget(later);
    actions->addWidget(download);
    layout->addLayout(actions);

    // Without a window, the dialog is 520 wide and at most 640 tall.
    const QWidget* window = over ? over->window() : nullptr;
    // A 1000-wide window gives 520. A 400-wide window gives 368, which leaves a text width of 320
    // inside the 24-pixel side margins.
    const int width = window ? std::min(520, window->width() - 32) : 520;
    const int textWidth = width - 48;
    // As tall as title, text and buttons need; the text scrolls only in a short window.
    const QMargins margins = layout->contentsMargins();
    // The fixed part is the margins, the two gaps between heading, text and buttons, the heading
    // wrapped at the text width, and the button row. Height is min(window height - 48, that + text
    // height + 2), so in a 600-high window the dialog stops at 552 and the text scrolls.
    const int chrome = margins.top() + margins.bottom() + 2 * layout->spacing() +
                       heading->heightForWidth(textWidth) + actions->sizeHint().height();
    const int maxHeight = window ? window->height() - 48 : 640;
    dialog->resize(width, std::min(maxHeight, chrome + body->heightForWidth(textWidth) + 2));
    // The keyboard starts on Download.
    download->setFocus();
    return dialog;
}

} // namespace

// The feed is read from settings with the environment's clock, and m_open defaults to
// openInTheBrowser. As a child of screen, this object is destroyed with it.
BrowseOffers::BrowseOffers(AppState& state, Navigator& navigator, QWidget* screen)
    : QObject(screen), m_state(state), m_navigator(navigator), m_screen(screen),
      m_feed(UpdateFeed::fromSettings(*state.environment().time)), m_open(openInTheBrowser) {}

void BrowseOffers::start() {
    // Connects only once; a repeated start keeps the one listener until end() resets m_listening.
    if (!m_listening)
        m_listening = connect(&m_state.drives(), &DriveWatcher::changed, this, &BrowseOffers::_driveOffer);
    // A drive offered before start gets its banner now instead of waiting for the next change.
    if (m_state.drives().offered()) _driveOffer();
    // Each start launches another daily check.
    runDetached(_dailyUpdateCheck());
}

void BrowseOffers::end() {
    disconnect(m_listening);
    m_listening = {};
    // Bumping the generation makes a label still being awaited show no banner after end().
    ++m_offerGeneration;
    // Only a banner this object showed is removed.
    if (m_bannerShown) m_navigator.removeBanner();
    m_bannerShown = false;
}

void BrowseOffers::checkForUpdates() {
    runDetached(_checkUpdatesNow());
}

void BrowseOffers::_driveOffer() {
    runDetached(_showDriveOffer());
}

QCoro::Task<void> BrowseOffers::_showDriveOffer() {
    // Each call takes a new generation; an older call still awaiting its label sees a mismatch and
    // returns.
    const quint64 generation = ++m_offerGeneration;
    // The old banner goes first, so a notification with no offer left just clears it.
    if (m_bannerShown) m_navigator.removeBanner();
    m_bannerShown = false;
    const std::optional<QString> offered = m_state.drives().offered();
    // With no offer, or with the screen gone, the call returns without a banner.
    if (!offered || !m_screen) co_return;
    const QString id = *offered;
    QPointer<BrowseOffers> self(this);
    VolumeSource& source = m_state.drives().source();
    QString name = co_await source.label(id);
    if (!self || !m_screen || generation != m_offerGeneration) co_return;
    // An empty label falls back to the source's fallback name for the id.
    if (name.isEmpty()) name = source.fallbackName(id);
    const QString root = source.root(id);
    const QString text =
        name + QStringLiteral(" (") + source.place(id) +
        QStringLiteral(") was plugged in. Copy its photos and files to your cloud? Nothing on "
                       "the drive is changed.");
    DriveWatcher* watcher = &m_state.drives();
    // Both actions capture the QPointer and the watcher instead of this, because a click can come
    // after the offers object is gone. Either action clears the flag and dismisses the watcher's
    // offer.
    const MessageAction notNow{QStringLiteral("Not now"), [self, watcher] {
                                   if (self) self->m_bannerShown = false;
                                   watcher->dismiss();
                               }};
    const MessageAction import{QStringLiteral("Import from this drive"), [self, watcher, root, name] {
                                   if (self) self->m_bannerShown = false;
                                   watcher->dismiss();
                                   // Import also starts the copy, detached, if the offers object
                                   // still exists.
                                   if (self) runDetached(self->_importDrive(root, name));
                               }};
    m_navigator.showBanner(text, {notNow, import}, ui::Icon::MemoryCard);
    m_bannerShown = true;
}

QCoro::Task<void> BrowseOffers::_importDrive(QString root, QString name) {
    QPointer<BrowseOffers> self(this);
    int count = 0;
    QString failure;
    try {
        // An Error becomes the snack bar's reason; on success, count is the number reported for
        // the snack bar.
        count = co_await importDrive(m_state, root, name);
    } catch (const Error& e) {
        failure = e.message();
    }
    // No message is shown if the offers object or the screen went away during the import.
    if (!self || !m_screen) co_return;
    if (!failure.isEmpty()) {
        m_navigator.showSnackBar(QStringLiteral("Could not read %1: %2").arg(name, failure));
        co_return;
    }
    // With count 12 and name "Camera", this reads "Copying 12 files from Camera. Files already in
    // your cloud are skipped."
    m_navigator.showSnackBar(
        QStringLiteral("Copying %1 files from %2. Files already in your cloud are skipped.")
            .arg(count)
            .arg(name));
}

QCoro::Task<void> BrowseOffers::_offerUpdate(UpdateInfo info) {
    if (!m_screen) co_return;
    QPointer<BrowseOffers> self(this);
    AgDialog* dialog = updateDialog(m_screen, info);
    const int result = co_await dialog->run();
    // Later, or closing the dialog, does nothing.
    if (!self || result != QDialog::Accepted) co_return;
    // Opens the update through the feed's trusted suffixes and the current address opener.
    openUpdate(info, m_feed.trustedSuffixes, m_open);
}

QCoro::Task<void> BrowseOffers::_checkUpdatesNow() {
    QPointer<BrowseOffers> self(this);
    // The check works on a copy, so setUpdateFeed during the await does not change the feed in
    // use.
    UpdateFeed feed = m_feed;
    const UpdateResult result = co_await checkUpdate(feed);
    if (!self || !m_screen) co_return;
    // A newer version gets the dialog; otherwise the snack bar says whether the check failed or
    // this is the newest version.
    if (result.info) {
        co_await _offerUpdate(*result.info);
        co_return;
    }
    if (result.failed)
        m_navigator.showSnackBar(QStringLiteral("Could not check for updates. Please try again later."));
    else
        m_navigator.showSnackBar(QStringLiteral("Cobaltine %1 is the newest version.").arg(appVersion));
}

QCoro::Task<void> BrowseOffers::_dailyUpdateCheck() {
    QPointer<BrowseOffers> self(this);
    UpdateFeed feed = m_feed;
    // The shared pointer keeps the store alive across the await.
    std::shared_ptr<PreferenceStore> prefs = m_state.environment().preferences;
    const std::optional<UpdateInfo> info = co_await dailyUpdateCheck(feed, prefs);
    // Unlike the menu's check, the daily check shows nothing when it returns no update.
    if (!self || !m_screen || !info) co_return;
    co_await _offerUpdate(*info);
}

} // namespace cobaltine
