/*
 * Provides the downloads widgets: a toolbar button with a badge counting active downloads, a modal
 * dialog listing the downloads, and one row per download. The button and the dialog both redraw on
 * Downloads::changed and read the Downloads list each time. The dialog keeps one row per Download
 * pointer and reuses it across redraws. A row shows name, error, progress and a "Show in folder"
 * button that passes the saved path to the reveal action. Choosing a folder goes through a
 * coroutine that opens a directory dialog and yields the chosen path, or nothing.
 */
#include "screens/downloads.h"

#include "detached.h"
#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"
#include "platform/shell.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace cobaltine {

namespace {

// Shown while the Downloads object has no saved folder.
const QString noFolder = QStringLiteral("No folder chosen yet: you are asked on the first download.");

// A one-line label that cuts its text with an ellipsis to the width it gets.
class ElidedLabel : public QLabel {
public:
    // The horizontal policy is Ignored, so the label can shrink below its text; the full text
    // stays in the tooltip and the accessible name.
    explicit ElidedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString& text) {
        // The same text returns early, without re-eliding.
        if (text == m_full) return;
        m_full = text;
        setAccessibleName(text);
        setToolTip(text);
        fit();
    }
    const QString& fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    // Elides to the current width; std::max keeps a negative width at 0.
    void fit() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, width()))); }
    QString m_full;
};

// The parent is held as a QPointer, so a widget deleted before the call leaves the dialog without
// a parent window.
QCoro::Task<std::optional<QString>> askForFolder(QPointer<QWidget> parent, QString startIn) {
    auto* dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("downloadFolderDialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save downloads here"));
    // An empty startIn leaves the dialog's own default directory.
    if (!startIn.isEmpty()) dialog->setDirectory(startIn);
    dialog->setModal(true);
    // open() does not block; the coroutine resumes when finished is emitted.
    dialog->open();
    const int outcome = co_await qCoro(dialog, &QDialog::finished);
    // The selection is read before deleteLater, which deletes the dialog only once control is back
    // in the event loop.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    // Cancel, or an empty selection, yields no folder.
    if (outcome != QDialog::Accepted || chosen.isEmpty()) co_return std::optional<QString>();
    // Native separators, so "C:/Downloads" comes back as "C:\Downloads" on Windows.
    co_return std::optional<QString>(QDir::toNativeSeparators(chosen.first()));
}

} // namespace

// Asks the platform shell to show the file; the fallback opens its folder instead, so for
// "C:/Downloads/report.pdf" it opens "C:/Downloads".
void _reveal(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    showInFileManager(path, [folder] { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
}

// The chooser holds only a QPointer to parent, so calling it after parent is gone still works,
// with no parent window.
Downloads::FolderChooser systemFolderChooser(QWidget* parent) {
    QPointer<QWidget> guard(parent);
    return [guard](QString startIn) { return askForFolder(guard, std::move(startIn)); };
}

// --- DownloadRow ---

DownloadRow::DownloadRow(DownloadPtr download, RevealAction reveal, QWidget* parent)
    : QWidget(parent), m_download(std::move(download)), m_reveal(std::move(reveal)) {
    setObjectName(QStringLiteral("downloadRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 6);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new ElidedLabel(this);
    title->setObjectName(QStringLiteral("downloadName"));
    m_title = title;
    texts->addWidget(m_title);
    // Small and wrapped; both the palette and the style sheet set it to error red.
    m_error = ui::text(QString(), ui::TextStyle::Small);
    m_error->setObjectName(QStringLiteral("downloadError"));
    m_error->setWordWrap(true);
    QPalette errorPalette = m_error->palette();
    errorPalette.setColor(QPalette::WindowText, Ag::color(Ag::errorRed));
    m_error->setPalette(errorPalette);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::css(Ag::errorRed)));
    texts->addWidget(m_error);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("downloadProgress"));
    m_bar->setTextVisible(false);
    // The accessible name uses the name the download had when the row was built.
    m_bar->setAccessibleName(QStringLiteral("Downloading %1").arg(m_download->name));
    texts->addWidget(m_bar);
    m_saved = ui::text(QStringLiteral("Saved"), ui::TextStyle::Small);
    m_saved->setObjectName(QStringLiteral("downloadSaved"));
    texts->addWidget(m_saved);
    layout->addLayout(texts, 1);
    m_show = ui::iconButton(QStringLiteral("showInFolder"), QStringLiteral("Show in folder"),
                            ui::Icon::Folder, Ag::color(Ag::lightGold), this);
    connect(m_show, &QToolButton::clicked, this, [this] {
        // Does nothing until the download has a path, or when no reveal action was given.
        if (m_download->path && m_reveal) m_reveal(*m_download->path);
    });
    layout->addWidget(m_show, 0, Qt::AlignVCenter);
    redraw();
}

void DownloadRow::redraw() {
    const Download& d = *m_download;
    // The static_cast holds because the constructor always sets m_title to an ElidedLabel.
    static_cast<ElidedLabel*>(m_title)->setFullText(d.name);
    m_error->setVisible(d.error.has_value());
    if (d.error) m_error->setText(*d.error);
    m_bar->setVisible(d.active());
    if (d.active()) {
        // With a positive total, the bar counts in tenths of a percent: 750 of 3000 bytes gives
        // 250. The clamp keeps received bytes beyond the total at 1000.
        if (d.total && *d.total > 0) {
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(std::clamp<qint64>(d.received * 1000 / *d.total, 0, 1000)));
        } else {
            m_bar->setRange(0, 0); // indeterminate: a moving bar
        }
    }
    // "Saved" and the folder button appear once the download has a path.
    m_saved->setVisible(d.path.has_value());
    m_show->setVisible(d.path.has_value());
}

// --- DownloadsDialog ---

DownloadsDialog::DownloadsDialog(Downloads& downloads, RevealAction reveal, QWidget* parent)
    : QDialog(parent), m_downloads(downloads), m_reveal(std::move(reveal)) {
    setObjectName(QStringLiteral("downloadsDialog"));
    setWindowTitle(QStringLiteral("Downloads"));
    setAccessibleName(QStringLiteral("Downloads"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(0);
    layout->addWidget(ui::text(QStringLiteral("Downloads"), ui::TextStyle::Headline));
    layout->addSpacing(12);
    m_folderLine = ui::text(noFolder, ui::TextStyle::Small);
    m_folderLine->setObjectName(QStringLiteral("folderLine"));
    m_folderLine->setWordWrap(true);
    layout->addWidget(m_folderLine);
    layout->addSpacing(12);
    m_empty = ui::text(QStringLiteral("Nothing downloaded yet."), ui::TextStyle::Body);
    m_empty->setObjectName(QStringLiteral("emptyText"));
    layout->addWidget(m_empty);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("downloadList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_rowsLayout->addStretch(1);
    m_scroll->setWidget(rows);
    layout->addWidget(m_scroll, 1);

    layout->addSpacing(12);
    auto* buttons = new QDialogButtonBox(this);
    // Every button has ActionRole and autoDefault off, so only Close, set as default, reacts to
    // Enter.
    const auto add = [&](const QString& label, const QString& name) {
        auto* button = new QPushButton(label, buttons);
        button->setObjectName(name);
        button->setAccessibleName(label);
        button->setAutoDefault(false);
        buttons->addButton(button, QDialogButtonBox::ActionRole);
        return button;
    };
    auto* change = add(QStringLiteral("Change folder…"), QStringLiteral("changeFolderButton"));
    connect(change, &QPushButton::clicked, this, [this] {
        // The coroutine lambda captures nothing and takes the Downloads pointer as a parameter, so
        // the pointer lives in the coroutine frame and not in a lambda object that ends with this
        // statement.
        runDetached([](Downloads* downloads) -> QCoro::Task<void> {
            co_await downloads->chooseFolder();
        }(&m_downloads));
    });
    auto* clear = add(QStringLiteral("Clear finished"), QStringLiteral("clearFinishedButton"));
    connect(clear, &QPushButton::clicked, this, [this] { m_downloads.clearFinished(); });
    auto* close = add(QStringLiteral("Close"), QStringLiteral("closeButton"));
    close->setProperty("outlined", true);
    close->setDefault(true);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(buttons);

    // 480 wide, or the window's width less a margin on a narrow window.
    int width = contentWidth;
    // Taking the 480 from the comment above, a 500-wide window gives 500 - 48 - 24 - 24 = 404, and
    // a 300-wide window gives 204. The width never drops below 200.
    if (parent && parent->window()->width() > 0)
        width = std::min(width, parent->window()->width() - 48 - layout->contentsMargins().left() -
                                    layout->contentsMargins().right());
    m_scroll->setFixedWidth(std::max(200, width));
    m_folderLine->setFixedWidth(std::max(200, width));

    // Every change in the downloads redraws the whole dialog.
    connect(&m_downloads, &Downloads::changed, this, &DownloadsDialog::redraw);
    redraw();
}

void DownloadsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Centred on the window, not on the small button that opened it.
    if (parentWidget()) move(parentWidget()->window()->geometry().center() - rect().center());
}

// Rows come back in the list's order, and only for downloads that have a row.
QList<DownloadRow*> DownloadsDialog::rows() const {
    QList<DownloadRow*> out;
    for (const DownloadPtr& d : m_downloads.list())
        if (DownloadRow* row = m_rows.value(d.get())) out << row;
    return out;
}

void DownloadsDialog::redraw() {
    const std::optional<QString> folder = m_downloads.savedFolder();
    // For example, "Saving to C:\Downloads".
    m_folderLine->setText(folder ? QStringLiteral("Saving to ") + QDir::toNativeSeparators(*folder)
                                 : noFolder);

    const QList<DownloadPtr>& list = m_downloads.list();
    m_empty->setVisible(list.isEmpty());
    m_scroll->setVisible(!list.isEmpty());
    // Rows are kept and updated in place; only new and removed downloads change the list.
    QHash<const Download*, DownloadRow*> kept;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // take removes a reused row from m_rows, so whatever is left after the loop belongs to
        // downloads no longer in the list and is deleted.
        DownloadRow* row = m_rows.take(list[i].get());
        if (!row) row = new DownloadRow(list[i], m_reveal, m_scroll->widget());
        // Inserting at i puts each row in list order, and the trailing stretch stays after them.
        m_rowsLayout->insertWidget(int(i), row);
        row->redraw();
        kept.insert(list[i].get(), row);
    }
    for (DownloadRow* gone : std::as_const(m_rows))
        delete gone;
    m_rows = std::move(kept);
    // As tall as the rows need, within the window.
    const int rowsHeight = m_scroll->widget()->sizeHint().height();
    const int room = parentWidget() ? parentWidget()->window()->height() - 260 : 480;
    // The rows' height is capped at the window height less 260, but the cap is never below 120. A
    // 700-high window caps at 440; a 300-high one still allows 120.
    m_scroll->setFixedHeight(std::clamp(rowsHeight, 0, std::max(120, room)));
    // Resizes the dialog to fit a list that grew or shrank.
    adjustSize();
}

// --- DownloadsButton ---

DownloadsButton::DownloadsButton(Downloads& downloads, RevealAction reveal, QWidget* parent)
    : ui::BadgeButton(QStringLiteral("downloadsButton"), QStringLiteral("Downloads"), ui::Icon::Download,
                      QStringLiteral("downloadsBadge"), parent),
      m_downloads(downloads), m_reveal(std::move(reveal)) {
    connect(this, &QToolButton::clicked, this, &DownloadsButton::openDialog);
    connect(&m_downloads, &Downloads::changed, this, &DownloadsButton::redraw);
    redraw();
}

DownloadsDialog* DownloadsButton::openDialog() {
    // Deleted when closed. open() shows it as a modal dialog without blocking, so the caller gets
    // the pointer at once.
    auto* dialog = new DownloadsDialog(m_downloads, m_reveal, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    dialog->open();
    return dialog;
}

void DownloadsButton::redraw() {
    const int active = m_downloads.active();
    // The badge shows the number of active downloads, with text such as "3 active".
    setCount(active, QStringLiteral("%1 active").arg(active));
}

} // namespace cobaltine
