// The downloads button of the browse screen's top bar with its badge, the downloads dialog, the
// system's folder dialog for the download folder, and "Show in folder".
#pragma once

#include "app_export.h"
#include "kit/widgets.h"
// Angle brackets: the quoted form would find this header itself, not core's.
#include <downloads.h>

#include <QDialog>
#include <QHash>
#include <QToolButton>
#include <functional>

class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;

namespace cobaltine {

using RevealAction = std::function<void(const QString& path)>;

// Shows a saved file in the file manager; where the desktop cannot select it, opens its folder.
APP_EXPORT void _reveal(const QString& path);

// The system's folder dialog, confirming with "Save downloads here", over the parent's window.
APP_EXPORT Downloads::FolderChooser systemFolderChooser(QWidget* parent);

class DownloadRow;

class APP_EXPORT DownloadsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int contentWidth = 480;

    DownloadsDialog(Downloads& downloads, RevealAction reveal, QWidget* parent = nullptr);

    // The rows in the list's order, newest first.
    QList<DownloadRow*> rows() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    Downloads& m_downloads;
    RevealAction m_reveal;
    QLabel* m_folderLine;
    QLabel* m_empty;
    QScrollArea* m_scroll;
    QVBoxLayout* m_rowsLayout;
    QHash<const Download*, DownloadRow*> m_rows;
};

class APP_EXPORT DownloadsButton : public ui::BadgeButton {
    Q_OBJECT
public:
    DownloadsButton(Downloads& downloads, RevealAction reveal, QWidget* parent = nullptr);

    // Opens the dialog as a modal dialog without blocking; answers it.
    DownloadsDialog* openDialog();

private:
    void redraw();

    Downloads& m_downloads;
    RevealAction m_reveal;
};

// One download in the dialog: its name, then its error, its progress or "Saved", and for a saved
// file the "Show in folder" button.
class APP_EXPORT DownloadRow : public QWidget {
    Q_OBJECT
public:
    DownloadRow(DownloadPtr download, RevealAction reveal, QWidget* parent = nullptr);
    void redraw();
    const DownloadPtr& download() const { return m_download; }

private:
    DownloadPtr m_download;
    RevealAction m_reveal;
    QLabel* m_title;
    QLabel* m_error;
    QLabel* m_saved;
    QProgressBar* m_bar;
    QToolButton* m_show;
};

} // namespace cobaltine
