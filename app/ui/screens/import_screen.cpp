/*
 * Builds the import screen and keeps it in step with the application state's import service and
 * the server's import list. The constructor only lays out the widgets; the first show calls open,
 * which subscribes to the service, starts a refresh every refreshEvery and continues pending work.
 * Two redraw paths share the screen: redrawUploads follows the service's upload queue, and
 * redrawTiles follows m_records, which only _refresh replaces. Both rebuild their widgets only
 * when the ids or the raw record maps change, and otherwise leave them or just update progress.
 * The free functions build the tile texts from an ImportRecord.
 */
#include "screens/import_screen.h"

#include "detached.h"
#include "kit/icons.h"
#include "kit/rows.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "screens/move_home_screen.h"
#include "screens/node_list_model.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace cobaltine {

const QString ImportScreen::title = QStringLiteral("Import from another cloud");
const QString ImportScreen::explanation = QStringLiteral(
    "Download your files from the other service as an export (for example Google Takeout, or Download on "
    "OneDrive or Dropbox), then pick all the parts here. Folders, dates and places are kept; files you "
    "already have are skipped. Nothing is deleted at the other service.");

namespace {

// One line cut with an ellipsis to the width it gets; the whole text is its tooltip.
class ElidedLine : public QLabel {
public:
    // The horizontal policy Ignored lets the layout give the label any width, even less than its
    // text needs. resizeEvent then cuts the text to fit that width.
    explicit ElidedLine(const QString& text) : m_full(text) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setToolTip(text);
        setAccessibleName(text);
        setText(text);
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Elides from m_full and never from text(), which already holds the cut version after the
        // first resize. std::max keeps the width passed to elidedText at zero or more.
        setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width())));
    }

private:
    QString m_full;
};

// Only a count of exactly 1 takes the singular: 1 gives "1 file", while 0 and 2 give "0 files" and
// "2 files".
QString plural(qint64 count, const QString& one, const QString& many) {
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

// Opens a modal multi-file dialog without blocking and waits on its finished signal. Any outcome
// other than Accepted gives an empty list, which callers treat as cancelled. The parent is read
// only before the dialog opens; the dialog belongs to the parent's window, or is top-level when
// the parent is gone.
QCoro::Task<QStringList> chooseArchives(QPointer<QWidget> parent) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("archiveDialog"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
    dialog->setNameFilter(QStringLiteral("Export archives (*.zip *.tgz *.gz *.tar)"));
    dialog->setModal(true);
    dialog->open();
    const int outcome = co_await qCoro(dialog, &QDialog::finished);
    // The selection is read before deleteLater is requested, so it is taken from a dialog that
    // still exists.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (outcome != QDialog::Accepted) co_return QStringList();
    co_return chosen;
}

// Small wrapped text in the theme's error red, used for a tile's message when the import is not
// done.
QLabel* errorText(const QString& text) {
    QLabel* label = ui::text(text, ui::TextStyle::Small);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::css(Ag::errorRed)));
    return label;
}

QPushButton* textButton(const QString& label, const QString& name) {
    auto* button = new QPushButton(label);
    button->setObjectName(name);
    button->setAccessibleName(label);
    // Not an auto-default button, so it does not act as a default button in a dialog.
    button->setAutoDefault(false);
    return button;
}

} // namespace

QString importKind(const QString& detected) {
    if (detected == QStringLiteral("google_takeout")) return QStringLiteral("Google Takeout export");
    if (detected == QStringLiteral("icloud")) return QStringLiteral("iCloud export");
    if (detected == QStringLiteral("folder_archive")) return QStringLiteral("Folder archive");
    // Any detected value not listed, including an empty one, is shown as plain "Archive".
    return QStringLiteral("Archive");
}

QString importStateWord(const QString& state) {
    if (state == QStringLiteral("queued")) return QStringLiteral("waiting");
    if (state == QStringLiteral("running")) return QStringLiteral("importing");
    if (state == QStringLiteral("paused")) return QStringLiteral("paused");
    if (state == QStringLiteral("done")) return QStringLiteral("finished");
    if (state == QStringLiteral("failed")) return QStringLiteral("stopped");
    // States not listed pass through unchanged, so "cancelled" appears as "cancelled".
    return state;
}

QString importHeading(const ImportRecord& record) {
    return importKind(record.detected) + QStringLiteral(" · ") + importStateWord(record.state);
}

// For example, 3 files, 1 duplicate and 0 failed gives "3 files (<size>), 1 duplicate skipped".
// The failed part is added only when failed is at least 1.
QString importCounters(const ImportRecord& r) {
    QString text = plural(r.filesImported, QStringLiteral("file"), QStringLiteral("files")) +
                   QStringLiteral(" (") + _size(r.bytesImported) + QStringLiteral("), ") +
                   plural(r.duplicates, QStringLiteral("duplicate"), QStringLiteral("duplicates")) +
                   QStringLiteral(" skipped");
    if (r.failed >= 1) text += QStringLiteral(", %1 failed").arg(r.failed);
    return text;
}

std::optional<QString> importPosition(const ImportRecord& r) {
    // Gives no line while totalEntries is zero or less, meaning not yet counted, or once the
    // import is done.
    if (r.totalEntries <= 0 || r.state == QStringLiteral("done")) return std::nullopt;
    return QStringLiteral("Entry %1 of %2 in archive %3 of %4")
        .arg(r.entryIndex)
        .arg(r.totalEntries)
        .arg(r.archiveIndex + 1)
        .arg(r.archiveIds.size());
}

ImportScreen::ArchiveChooser ImportScreen::systemArchiveChooser() {
    return [](QWidget* parent) { return chooseArchives(QPointer<QWidget>(parent)); };
}

ImportScreen::TargetChooser ImportScreen::folderPickerTarget() {
    return [](Navigator& navigator, ApiPtr api) {
        return pickCloudFolder(navigator, std::move(api), QStringLiteral("Import into"));
    };
}

// Both choosers can be replaced. Their defaults are the system file dialog and the cloud folder
// picker.
ImportScreen::ImportScreen(AppState& state, Navigator& navigator, ArchiveChooser archives,
                           TargetChooser target, QWidget* parent)
    : QWidget(parent), m_state(state), m_navigator(navigator), m_archives(std::move(archives)),
      m_target(std::move(target)) {
    setObjectName(QStringLiteral("importScreen"));
    setAccessibleName(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    layout->addWidget(ui::pageBar(this, title, [this] { m_navigator.pop(); }).bar);

    const ui::ScrollingColumn body = ui::scrollingColumn(this, layout, QStringLiteral("importContent"), 760);
    body.scroll->setObjectName(QStringLiteral("importScroll"));
    QVBoxLayout* content = body.column;
    content->setContentsMargins(20, 8, 20, 24);
    content->setSpacing(12);

    auto* intro = ui::text(explanation, ui::TextStyle::Body);
    intro->setObjectName(QStringLiteral("explanation"));
    content->addWidget(intro);

    auto* guide =
        textButton(QStringLiteral("How to get the export from each service"), QStringLiteral("guideButton"));
    guide->setIcon(ui::glyph(ui::Icon::Book, Ag::color(Ag::lightGold)));
    connect(guide, &QPushButton::clicked, this, &ImportScreen::openGuide);
    content->addWidget(guide, 0, Qt::AlignLeft);

    m_choose = textButton(QStringLiteral("Choose export files…"), QStringLiteral("chooseButton"));
    m_choose->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; padding: 10px 20px; border-radius: 18px; }"
                       "QPushButton:focus { border: 2px solid %3; }"
                       "QPushButton:disabled { background: %4; color: %5; }")
            .arg(Ag::css(Ag::gold), Ag::css(Ag::deepNavy), Ag::css(Ag::paleGold), Ag::css(Ag::gold, 70),
                 Ag::css(Ag::deepNavy, 150)));
    // _new runs detached, so the click handler returns at once while the dialog and the import go
    // on.
    connect(m_choose, &QPushButton::clicked, this, [this] { runDetached(_new()); });
    content->addWidget(m_choose, 0, Qt::AlignLeft);

    m_message = ui::text(QString(), ui::TextStyle::Body);
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(m_message);

    m_uploads = new QVBoxLayout;
    m_uploads->setSpacing(8);
    content->addLayout(m_uploads);

    m_importsHeading = ui::text(QStringLiteral("Imports"), ui::TextStyle::Headline);
    m_importsHeading->setObjectName(QStringLiteral("importsHeading"));
    content->addWidget(m_importsHeading);
    m_tiles = new QVBoxLayout;
    m_tiles->setSpacing(12);
    content->addLayout(m_tiles);
    content->addStretch(1);

    // Every widget that redraw touches exists by now. The first redraw shows the service's current
    // busy state and message before the screen is opened.
    redraw();
}

void ImportScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // m_opened makes open run once. A later show, for example after returning from the guide,
    // would otherwise add duplicate connections and a second refresh chain.
    if (!m_opened) open();
}

void ImportScreen::open() {
    m_opened = true;
    ImportService& service = m_state.imports();
    // Connections made with this screen as the context end with it.
    connect(&service, &ImportService::changed, this, &ImportScreen::redraw);
    // Each request the service sends prompts a fresh fetch of the server's list, so a new import
    // appears without waiting for the next tick.
    connect(&service, &ImportService::requestSent, this, [this] { runDetached(_refresh()); });
    runDetached(_refresh());
    scheduleRefresh();
    // The service resumes any work left pending. Its progress reaches the screen through the
    // changed signal.
    runDetached(_continuePending());
}

void ImportScreen::scheduleRefresh() {
    // A single shot that re-arms itself after each tick, forming a chain of refreshes refreshEvery
    // apart, which is 2000 ms. A refresh that takes longer than the interval can overlap the next
    // one.
    m_state.environment().time->singleShot(refreshEvery, this, [this] {
        runDetached(_refresh());
        scheduleRefresh();
    });
}

QCoro::Task<void> ImportScreen::_refresh() {
    const ApiPtr api = m_state.api();
    if (!api) co_return;
    // The screen may be destroyed while the request is pending, so self is checked after the await
    // before any member is touched.
    QPointer<ImportScreen> self(this);
    QList<ImportRecord> records;
    try {
        records = co_await api->imports();
    } catch (const std::exception&) {
        // The old list stays; the next tick tries again.
        co_return;
    }
    if (!self) co_return;
    m_records = std::move(records);
    // redrawTiles compares the new maps with the shown ones, so an unchanged list rebuilds
    // nothing.
    redrawTiles();
}

QCoro::Task<void> ImportScreen::_continuePending() {
    const ApiPtr api = m_state.api();
    if (!api) co_return;
    co_await m_state.imports().continuePending(api);
}

QCoro::Task<void> ImportScreen::_new() {
    ImportService& service = m_state.imports();
    const ApiPtr api = m_state.api();
    // A click while the service is busy, or with no API, does nothing. The button is also disabled
    // while busy.
    if (service.busy() || !api) co_return;
    QPointer<ImportScreen> self(this);
    const QStringList paths = co_await m_archives(this);
    // The screen can close while the dialog is open, so self is checked after each await. An empty
    // selection ends the flow before the folder is asked for.
    if (!self || paths.isEmpty()) co_return;
    // The target folder is asked for only after archives were chosen. Cancelling the picker ends
    // the flow without importing.
    const std::optional<PickedFolder> target = co_await m_target(m_navigator, api);
    if (!self || !target) co_return;
    // The service outlives the screen: the uploads and the request go on after it closes.
    co_await service.importArchives(api, paths, target->id);
}

void ImportScreen::openGuide() {
    auto* guide = new MoveHomeScreen(m_navigator);
    // The coroutine takes the navigator and the page as parameters, not captures, so its frame
    // keeps them after the temporary lambda is gone.
    runDetached([](Navigator* navigator, QWidget* page) -> QCoro::Task<void> {
        co_await navigator->push(page);
    }(&m_navigator, guide));
}

void ImportScreen::redraw() {
    const ImportService& service = m_state.imports();
    // Choosing is blocked while the service is busy, matching the check in _new.
    m_choose->setEnabled(!service.busy());
    // The message label is hidden when the service has no message, so it leaves no empty space.
    m_message->setVisible(service.message().has_value());
    m_message->setText(service.message().value_or(QString()));
    redrawUploads();
    redrawTiles();
}

void ImportScreen::redrawUploads() {
    // Only unfinished jobs get a row. The list of their ids decides whether the rows must be
    // rebuilt.
    QList<UploadQueue::JobPtr> unfinished;
    QStringList ids;
    for (const UploadQueue::JobPtr& job : m_state.imports().queue().jobs()) {
        if (job->finished()) continue;
        unfinished.append(job);
        ids.append(job->id);
    }
    // Rows are rebuilt only when the set or order of unfinished jobs changes. Otherwise only their
    // progress below is updated, so each change signal does not recreate the widgets.
    if (ids != m_uploadIds) {
        m_uploadIds = ids;
        while (QLayoutItem* item = m_uploads->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const UploadQueue::JobPtr& job : unfinished) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("uploadRow"));
            auto* rowLayout = new QVBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(4);
            auto* name = new ElidedLine(job->name);
            name->setObjectName(QStringLiteral("uploadName"));
            rowLayout->addWidget(name);
            auto* line = new QHBoxLayout;
            auto* bar = new QProgressBar;
            bar->setObjectName(QStringLiteral("uploadProgress"));
            // The range 0 to 1000 gives progress in tenths of a percent.
            bar->setRange(0, 1000);
            bar->setTextVisible(false);
            bar->setAccessibleName(QStringLiteral("Uploading %1").arg(job->name));
            line->addWidget(bar, 1);
            auto* percent = ui::text(QString(), ui::TextStyle::Small);
            percent->setObjectName(QStringLiteral("uploadPercent"));
            percent->setMinimumWidth(44);
            percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            line->addWidget(percent);
            rowLayout->addLayout(line);
            m_uploads->addWidget(row);
        }
    }
    // Row i belongs to unfinished[i], because the rows were built in the same order from the same
    // list.
    for (qsizetype i = 0; i < unfinished.size(); ++i) {
        const UploadJob& job = *unfinished[i];
        // For example, 250 of 1000 bytes sent gives 0.25: the bar shows 250 and the label "25%". A
        // size of zero avoids dividing and falls back to 0, or 1 once finished.
        const double fraction = job.size > 0 ? std::clamp(double(job.sent) / double(job.size), 0.0, 1.0)
                                             : (job.finished() ? 1 : 0);
        QWidget* row = m_uploads->itemAt(int(i))->widget();
        row->findChild<QProgressBar*>()->setValue(int(fraction * 1000));
        // The label is looked up by name because the row's ElidedLine is also a QLabel.
        row->findChild<QLabel*>(QStringLiteral("uploadPercent"))
            ->setText(QString::number(qRound(fraction * 100)) + QLatin1Char('%'));
    }
}

void ImportScreen::redrawTiles() {
    QList<QJsonObject> maps;
    for (const ImportRecord& record : m_records)
        maps.append(record.map);
    // The heading's visibility is set before the early return, so it follows the records even when
    // the tiles stay.
    m_importsHeading->setVisible(!m_records.isEmpty());
    // Tiles are compared by their raw JSON maps. A refresh that brings the same maps keeps the
    // existing tiles.
    if (maps == m_shownRecords) return;
    m_shownRecords = maps;
    while (QLayoutItem* item = m_tiles->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const ImportRecord& record : m_records)
        m_tiles->addWidget(_importTile(record));
}

QWidget* ImportScreen::_importTile(const ImportRecord& r) {
    auto* tile = new QFrame;
    tile->setObjectName(QStringLiteral("importTile"));
    tile->setStyleSheet(
        QStringLiteral("#importTile { background: %1; border: 1px solid %2; border-radius: 14px; }")
            .arg(Ag::css(Ag::white, 14), Ag::css(Ag::outline)));
    auto* layout = new QVBoxLayout(tile);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);

    auto* heading = ui::text(importHeading(r), ui::TextStyle::Body);
    heading->setObjectName(QStringLiteral("tileHeading"));
    heading->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(Ag::css(Ag::nearWhite)));
    layout->addWidget(heading);

    // Queued and running imports get an indeterminate bar. A range of 0 to 0 makes QProgressBar
    // show a busy indicator instead of a value.
    const bool active = r.state == QStringLiteral("running") || r.state == QStringLiteral("queued");
    if (active) {
        auto* bar = new QProgressBar;
        bar->setObjectName(QStringLiteral("tileProgress"));
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setAccessibleName(importHeading(r));
        layout->addWidget(bar);
    }
    // The entry being imported is shown only while running and only when the record names one.
    if (r.state == QStringLiteral("running") && r.current) {
        auto* current = new ElidedLine(*r.current);
        current->setObjectName(QStringLiteral("tileCurrent"));
        layout->addWidget(current);
    }
    auto* counters = ui::text(importCounters(r), ui::TextStyle::Body);
    counters->setObjectName(QStringLiteral("tileCounters"));
    layout->addWidget(counters);
    if (const std::optional<QString> position = importPosition(r)) {
        auto* line = ui::text(*position, ui::TextStyle::Small);
        line->setObjectName(QStringLiteral("tilePosition"));
        layout->addWidget(line);
    }
    if (r.message) {
        // A message on a done import is plain small text. On any other state it is shown as an
        // error.
        QLabel* message = r.state == QStringLiteral("done") ? ui::text(*r.message, ui::TextStyle::Small)
                                                            : errorText(*r.message);
        message->setObjectName(QStringLiteral("tileMessage"));
        message->setWordWrap(true);
        layout->addWidget(message);
    }

    // Resume is offered for paused and failed imports. Stop is offered for every state except done
    // and cancelled, including unknown ones.
    const bool canResume = r.state == QStringLiteral("paused") || r.state == QStringLiteral("failed");
    const bool canStop = r.state != QStringLiteral("done") && r.state != QStringLiteral("cancelled");
    if (canResume || canStop) {
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(8);
        // Failures are not caught here: the detached runner reports them and the next refresh shows
        // the server's state. Captureless, so the coroutine never refers to a rebuilt tile's lambda.
        const auto act = [](QPointer<ImportScreen> self, ApiPtr api, bool resume,
                            QString id) -> QCoro::Task<void> {
            if (!api) co_return;
            if (resume)
                co_await api->resumeImport(id);
            else
                co_await api->cancelImport(id);
            // Refreshes after the call so the tile shows the server's new state without waiting
            // for the timer. self is checked because the screen may have closed meanwhile.
            if (self) co_await self->_refresh();
        };
        const QString id = r.id;
        QPointer<ImportScreen> self(this);
        // run copies the id and a guarded pointer, not the record. The API is read from the state
        // at click time, so a tile built earlier uses the current connection.
        const auto run = [act, self, id](bool resume) {
            if (self) runDetached(act(self, self->m_state.api(), resume, id));
        };
        if (canResume) {
            auto* resume = textButton(QStringLiteral("Resume"), QStringLiteral("resumeButton"));
            // The outlined property lets the style tell Resume apart from the filled Stop button.
            resume->setProperty("outlined", true);
            connect(resume, &QPushButton::clicked, this, [run] { run(true); });
            buttons->addWidget(resume);
        }
        if (canStop) {
            auto* stop = textButton(QStringLiteral("Stop"), QStringLiteral("stopButton"));
            connect(stop, &QPushButton::clicked, this, [run] { run(false); });
            buttons->addWidget(stop);
        }
        buttons->addStretch(1);
        layout->addLayout(buttons);
    }
    return tile;
}

} // namespace cobaltine
