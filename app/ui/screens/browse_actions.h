// What the browse screen does besides listing: the top bar's downloads and uploads buttons, the
// per-item menu and downloads, the main menu, the drop zone and uploads into the folder on
// screen, and the hooks that open the send screen for pending items.
#pragma once

#include "app_export.h"
#include "app_state.h"
#include "kit/icons.h"
#include "navigator.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>

class QMenu;
class QMimeData;
class QToolButton;

namespace cobaltine {

class BrowseOffers;
class BrowseScreen;
class DropOverlay;

class APP_EXPORT BrowseActions : public QObject {
    Q_OBJECT
public:
    // One entry of the main menu, shown when `shown` answers true for the state.
    struct MenuRow {
        QString value;
        QString label;
        ui::Icon icon;
        bool (*shown)(const AppState&);
        void (*run)(BrowseActions&);
    };
    // The main menu's entries, in their order.
    static const QList<MenuRow>& menuRows();

    BrowseActions(BrowseScreen& screen, AppState& state, Navigator& navigator);
    ~BrowseActions() override;

    // The hooks, once the first load has been started.
    void start();

    AppState& state() { return m_state; }
    BrowseScreen& screen() { return m_screen; }
    Navigator& navigator() { return m_navigator; }
    // The drive and update offers, started with the hooks.
    BrowseOffers& offers();
    bool dragOver() const { return m_dragOver; }
    bool sendScreenOpen() const { return m_sendOpen; }
    // The entries the main menu shows in this state.
    QList<MenuRow> visibleMenuRows() const;
    // The local files of a drag: only file: addresses; empty when anything else is dragged.
    static QStringList localPaths(const QMimeData* data);

    QMenu* _showMenu(const Node& node, const QPoint& globalPos);
    QMenu* _showMainMenu();
    QCoro::Task<void> _download(Node node);
    void _reveal(const QString& path);
    QCoro::Task<void> _pickFiles();
    QCoro::Task<void> _uploadHere(QStringList paths);
    void _menuAction(const QString& value);
    QCoro::Task<QVariant> _push(QWidget* page);
    void _about();
    void _checkPending();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setDragOver(bool over);
    QString hereName() const;

    BrowseScreen& m_screen;
    AppState& m_state;
    Navigator& m_navigator;
    QToolButton* m_menuButton = nullptr;
    QWidget* m_transfers = nullptr;
    DropOverlay* m_overlay = nullptr;
    QPointer<BrowseOffers> m_offers;
    bool m_started = false;
    bool m_dragOver = false;
    bool m_sendOpen = false;
    bool m_ownsOnFinished = false;
};

} // namespace cobaltine
