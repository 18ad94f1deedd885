/*
 * Builds the pieces of the screens' list pages from theme-styled Qt widgets. Labels wrap and let
 * clicks through to what lies under them. Rows are flat buttons sized by their own inner layout. A
 * scroll area holds a column that can be capped in width. askToConfirm turns a modal message box
 * into a coroutine result.
 */
#include "kit/rows.h"

#include "kit/theme.h"

#include <QCoroSignal>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace cobaltine::ui {

QLabel* wrappedText(const QString& text, TextStyle style, QWidget* parent) {
    QLabel* label = ui::text(text, style);
    label->setParent(parent);
    label->setWordWrap(true);
    // Clicks on a row's title or subtitle pass through to the ListRow button beneath.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

ListRow::ListRow(const QString& objectName, const QString& title, const QString& subtitle, QWidget* parent)
    : QPushButton(parent) {
    setObjectName(objectName);
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Padding is 0 because m_layout's margins supply the spacing; the hover background comes from
    // the theme.
    setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; border-radius: 8px; "
                                 "padding: 0; } QPushButton:hover { background: %1; }")
                      .arg(Ag::css(Ag::surfaceContainer)));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(16, 10, 16, 10);
    m_layout->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* head = wrappedText(title, TextStyle::Body, this);
    head->setObjectName(QStringLiteral("rowTitle"));
    texts->addWidget(head);
    m_subtitle = wrappedText(subtitle, TextStyle::Small, this);
    m_subtitle->setObjectName(QStringLiteral("rowSubtitle"));
    // A hidden empty subtitle takes no room, so a one-line row has no gap below its title.
    m_subtitle->setVisible(!subtitle.isEmpty());
    texts->addWidget(m_subtitle);
    m_layout->addLayout(texts, 1);
}

void ListRow::setSubtitle(const QString& subtitle) {
    setAccessibleDescription(subtitle);
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

QSize ListRow::sizeHint() const {
    // The button has no text of its own, so QPushButton's hint would ignore the labels. The
    // layout's hint and height-for-width let a row grow taller as its title wraps.
    return layout()->sizeHint();
}
QSize ListRow::minimumSizeHint() const {
    return layout()->minimumSize();
}
int ListRow::heightForWidth(int width) const {
    return layout()->heightForWidth(width);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1; border: none;").arg(Ag::css(Ag::outlineVariant)));
    return line;
}

QLabel* heading(const QString& text, QWidget* parent) {
    QLabel* label = wrappedText(text, TextStyle::Headline, parent);
    label->setContentsMargins(16, 12, 16, 0);
    label->setAccessibleName(text);
    return label;
}

void clearLayout(QLayout* layout) {
    // Taking index 0 until null empties the layout from front to back.
    while (QLayoutItem* item = layout->takeAt(0)) {
        // A nested layout's widgets belong to the page, not to the layout: they go too.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        if (QWidget* w = item->widget()) {
            // Hiding and detaching at once removes the widget from the page now. Deleting later
            // lets code still running inside the widget return before it is destroyed.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

ScrollingColumn scrollingColumn(QWidget* page, QLayout* pageLayout, const QString& contentName,
                                int maxWidth) {
    auto* scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setObjectName(contentName);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 16);
    if (maxWidth > 0) {
        content->setMaximumWidth(maxWidth);
        auto* holder = new QWidget;
        auto* row = new QHBoxLayout(holder);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(content, 1);
        scroll->setWidget(holder);
    } else {
        scroll->setWidget(content);
    }
    // Box layouts give the scroll area stretch 1 so it takes the spare height; other layouts just
    // add it.
    if (auto* box = qobject_cast<QBoxLayout*>(pageLayout))
        box->addWidget(scroll, 1);
    else
        pageLayout->addWidget(scroll);
    return {scroll, content, column};
}

// Parameters are taken by value because the coroutine runs after the caller returns. The QPointer
// turns null if the parent is deleted first.
QCoro::Task<bool> askToConfirm(QPointer<QWidget> parent, QString title, QString text, QString cancel,
                               QString confirm) {
    // The box is parented to the parent's window, or has no parent once the pointer has turned
    // null.
    auto* box = new QMessageBox(parent ? parent->window() : nullptr);
    box->setObjectName(QStringLiteral("confirmDialog"));
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(text);
    box->setTextFormat(Qt::PlainText);
    box->addButton(cancel, QMessageBox::RejectRole);
    QPushButton* yes = box->addButton(confirm, QMessageBox::AcceptRole);
    box->setModal(true);
    // open() shows the box modally and returns at once, unlike exec(); the coroutine suspends
    // until finished is emitted.
    box->open();
    co_await qCoro(box, &QDialog::finished);
    // Only the confirm button gives true. Cancel, Escape or closing the box give false.
    const bool confirmed = box->clickedButton() == yes;
    // The box is deleted only after clickedButton has been read, because the buttons belong to the
    // box.
    box->deleteLater();
    co_return confirmed;
}

} // namespace cobaltine::ui
