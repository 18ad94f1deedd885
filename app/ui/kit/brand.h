// The brand controls: backdrop, glass card, gold button, emblem, the maker's values, footer and
// mark, and the welcome page frame. Each paints itself from the theme's colour table.
#pragma once

#include "app_export.h"

#include <QAbstractButton>
#include <QImage>
#include <QPixmap>
#include <QScrollArea>
#include <QWidget>
#include <functional>

namespace cobaltine::Ag {

// A widget that paints the backdrop behind its child, which fills it.
class APP_EXPORT Backdrop : public QWidget {
    Q_OBJECT
public:
    explicit Backdrop(QWidget* child = nullptr, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A frosted panel: what lies behind it (the backdrop) blurred, a white gradient fill, a border
// and a shadow; the child sits inside with 28 of space.
class APP_EXPORT GlassCard : public QWidget {
    Q_OBJECT
public:
    explicit GlassCard(QWidget* child, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_behind;
    QSize m_behindFor;
    QPoint m_behindAt;
};

// The main action button of the welcome pages. Without an action it is disabled: drawn at 60 %
// opacity without its glow, and clicks do nothing.
class APP_EXPORT GoldButton : public QAbstractButton {
    Q_OBJECT
public:
    GoldButton(const QString& label, std::function<void()> action, const QIcon& icon = {},
               QWidget* parent = nullptr);
    void setAction(std::function<void()> action);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_action;
};

// The product mark in a rounded square with a gold border and glow.
class APP_EXPORT CobaltineEmblem : public QWidget {
    Q_OBJECT
public:
    explicit CobaltineEmblem(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_size;
};

// The maker's nine values as pills in a wrapping row.
class APP_EXPORT Values : public QWidget {
    Q_OBJECT
public:
    explicit Values(QWidget* parent = nullptr);
};

// "By Ambergrove" and the maker's logo; the whole footer is one button opening the about box.
class APP_EXPORT AmbergroveFooter : public QAbstractButton {
    Q_OBJECT
public:
    explicit AmbergroveFooter(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // 72 when the window is at least 720 wide, 60 otherwise.
    int logoHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QPixmap m_logo;
};

// The maker's mark, 64 high, as a button opening the about box (the browse screen's rail).
class APP_EXPORT MakerMark : public QAbstractButton {
    Q_OBJECT
public:
    explicit MakerMark(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_mark;
};

// The frame of the connect and sign-in screens: an optional top bar, then a scrolling body with
// the child in a glass card (at most 480 wide) and the footer below.
class APP_EXPORT WelcomePage : public QWidget {
    Q_OBJECT
public:
    WelcomePage(QWidget* child, QWidget* topBar = nullptr, QWidget* parent = nullptr);
    GlassCard* card() const { return m_card; }
    QScrollArea* scrollArea() const { return m_scroll; }
    AmbergroveFooter* footer() const { return m_footer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollArea* m_scroll;
    QWidget* m_content;
    GlassCard* m_card;
    AmbergroveFooter* m_footer;
};

} // namespace cobaltine::Ag
