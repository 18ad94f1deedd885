// "Free up space": what can leave the device because it is safely in the cloud, in groups the
// user chooses, and the recently freed items that can be put back.
#pragma once

#include "app_export.h"
#include "navigator.h"
#include "transfer/backup/free_up.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace cobaltine {

class AppState;

class APP_EXPORT FreeUpScreen : public QWidget {
    Q_OBJECT
public:
    static const QString title;
    static constexpr int recentShown = 200;
    // Asks with "Keep them" and "Remove from device"; true only for the second. Tests replace it.
    using Confirm = std::function<QCoro::Task<bool>(QWidget* parent, QString title, QString text)>;
    static Confirm systemConfirm();

    FreeUpScreen(AppState& state, Navigator& navigator, Confirm confirm = systemConfirm(),
                 QWidget* parent = nullptr);

    const QList<FreeGroup>& groups() const { return m_groups; }
    const QSet<QString>& selected() const { return m_selected; }
    bool busy() const { return m_busy; }

    // Ledger and settings again; the selection is cleared.
    QCoro::Task<void> load();
    void _toggle(const QString& group);
    QCoro::Task<void> _keep(qint64 days);
    QCoro::Task<void> _remove();
    QCoro::Task<void> _putBack(QString uri, QString name);

signals:
    // An action of the screen ended and the screen was loaded again.
    void settled();

private:
    void redraw();
    qint64 nowMs() const;

    AppState& m_state;
    Navigator& m_navigator;
    Confirm m_confirm;
    LedgerPtr m_ledger;
    std::optional<BackupSettings> m_settings;
    QList<FreeGroup> m_groups;
    QSet<QString> m_selected;
    bool m_busy = false;
    QVBoxLayout* m_rows;
};

} // namespace cobaltine
