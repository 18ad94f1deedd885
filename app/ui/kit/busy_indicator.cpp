/*
 * Builds the shared busy indicator: a holder widget whose vertical layout centres one progress bar
 * of fixed width.
 */
#include "kit/busy_indicator.h"

#include <QProgressBar>
#include <QVBoxLayout>

namespace cobaltine::ui {

QWidget* busyIndicator(const QString& barName, int width, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QVBoxLayout(holder);
    auto* bar = new QProgressBar(holder);
    bar->setObjectName(barName);
    bar->setAccessibleName(QStringLiteral("Loading"));
    // A range of 0 to 0 makes Qt draw a running busy animation instead of a fill level.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(width);
    layout->addWidget(bar, 0, Qt::AlignCenter);
    return holder;
}

} // namespace cobaltine::ui
