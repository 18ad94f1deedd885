// The browse screen: "My files" and "Shared with me", walking the folder tree, the listing as a
// list or as tiles, and opening files in the viewer. What it lists is a FolderListing; the screen
// shows it.
#pragma once

#include "app_export.h"
#include "app_state.h"
#include "folder_listing.h"
#include "navigator.h"
#include "screens/node_list_model.h"
#include "screens/node_view.h"
#include "screens/thumbnail_cache.h"

#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace cobaltine {

class BrowseActions;
class BrowseTopBar;
class DestinationTabs;

class APP_EXPORT BrowseScreen : public QWidget {
    Q_OBJECT
public:
    using Folder = FolderListing::Folder;
    using DownloadAction = std::function<void(const Node&)>;

    static constexpr int wideWidth = 720;

    BrowseScreen(AppState& state, Navigator& navigator, QWidget* parent = nullptr);
    ~BrowseScreen() override;

    ApiPtr api() const { return m_state.api(); }
    FolderListing& folders() { return *m_folders; }
    int tab() const { return m_folders->tab(); }
    const QList<Folder>& folderStack() const { return m_folders->stack(); }
    const std::optional<QList<Node>>& listing() const { return m_folders->nodes(); }
    const std::optional<QString>& errorText() const { return m_folders->error(); }
    bool tileView() const { return m_tileView; }
    bool isWide() const { return width() >= wideWidth; }
    // The upload target: the folder on screen, none at the root of "Shared with me".
    std::optional<QString> _here() const { return m_folders->here(); }
    ThumbnailCache& thumbnails() { return *m_thumbnails; }
    // The uploads, downloads, menus and drop zone of the screen.
    BrowseActions& actions() { return *m_actions; }
    // Where the listing shows; files are dropped here.
    QWidget* contentArea() const;

    // What the viewer's and the rows' download buttons run; none hides them.
    void setDownloadAction(DownloadAction action) { m_download = std::move(action); }
    // Where the top bar's downloads and transfers buttons go, between the view switch and
    // refresh; and where the main menu button goes, after refresh.
    QBoxLayout* barActions() const;
    QBoxLayout* barMenu() const;

    QCoro::Task<void> _openTab(int index);
    QCoro::Task<void> _load();
    void _fail(const Error& error);
    void _open(const Node& node);
    void _upTo(int index);
    // Goes up one folder; true when there is nothing to go up to and the screen may be left.
    QCoro::Task<bool> _back();

signals:
    // A secondary click on an item, at that screen position.
    void itemMenuRequested(const cobaltine::Node& node, const QPoint& globalPos);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildRail();
    void buildContent(QBoxLayout* into);
    void redraw();
    // The destinations sit in the rail when wide, in the bottom bar otherwise.
    void placeTabs(bool wide);
    void openViewer(QList<Node> files, int position);
    NodeView* currentView() const;
    // The keyboard focus is on the screen itself or on what its content area shows.
    bool contentHasFocus() const;
    // The id of the current item of the view on screen.
    std::optional<QString> currentId() const;

    AppState& m_state;
    Navigator& m_navigator;
    FolderListing* m_folders;
    ThumbnailCache* m_thumbnails;
    NodeListModel* m_model;
    DownloadAction m_download;
    bool m_tileView = false;
    bool m_started = false;
    // The item to make current once listed: the folder just gone up from, or across a reload or
    // a switch of view the item the user was on.
    std::optional<QString> m_makeCurrent;

    QWidget* m_rail = nullptr;
    QVBoxLayout* m_railLayout = nullptr;
    QWidget* m_railDivider = nullptr;
    QWidget* m_bottomBar = nullptr;
    QHBoxLayout* m_bottomLayout = nullptr;
    DestinationTabs* m_tabs = nullptr;
    BrowseTopBar* m_topBar = nullptr;
    QStackedWidget* m_content = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_tryAgain = nullptr;
    QWidget* m_errorPage = nullptr;
    QWidget* m_progressPage = nullptr;
    QWidget* m_emptyPage = nullptr;
    NodeView* m_list = nullptr;
    NodeView* m_grid = nullptr;
    BrowseActions* m_actions = nullptr;
};

} // namespace cobaltine
