// The brand look: colours, the application theme, and the brand controls (backdrop, glass card,
// gold button, emblem, welcome page frame, maker's footer, values).
#pragma once

#include "app_export.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace cobaltine::Ag {

// Colours as 0xAARRGGBB.
inline QColor color(quint32 argb) {
    return QColor::fromRgba(argb);
}
inline constexpr quint32 gold = 0xFFE2C27C, lightGold = 0xFFEED9A6, deepGold = 0xFFC9A55E;
inline constexpr quint32 deepNavy = 0xFF011F36, navy = 0xFF01365C, surfaceDim = 0xFF012B4A;
inline constexpr quint32 surfaceContainer = 0xFF013F6A, surfaceBright = 0xFF024B7C;
inline constexpr quint32 nearWhite = 0xFFF6F9FC, greyBlue = 0xFFB4C7DA;
inline constexpr quint32 outline = 0x33FFFFFF, outlineVariant = 0x1FFFFFFF;

// Applies the theme to the application: palette, font and style sheet. Text is scaled 1.25 on a TV.
APP_EXPORT void theme(bool isTv);
// The style sheet alone (for tests and tools).
APP_EXPORT QString styleSheet(bool isTv);

// Paints the backdrop (diagonal gradient and two soft glows) into a rectangle.
APP_EXPORT void paintBackdrop(QPainter& painter, const QRect& rect);

// A Gaussian-like blur (three box passes) of an image, radius in pixels.
APP_EXPORT QImage blurred(const QImage& image, int radius);

// A widget that paints the backdrop behind its child, which fills it.
class APP_EXPORT AgBackdrop : public QWidget {
    Q_OBJECT
public:
    explicit AgBackdrop(QWidget* child = nullptr, QWidget* parent = nullptr);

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
class APP_EXPORT AgValues : public QWidget {
    Q_OBJECT
public:
    explicit AgValues(QWidget* parent = nullptr);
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

// The frame of the connect and sign-in screens: an optional top bar, then a scrolling body with
// the child in a glass card (at most 480 wide) and the footer below.
class APP_EXPORT AgWelcomePage : public QWidget {
    Q_OBJECT
public:
    AgWelcomePage(QWidget* child, QWidget* topBar = nullptr, QWidget* parent = nullptr);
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
