// What a screen may ask of the window it is shown in: open a page over itself and await the
// page's result, and show a snack bar or a banner. Screens get a Navigator; they never reach the
// root window. The snack bar and the banner are widgets inside the window, so screen readers
// announce them.
#pragma once

#include "app_export.h"
#include "kit/icons.h"
#include "time_source.h"

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

namespace cobaltine {

// A button of a snack bar or a banner. Pressing it takes the message away, then runs the action
// (which may be none).
struct MessageAction {
    QString label;
    std::function<void()> run;
};

class APP_EXPORT Navigator {
public:
    static constexpr milliseconds snackBarTime{6000};

    virtual ~Navigator() = default;

    // Opens a page over the current one; completes with the page's result when it closes.
    virtual QCoro::Task<QVariant> push(QWidget* page) = 0;
    // Closes the top page with a result.
    virtual void pop(QVariant result = {}) = 0;
    // A short message at the bottom of the window, shown after those already waiting. Without a
    // duration it stays until its action ("Dismiss" when none is given) is pressed.
    virtual void showSnackBar(const QString& text, std::optional<MessageAction> action = std::nullopt,
                              std::optional<milliseconds> duration = snackBarTime) = 0;
    // A banner above the pages, replacing the one shown.
    virtual void showBanner(const QString& text, QList<MessageAction> actions,
                            std::optional<ui::Icon> icon = std::nullopt) = 0;
    virtual void removeBanner() = 0;
};

// The snack bar: floats at the bottom centre of its window and shows one message at a time.
class APP_EXPORT SnackBar : public QFrame {
    Q_OBJECT
public:
    SnackBar(TimeSource& time, QWidget* window);

    void enqueue(const QString& text, std::optional<MessageAction> action,
                 std::optional<milliseconds> duration);
    // Takes the message on show away and shows the next one.
    void dismiss();
    // Keeps the bar at the bottom of the window; the window calls it when resized.
    void place();

private:
    struct Message {
        QString text;
        std::optional<MessageAction> action;
        std::optional<milliseconds> duration;
    };
    void showNext();

    TimeSource& m_time;
    QList<Message> m_queue;
    std::optional<Message> m_shown;
    // Held by the running timeout; dropping it cancels the timeout.
    std::unique_ptr<QObject> m_timeout;
    QLabel* m_label;
    QPushButton* m_action;
};

// The banner: a row across the top of the window with an icon, a text and its buttons.
class APP_EXPORT Banner : public QFrame {
    Q_OBJECT
public:
    explicit Banner(QWidget* parent = nullptr);

    // Shows this message in place of the one shown.
    void setMessage(const QString& text, QList<MessageAction> actions, std::optional<ui::Icon> icon);
    // Hides the banner.
    void remove();
    QString text() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QBoxLayout* m_layout;
    QLabel* m_icon;
    QLabel* m_label;
    QHBoxLayout* m_buttons;
};

} // namespace cobaltine
