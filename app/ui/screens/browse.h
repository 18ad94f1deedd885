// The browse screen: "My files" and "Shared with me", walking the folder tree, the listing as a
// list or as tiles, and opening files in the viewer.
#pragma once

#include "app_export.h"
#include "app_state.h"
#include "screens/node_list_model.h"
#include "screens/thumbnail_cache.h"

#include <QBoxLayout>
#include <QListView>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace cobaltine {

// A listing view (rows or tiles) that opens items on a click or from the keyboard and reports
// the secondary click.
class APP_EXPORT NodeView : public QListView {
    Q_OBJECT
public:
    explicit NodeView(bool tiles, QWidget* parent = nullptr);

    // Tile metrics; rows ignore them.
    void setTileMetrics(int maxWidth, int gap, qreal ratio, int margin, int extent);
    int thumbExtent() const { return m_extent; }
    // How much larger the focused tile is drawn at this moment (1 for others).
    qreal focusScale(const QModelIndex& index) const;

signals:
    void openRequested(const QModelIndex& index);
    void menuRequested(const QModelIndex& index, const QPoint& globalPos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void layoutTiles();

    bool m_tiles;
    int m_maxWidth = 190, m_gap = 12, m_margin = 16, m_extent = 48;
    qreal m_ratio = 0.9;
    QVariantAnimation m_focusGrow;
};

class APP_EXPORT BrowseScreen : public QWidget {
    Q_OBJECT
public:
    // One entry of the folder stack; no id for the root of "Shared with me".
    struct Folder {
        std::optional<QString> id;
        QString name;
    };
    using DownloadAction = std::function<void(const Node&)>;

    static constexpr int wideWidth = 720;

    explicit BrowseScreen(AppState& state, QWidget* parent = nullptr);
    ~BrowseScreen() override;

    ApiPtr api() const { return m_state.api(); }
    int tab() const { return m_tab; }
    const QList<Folder>& folderStack() const { return m_stack; }
    const std::optional<QList<Node>>& listing() const { return m_listing; }
    const std::optional<QString>& errorText() const { return m_error; }
    bool tileView() const { return m_tileView; }
    bool isWide() const { return width() >= wideWidth; }
    // The upload target: the folder on screen, none at the root of "Shared with me".
    std::optional<QString> _here() const;
    ThumbnailCache& thumbnails() { return *m_thumbnails; }

    // What the viewer's and the rows' download buttons run; none hides them.
    void setDownloadAction(DownloadAction action) { m_download = std::move(action); }
    // Where the top bar's downloads and transfers buttons go, between the view switch and
    // refresh; and where the main menu button goes, after refresh.
    QBoxLayout* barActions() const { return m_barActions; }
    QBoxLayout* barMenu() const { return m_barMenu; }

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
    void buildBottomBar();
    void buildTopBar(QBoxLayout* into);
    void buildContent(QBoxLayout* into);
    void redraw();
    void rebuildBreadcrumbs();
    void openViewer(QList<Node> files, int position);
    NodeView* currentView() const;

    AppState& m_state;
    ThumbnailCache* m_thumbnails;
    NodeListModel* m_model;
    DownloadAction m_download;

    int m_tab = 0;
    QList<Folder> m_stack;
    std::optional<QList<Node>> m_listing;
    std::optional<QString> m_error;
    bool m_tileView = false;
    bool m_started = false;

    QWidget* m_rail = nullptr;
    QWidget* m_railDivider = nullptr;
    QToolButton* m_railTabs[2] = {};
    QWidget* m_bottomBar = nullptr;
    QToolButton* m_barTabs[2] = {};
    QToolButton* m_backButton = nullptr;
    QLabel* m_title = nullptr;
    QScrollArea* m_crumbs = nullptr;
    QStringList m_crumbNames;
    QToolButton* m_viewSwitch = nullptr;
    QHBoxLayout* m_barActions = nullptr;
    QToolButton* m_refresh = nullptr;
    QHBoxLayout* m_barMenu = nullptr;
    QStackedWidget* m_content = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_tryAgain = nullptr;
    QWidget* m_errorPage = nullptr;
    QWidget* m_progressPage = nullptr;
    QWidget* m_emptyPage = nullptr;
    NodeView* m_list = nullptr;
    NodeView* m_grid = nullptr;
};

} // namespace cobaltine
