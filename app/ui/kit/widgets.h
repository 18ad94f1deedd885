// Small building blocks shared by the screens: styled texts, labelled fields, wrapping buttons and
// error lines.
#pragma once

#include "app_export.h"
#include "kit/icons.h"

#include <QAbstractButton>
#include <QString>
#include <QToolButton>
#include <functional>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace cobaltine::ui {

enum class TextStyle { Title, Headline, Body, Small, Spaced, Mono, Code };

// A label in one of the text styles. It shows its text as plain text, as server texts must be.
APP_EXPORT QLabel* text(const QString& content, TextStyle style, Qt::Alignment align = Qt::AlignLeft);

// A field with its label above, a leading icon and an explanatory line below (when given).
APP_EXPORT QWidget* field(const QString& label, QLineEdit* edit, Icon icon, const QString& helper = {});

// A flat button showing an icon in one colour (22 square), its tooltip also its accessible name.
APP_EXPORT QToolButton* iconButton(const QString& objectName, const QString& tip, Icon icon,
                                   const QColor& colour, QWidget* parent = nullptr);

// The bar across the top of a page over the browse screen: a back button ("backButton") that runs
// `back`, the page's title ("title", one line), and room after it for the page's own buttons.
struct PageBar {
    QWidget* bar;
    QHBoxLayout* layout;
    QLabel* title;
};
APP_EXPORT PageBar pageBar(QWidget* page, const QString& title, std::function<void()> back);

// A text button whose label wraps onto more lines when the window is narrow.
APP_EXPORT QPushButton* wrappingButton(const QString& label);

// A hidden line in the theme's error colour; setError shows it with a text or hides it. Messages
// carry server texts, so it shows them as plain text.
APP_EXPORT QLabel* errorLine();
APP_EXPORT void setError(QLabel* line, const QString& message);

// A top-bar button with a count in a badge at its corner, hidden at 0.
class APP_EXPORT BadgeButton : public QToolButton {
public:
    BadgeButton(const QString& objectName, const QString& tip, Icon icon, const QString& badgeName,
                QWidget* parent = nullptr);
    QLabel* badge() const { return m_badge; }
    // The count and what it means to a screen reader ("3 to do").
    void setCount(int count, const QString& spoken);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QLabel* m_badge;
};

// An on/off switch: a track with a knob at the end that is on.
class APP_EXPORT Switch : public QAbstractButton {
public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(46, 26); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace cobaltine::ui
