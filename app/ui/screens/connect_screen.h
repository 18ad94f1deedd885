// The first screen when no cloud is known: a Cloud key or an address is resolved into a trusted
// cloud.
#pragma once

#include "app_export.h"
#include "app_state.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;

namespace cobaltine {

namespace Ag {
class GoldButton;
}

class APP_EXPORT ConnectScreen : public QWidget {
    Q_OBJECT
public:
    ConnectScreen(AppState& state, std::optional<QString> initialKey, QWidget* parent = nullptr);

    bool busy() const { return m_busy; }
    // The message of the last failed attempt, empty when there is none.
    QString error() const;

    QCoro::Task<void> _connect();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void redraw();

    AppState& m_state;
    std::optional<QString> m_initialKey;
    bool m_autoStarted = false;
    bool m_busy = false;
    QLineEdit* m_field;
    Ag::GoldButton* m_button;
    QLabel* m_error;
};

} // namespace cobaltine
