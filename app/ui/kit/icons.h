// The program's line icons, drawn in one colour at any size.
#pragma once

#include "app_export.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace cobaltine::ui {

// The kinds of item first, then the controls'.
enum class Icon {
    Folder,
    Image,
    Movie,
    MusicNote,
    File,
    People,
    List,
    Grid,
    Refresh,
    Back,
    ChevronLeft,
    ChevronRight,
    Download,
    NewFolder,
    Check,
    // A memory card: plugged-in drives.
    MemoryCard,
    CloudUpload,
    Menu,
    CheckCircle,
    ErrorSign,
    Clock,
    FolderOpen,
    Info,
    // An open book: guides.
    Book,
    // A cross: stop or take away.
    Close,
    Key,
    ArrowForward,
    Person,
    Lock,
    Pin,
    Swap,
    Login,
    // Three sliders: the settings.
    Tune,
    Play,
    Pause,
    Replay10,
    Forward30,
    // The music symbol that stands in for a picture while music plays.
    MusicNoteFilled,
};

// The icon drawn in one colour on a transparent square of the given side.
APP_EXPORT QPixmap iconPixmap(Icon icon, int side, const QColor& colour, qreal devicePixelRatio = 1.0);
// The icon at one size, grey-blue unless told.
APP_EXPORT QIcon icon(Icon icon, const QColor& colour = {}, int side = 48);
// The icon for buttons at the usual sizes: `colour` normally, `checked` when the button is checked.
APP_EXPORT QIcon glyph(Icon icon, const QColor& colour, const QColor& checked = {});

} // namespace cobaltine::ui
