// The busy indicator every screen shows while it waits: one indeterminate bar, centred.
#pragma once

#include "app_export.h"

#include <QString>

class QWidget;

namespace cobaltine::ui {

// An indeterminate progress bar named barName, accessible as "Loading", centred in a holder
// that takes the room it is given.
APP_EXPORT QWidget* busyIndicator(const QString& barName, int width = 160, QWidget* parent = nullptr);

} // namespace cobaltine::ui
