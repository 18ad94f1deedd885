/*
 * Builds and drives the two message widgets a Navigator shows inside the window. SnackBar keeps a
 * queue and shows one message at a time: enqueue adds to the queue, showNext takes the head, and
 * dismiss, whether from the button or the timeout, clears the shown message and calls showNext
 * again until the queue is empty and the bar hides. Banner holds a single message whose buttons
 * are rebuilt on each setMessage. Both set their label through messageLabel and report each new
 * text to screen readers through announce.
 */
#include "navigator.h"

#include "kit/theme.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace cobaltine {

namespace {

// Every message label is built here, so the snack bar and the banner share one look and wrapping.
QLabel* messageLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Messages carry server and file texts.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Ag::css(Ag::nearWhite)));
    return label;
}

// Tells screen readers that a message appeared.
void announce(QWidget* widget, const QString& text) {
    // The accessible name is set before the alert, so the reader speaks the new text and not the
    // previous one.
    widget->setAccessibleName(text);
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

} // namespace

// --- SnackBar ---

SnackBar::SnackBar(TimeSource& time, QWidget* window) : QFrame(window), m_time(time) {
    setObjectName(QStringLiteral("snackBar"));
    setAccessibleDescription(QStringLiteral("Message"));
    setStyleSheet(
        QStringLiteral("#snackBar { background: %1; border-radius: 8px; }").arg(Ag::css(Ag::surfaceBright)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 6, 8, 6);
    layout->setSpacing(8);
    m_label = messageLabel(QStringLiteral("snackBarText"), this);
    layout->addWidget(m_label, 1);
    m_action = new QPushButton(this);
    m_action->setObjectName(QStringLiteral("snackBarAction"));
    connect(m_action, &QPushButton::clicked, this, [this] {
        // The action is copied before dismiss(), because dismiss() resets m_shown and destroys the
        // MessageAction that holds it.
        const std::function<void()> run = m_shown && m_shown->action ? m_shown->action->run : nullptr;
        dismiss();
        if (run) run();
    });
    layout->addWidget(m_action);
    hide();
}

void SnackBar::enqueue(const QString& text, std::optional<MessageAction> action,
                       std::optional<milliseconds> duration) {
    // A message with neither a duration nor an action could never go away, so it gets a "Dismiss"
    // button that only dismisses.
    if (!duration && !action) action = MessageAction{QStringLiteral("Dismiss"), {}};
    m_queue.append({text, std::move(action), duration});
    // When a message is already on show, this one waits its turn; showNext picks it up when that
    // one is dismissed.
    if (!m_shown) showNext();
}

void SnackBar::dismiss() {
    // Dropping the timeout object first means a dismissal by the button also cancels the pending
    // timeout, so it cannot later dismiss the next message.
    m_timeout.reset();
    m_shown.reset();
    showNext();
}

void SnackBar::showNext() {
    if (m_queue.isEmpty()) {
        hide();
        return;
    }
    m_shown = m_queue.takeFirst();
    m_label->setText(m_shown->text);
    // The button is shown only for messages that carry an action; a timed message without one has
    // no button.
    m_action->setVisible(bool(m_shown->action));
    if (m_shown->action) {
        m_action->setText(m_shown->action->label);
        m_action->setAccessibleName(m_shown->action->label);
    }
    if (m_shown->duration) {
        // A fresh context object per message: the timer fires only while this object lives, and
        // dismiss() destroys it.
        m_timeout = std::make_unique<QObject>();
        m_time.singleShot(*m_shown->duration, m_timeout.get(), [this] { dismiss(); });
    }
    place();
    show();
    raise();
    announce(this, m_shown->text);
}

void SnackBar::place() {
    const QWidget* window = parentWidget();
    if (!window) return;
    // The bar is at most 560 px wide and keeps 16 px on each side. In a 400 px window it is 368 px
    // wide at x = 16.
    const int width = std::min(560, window->width() - 32);
    // The label wraps, so the height is taken for the chosen width when the layout can give it.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width)
                                                     : layout()->totalSizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - 16, width, height);
}

// --- Banner ---

Banner::Banner(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("banner"));
    setStyleSheet(QStringLiteral("#banner { background: %1; border-bottom: 1px solid %2; }")
                      .arg(Ag::css(Ag::surfaceContainer), Ag::css(Ag::outline)));
    // The buttons follow the text on a wide window and go below it on a narrow one.
    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(16, 8, 12, 8);
    m_layout->setSpacing(12);
    auto* message = new QHBoxLayout;
    message->setSpacing(12);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("bannerIcon"));
    message->addWidget(m_icon);
    m_label = messageLabel(QStringLiteral("bannerText"), this);
    message->addWidget(m_label, 1);
    m_layout->addLayout(message, 1);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(4);
    m_buttons->addStretch(1);
    m_layout->addLayout(m_buttons);
    hide();
}

void Banner::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    // Under 640 px the buttons go below the text. Otherwise they stay on the same row.
    const auto direction = width() < 640 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    if (m_layout->direction() != direction) m_layout->setDirection(direction);
}

void Banner::setMessage(const QString& text, QList<MessageAction> actions, std::optional<ui::Icon> icon) {
    // Later: this may run inside the click of one of them.
    // The first item is the stretch that keeps them to the right.
    while (QLayoutItem* item = m_buttons->takeAt(1)) {
        item->widget()->hide();
        // deleteLater, not delete, because this may run inside the clicked handler of one of these
        // buttons.
        item->widget()->deleteLater();
        delete item;
    }
    m_label->setText(text);
    m_icon->setVisible(bool(icon));
    if (icon) {
        // The pixmap is drawn at the screen's pixel ratio so the 24 px icon stays sharp.
        const qreal dpr = devicePixelRatioF();
        m_icon->setPixmap(ui::iconPixmap(*icon, 24, Ag::color(Ag::gold), dpr));
    }
    for (int i = 0; i < actions.size(); ++i) {
        auto* button = new QPushButton(actions[i].label, this);
        button->setObjectName(QStringLiteral("bannerButton%1").arg(i));
        button->setAccessibleName(actions[i].label);
        connect(button, &QPushButton::clicked, this, [this, run = actions[i].run] {
            // The banner is hidden before the action runs, so an action that shows a new banner is
            // not undone by this removal.
            remove();
            if (run) run();
        });
        m_buttons->addWidget(button);
    }
    show();
    announce(this, text);
}

void Banner::remove() {
    // Only hides and clears the text. The buttons stay until the next setMessage replaces them.
    hide();
    m_label->clear();
}

QString Banner::text() const {
    // A hidden banner reports no text, even while its label still holds one.
    return isHidden() ? QString() : m_label->text();
}

} // namespace cobaltine
