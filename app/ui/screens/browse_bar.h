// The browse screen's bars: the top bar (back, title or breadcrumbs, view switch, the slots for
// other screens' buttons, refresh) and the two destinations, which sit in the rail when the window
// is wide and in the bottom bar when it is narrow.
#pragma once

#include <QStringList>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace cobaltine {

class BrowseTopBar : public QWidget {
    Q_OBJECT
public:
    explicit BrowseTopBar(QWidget* parent = nullptr);

    // The folder stack's names: a back button from two entries on; the breadcrumbs in the wide
    // layout from two entries on, otherwise the name of the last entry.
    void setFolders(const QStringList& names, bool wide);
    void setTileView(bool tiles);
    // Between the view switch and refresh; after refresh.
    QBoxLayout* actions() const;
    QBoxLayout* menu() const;
    // The height of one of its buttons.
    int buttonHeight() const;

signals:
    void backRequested();
    void viewSwitchRequested();
    void refreshRequested();
    void crumbChosen(int index);

private:
    void rebuildBreadcrumbs(const QStringList& names);

    QToolButton* m_back;
    QLabel* m_title;
    QScrollArea* m_crumbs;
    QStringList m_crumbNames;
    QToolButton* m_viewSwitch;
    QHBoxLayout* m_actions;
    QHBoxLayout* m_menu;
};

// "My files" and "Shared with me": a column in the rail, or a row filling the bottom bar.
class DestinationTabs : public QWidget {
    Q_OBJECT
public:
    explicit DestinationTabs(QWidget* parent = nullptr);

    void setInRail(bool inRail);
    bool inRail() const { return m_inRail; }
    void setCurrent(int tab);

signals:
    // A destination was chosen, also the one already current.
    void chosen(int tab);

private:
    QBoxLayout* m_layout;
    QToolButton* m_buttons[2];
    // The buttons' own icon size (bottom bar).
    QSize m_barIconSize;
    bool m_inRail = false;
};

} // namespace cobaltine
