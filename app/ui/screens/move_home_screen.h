// The move-home guide: a read-only page telling, service by service, how to bring files home.
#pragma once

#include "app_export.h"
#include "navigator.h"

#include <QWidget>

namespace cobaltine {

class APP_EXPORT MoveHomeScreen : public QWidget {
    Q_OBJECT
public:
    static const QString title;
    static const QString introduction;

    explicit MoveHomeScreen(Navigator& navigator, QWidget* parent = nullptr);

private:
    Navigator& m_navigator;
};

} // namespace cobaltine
