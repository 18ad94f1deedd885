// The about box, and the frame shared by the program's dialogs.
#pragma once

#include "app_export.h"
#include "wake.h"

#include <QCoroTask>
#include <QDialog>

namespace cobaltine {

// A frameless dialog with the brand's rounded panel, modal while open; it closes on Escape and on
// a click outside.
class APP_EXPORT AgDialog : public QDialog {
    Q_OBJECT
public:
    AgDialog(QWidget* parent, quint32 background, quint32 border, qreal borderOpacity, int radius);
    ~AgDialog() override;

    // Opens the dialog without blocking; completes with its result when it closes.
    QCoro::Task<int> run();
    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    quint32 m_background;
    quint32 m_border;
    qreal m_borderOpacity;
    int m_radius;
    Wake m_closed;
    int m_result = QDialog::Rejected;
};

// Opens the about box over the given widget's window; completes when it closes.
APP_EXPORT QCoro::Task<void> showAgAbout(QWidget* over);

} // namespace cobaltine
