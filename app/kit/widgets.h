// Small building blocks shared by the screens: styled texts, labelled fields, error lines and the
// program's line icons.
#pragma once

#include "app_export.h"

#include <QIcon>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace cobaltine::ui {

enum class TextStyle { Title, Headline, Body, Small, Spaced, Mono, Code };

APP_EXPORT QLabel* text(const QString& content, TextStyle style, Qt::Alignment align = Qt::AlignLeft);

// A field with its label above, a leading icon and an explanatory line below (when given).
APP_EXPORT QWidget* field(const QString& label, QLineEdit* edit, const QString& iconName,
                          const QString& helper = {});

// A text button whose label wraps onto more lines when the window is narrow.
APP_EXPORT QPushButton* wrappingButton(const QString& label);

// A hidden line in the theme's error colour; setError shows it with a text or hides it.
APP_EXPORT QLabel* errorLine();
APP_EXPORT void setError(QLabel* line, const QString& message);

// Icons drawn by the program: "key", "arrow-forward", "person", "lock", "pin", "swap", "login",
// "play", "pause", "replay-10", "forward-30", "music-note".
APP_EXPORT QIcon icon(const QString& name, quint32 argb = 0xFFB4C7DA, int side = 48);

inline constexpr quint32 errorColor = 0xFFFFB4AB;

} // namespace cobaltine::ui
