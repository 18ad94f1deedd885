// List rows of the settings-like pages: a row with a title and a subtitle (a button when it does
// something), a divider and a section heading. The on/off switch is in kit/widgets.h.
#pragma once

#include "app_export.h"
#include "kit/widgets.h"

#include <QAbstractButton>
#include <QCoroTask>
#include <QPointer>
#include <QPushButton>

class QFrame;
class QHBoxLayout;
class QLabel;
class QLayout;
class QScrollArea;
class QVBoxLayout;

namespace cobaltine::ui {

class APP_EXPORT ListRow : public QPushButton {
    Q_OBJECT
public:
    ListRow(const QString& objectName, const QString& title, const QString& subtitle, QWidget* parent);
    // Room before the texts (an icon, a busy indicator) and after them (buttons, a switch).
    QHBoxLayout* row() const { return m_layout; }
    void setSubtitle(const QString& subtitle);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QHBoxLayout* m_layout;
    QLabel* m_subtitle;
};

APP_EXPORT QFrame* divider(QWidget* parent);
APP_EXPORT QLabel* heading(const QString& text, QWidget* parent);
APP_EXPORT QLabel* wrappedText(const QString& text, TextStyle style, QWidget* parent);
// Takes every widget out of the layout and deletes it later (a click inside one may be running).
APP_EXPORT void clearLayout(QLayout* layout);

// The body of a page under its bar: a column that scrolls up and down, added to the page's layout
// with all the room left. The content widget carries `contentName`; with a `maxWidth`, the column
// is no wider than that, for pages of reading.
struct ScrollingColumn {
    QScrollArea* scroll;
    QWidget* content;
    QVBoxLayout* column;
};
APP_EXPORT ScrollingColumn scrollingColumn(QWidget* page, QLayout* pageLayout, const QString& contentName,
                                           int maxWidth = 0);

// A modal question over the parent's window; true when the user chose `confirm`.
APP_EXPORT QCoro::Task<bool> askToConfirm(QPointer<QWidget> parent, QString title, QString text,
                                          QString cancel, QString confirm);

} // namespace cobaltine::ui
