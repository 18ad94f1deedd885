/*
 * Builds the browse screen's top bar and its two destination tabs. The top bar puts back, title,
 * breadcrumb row, view switch, an empty actions slot, refresh and an empty menu slot in one row.
 * Its buttons only emit signals; the owner does the work and calls setFolders and setTileView
 * back. setFolders picks either the plain title or the breadcrumb row, and the row is rebuilt only
 * when the names change. DestinationTabs holds two checkable buttons: setInRail switches them
 * between a column and a row, setCurrent checks one of them, and clicks are reported through
 * chosen with the button's index.
 */
#include "screens/browse_bar.h"

#include "kit/icons.h"
#include "kit/theme.h"
#include "kit/widgets.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWheelEvent>

namespace cobaltine {

namespace {

// Gives every top-bar button the same near-white glyph.
QToolButton* iconButton(const QString& name, const QString& tip, ui::Icon icon, QWidget* parent) {
    return ui::iconButton(name, tip, icon, Ag::color(Ag::nearWhite), parent);
}

// Breadcrumbs scroll sideways with the wheel, since they have no scroll bar.
class CrumbArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    // The crumb row moves by half the wheel's angle delta, and the vertical delta wins when there
    // is one. For example, one notch up (delta.y() 120) scrolls 60 pixels toward the start. A
    // sideways-only wheel has delta.y() 0 and uses delta.x() instead.
    void wheelEvent(QWheelEvent* event) override {
        const QPoint delta = event->angleDelta();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() -
                                        (delta.y() ? delta.y() : delta.x()) / 2);
        // Accepting keeps the wheel event from propagating on to the parent widgets.
        event->accept();
    }
};

} // namespace

// --- BrowseTopBar ---

BrowseTopBar::BrowseTopBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("topBar"));
    // The vertical policy is Fixed, so the bar keeps its own height inside the screen's layout.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);

    m_back =
        iconButton(QStringLiteral("backButton"), QStringLiteral("Back (Backspace)"), ui::Icon::Back, this);
    connect(m_back, &QToolButton::clicked, this, &BrowseTopBar::backRequested);
    layout->addWidget(m_back);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont titleFont = m_title->font();
    // The title is 1.35 times the default size, so a 10 pt font becomes 13.5 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    m_title->setFont(titleFont);
    // Plain text, so a folder name that looks like markup shows exactly as typed.
    m_title->setTextFormat(Qt::PlainText);
    layout->addWidget(m_title, 1);

    m_crumbs = new CrumbArea(this);
    m_crumbs->setObjectName(QStringLiteral("breadcrumbs"));
    // Its buttons take the focus; the row scrolls to them.
    m_crumbs->setFocusPolicy(Qt::NoFocus);
    m_crumbs->setFrameShape(QFrame::NoFrame);
    m_crumbs->setWidgetResizable(true);
    m_crumbs->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbs->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_crumbs->viewport()->setAutoFillBackground(false);
    m_crumbs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row is as tall as the back button, so the bar keeps its height when crumbs replace the
    // title.
    m_crumbs->setFixedHeight(m_back->sizeHint().height());
    // The current folder stays in sight: the row starts scrolled to its end.
    connect(m_crumbs->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
            [this](int, int max) { m_crumbs->horizontalScrollBar()->setValue(max); });
    // The title also has stretch 1; setFolders shows only one of the two at a time.
    layout->addWidget(m_crumbs, 1);

    m_viewSwitch =
        iconButton(QStringLiteral("viewSwitch"), QStringLiteral("Show as tiles"), ui::Icon::Grid, this);
    connect(m_viewSwitch, &QToolButton::clicked, this, &BrowseTopBar::viewSwitchRequested);
    layout->addWidget(m_viewSwitch);
    // Stays empty here; other screens add their buttons to it through actions().
    m_actions = new QHBoxLayout;
    m_actions->setSpacing(4);
    layout->addLayout(m_actions);
    auto* refresh =
        iconButton(QStringLiteral("refreshButton"), QStringLiteral("Refresh (F5)"), ui::Icon::Refresh, this);
    connect(refresh, &QToolButton::clicked, this, &BrowseTopBar::refreshRequested);
    layout->addWidget(refresh);
    // The slot after refresh, filled through menu().
    m_menu = new QHBoxLayout;
    layout->addLayout(m_menu);
}

QBoxLayout* BrowseTopBar::actions() const {
    return m_actions;
}

QBoxLayout* BrowseTopBar::menu() const {
    return m_menu;
}

int BrowseTopBar::buttonHeight() const {
    // This is the same size hint that fixes the crumb row's height.
    return m_back->sizeHint().height();
}

void BrowseTopBar::setFolders(const QStringList& names, bool wide) {
    // The back button shows from the second folder on. For {"My files"} the bar shows only the
    // title "My files". For {"My files", "Photos"} wide, it shows back and "My files › Photos";
    // narrow, it shows back and the title "Photos".
    m_back->setVisible(names.size() >= 2);
    const bool crumbs = wide && names.size() >= 2;
    m_crumbs->setVisible(crumbs);
    m_title->setVisible(!crumbs);
    // An empty stack gives an empty title.
    m_title->setText(names.isEmpty() ? QString() : names.last());
    // The row is rebuilt only while it is visible, so a hidden row can hold old names;
    // rebuildBreadcrumbs compares against m_crumbNames when it is next needed.
    if (crumbs) rebuildBreadcrumbs(names);
}

void BrowseTopBar::setTileView(bool tiles) {
    // The tip and icon name the view a click switches to, so in tile view they offer the list.
    const QString tip = tiles ? QStringLiteral("Show as list") : QStringLiteral("Show as tiles");
    m_viewSwitch->setToolTip(tip);
    m_viewSwitch->setAccessibleName(tip);
    m_viewSwitch->setIcon(ui::glyph(tiles ? ui::Icon::List : ui::Icon::Grid, Ag::color(Ag::nearWhite)));
}

void BrowseTopBar::rebuildBreadcrumbs(const QStringList& names) {
    // Unchanged names keep the existing row and its buttons.
    if (names == m_crumbNames && m_crumbs->widget()) return;
    m_crumbNames = names;

    auto* row = new QWidget;
    row->setAutoFillBackground(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // A chevron goes between entries. Every entry but the last becomes a button that emits
    // crumbChosen with its index; the last is a bold label. Three names give crumb0, crumb1 and
    // crumbCurrent.
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0) {
            auto* chevron = new QLabel(QStringLiteral("\u203A"), row);
            chevron->setForegroundRole(QPalette::PlaceholderText);
            layout->addWidget(chevron);
        }
        if (i + 1 < names.size()) {
            auto* button = new QToolButton(row);
            button->setObjectName(QStringLiteral("crumb%1").arg(i));
            button->setText(names[i]);
            button->setAccessibleName(names[i]);
            button->setAutoRaise(true);
            // i is captured by value, so each button reports its own position in the stack.
            connect(button, &QToolButton::clicked, this, [this, i] { emit crumbChosen(i); });
            layout->addWidget(button);
        } else {
            auto* last = new QLabel(names[i], row);
            last->setObjectName(QStringLiteral("crumbCurrent"));
            last->setTextFormat(Qt::PlainText);
            QFont bold = last->font();
            bold.setWeight(QFont::DemiBold);
            last->setFont(bold);
            layout->addWidget(last);
        }
    }
    // The stretch keeps the crumbs packed at the start when they are narrower than the area.
    layout->addStretch(1);
    // The old row may hold the crumb whose click got here: it goes once that click is handled.
    if (QWidget* old = m_crumbs->takeWidget()) old->deleteLater();
    m_crumbs->setWidget(row);
}

// --- DestinationTabs ---

DestinationTabs::DestinationTabs(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("destinations"));
    // A QBoxLayout rather than a QHBoxLayout, so setInRail can change its direction.
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    // Grey-blue, light gold when chosen, on a faint gold indicator.
    const QString style =
        QStringLiteral("QToolButton { color: %1; border: 2px solid transparent; border-radius: 14px;"
                       " padding: 4px 8px; }"
                       "QToolButton:checked { color: %2; font-weight: 600; background: %3; }"
                       "QToolButton:focus { border-color: %4; }")
            .arg(Ag::css(Ag::greyBlue), Ag::css(Ag::lightGold), Ag::css(Ag::gold, 51), Ag::css(Ag::gold));
    // Index 0 is "My files" and index 1 is "Shared with me"; chosen and setCurrent use the same
    // indices.
    const QString names[2] = {QStringLiteral("My files"), QStringLiteral("Shared with me")};
    const ui::Icon icons[2] = {ui::Icon::Folder, ui::Icon::People};
    const char* objectNames[2] = {"myFilesTab", "sharedTab"};
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(objectNames[i]));
        button->setText(names[i]);
        button->setAccessibleName(names[i]);
        button->setIcon(ui::glyph(icons[i], Ag::color(Ag::greyBlue), Ag::color(Ag::lightGold)));
        button->setStyleSheet(style);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setCheckable(true);
        button->setAutoRaise(true);
        // A click also toggles the clicked button's own checked state; setCurrent is what sets
        // both buttons together.
        connect(button, &QToolButton::clicked, this, [this, i] { emit chosen(i); });
        m_layout->addWidget(button);
        m_buttons[i] = button;
    }
    // The size before any rail change, restored when the tabs leave the rail.
    m_barIconSize = m_buttons[0]->iconSize();
    // m_inRail is set to true first, so that setInRail(false) does not return early and the row
    // layout is applied.
    m_inRail = true;
    setInRail(false);
}

void DestinationTabs::setInRail(bool inRail) {
    // Asking for the current placement again does nothing.
    if (inRail == m_inRail) return;
    m_inRail = inRail;
    // In the rail: a centred column; in the bottom bar: a row of equal shares.
    m_layout->setDirection(inRail ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    if (inRail)
        m_layout->setContentsMargins(0, 0, 0, 0);
    else
        m_layout->setContentsMargins(8, 4, 8, 4);
    // -1 lets the layout fall back to its default spacing in the bottom bar.
    m_layout->setSpacing(inRail ? 12 : -1);
    // Both take the rail's whole width, so their highlights match.
    for (QToolButton* button : m_buttons) {
        button->setIconSize(inRail ? QSize(24, 24) : m_barIconSize);
        // In the rail each button is at least 88 wide; in the bar the Expanding policy shares the
        // width.
        button->setMinimumWidth(inRail ? 88 : 0);
        if (inRail)
            button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        else
            button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
}

void DestinationTabs::setCurrent(int tab) {
    // A tab other than 0 or 1 leaves both unchecked.
    for (int i = 0; i < 2; ++i)
        m_buttons[i]->setChecked(tab == i);
}

} // namespace cobaltine
