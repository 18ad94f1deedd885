// The brand look: the colour table, the application's palette and style sheet, and the backdrop.
#pragma once

#include "app_export.h"

#include <QColor>
#include <QImage>
#include <QString>

class QPainter;

namespace cobaltine::Ag {

// The colour table, as 0xAARRGGBB. Every colour the program paints comes from here, some at a
// lower opacity (the two-argument color() and css()).
inline constexpr quint32 gold = 0xFFE2C27C, lightGold = 0xFFEED9A6, deepGold = 0xFFC9A55E;
inline constexpr quint32 paleGold = 0xFFF3E6C4;
inline constexpr quint32 deepNavy = 0xFF011F36, navy = 0xFF01365C, surfaceDim = 0xFF012B4A;
inline constexpr quint32 surfaceContainer = 0xFF013F6A, surfaceBright = 0xFF024B7C;
inline constexpr quint32 nearWhite = 0xFFF6F9FC, greyBlue = 0xFFB4C7DA, paleBlue = 0xFFD6E2EE;
inline constexpr quint32 outline = 0x33FFFFFF, outlineVariant = 0x1FFFFFFF;
inline constexpr quint32 errorRed = 0xFFFFB4AB;
// The backdrop's blue glow.
inline constexpr quint32 glowBlue = 0xFF2F6C98;
// The viewer's black stage, its text page and the player's muted grey.
inline constexpr quint32 black = 0xFF000000, white = 0xFFFFFFFF, ink = 0xFF1A1A1A;
inline constexpr quint32 inkSelection = 0xFFB3D4FC, mutedGrey = 0xFFBDBDBD;

inline QColor color(quint32 argb) {
    return QColor::fromRgba(argb);
}
// A table colour at an opacity of 0 to 255.
inline QColor color(quint32 argb, int alpha) {
    QColor c = color(argb);
    c.setAlpha(alpha);
    return c;
}
// A table colour as a style sheet value.
APP_EXPORT QString css(quint32 argb);
APP_EXPORT QString css(quint32 argb, int alpha);

// Applies the theme to the application: palette, font and style sheet. Text is scaled 1.25 on a TV.
APP_EXPORT void theme(bool isTv);
// The style sheet alone (for tests and tools).
APP_EXPORT QString styleSheet(bool isTv);

// Paints the backdrop (diagonal gradient and two soft glows) into a rectangle.
APP_EXPORT void paintBackdrop(QPainter& painter, const QRect& rect);

// A Gaussian-like blur (three box passes) of an image, radius in pixels.
APP_EXPORT QImage blurred(const QImage& image, int radius);

} // namespace cobaltine::Ag
