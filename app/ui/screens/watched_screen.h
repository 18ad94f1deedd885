// The watched folders screen: PC folders copied one way into the cloud, the other services' sync
// folders found on this PC, any other folder, and the file manager's "Send to" entry.
#pragma once

#include "app_export.h"
#include "navigator.h"
#include "transfer/desktop/provider_folders.h"
#include "transfer/desktop/send_to.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace cobaltine {

class AppState;

// What the screen asks of the desktop; tests replace the dialogs and the places looked at.
struct WatchedPlatform {
    std::shared_ptr<SendTo> sendTo;
    std::function<QList<ProviderFolder>()> findProviders;
    // The folder dialog confirming with "Back up this folder"; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* parent)> chooseFolder;
    // A question with "Cancel" and a confirming button; true only for the confirming one.
    std::function<QCoro::Task<bool>(QWidget* parent, QString title, QString text, QString confirm)> confirm;
    QString hostName;

    static WatchedPlatform system();
};

class APP_EXPORT WatchedScreen : public QWidget {
    Q_OBJECT
public:
    static const QString title;
    static const QString intro;
    static const QString sendToFailed;

    WatchedScreen(AppState& state, Navigator& navigator, WatchedPlatform platform = WatchedPlatform::system(),
                  QWidget* parent = nullptr);

    // Found on this PC and not watched yet (paths compared without regard to case).
    QList<ProviderFolder> offered() const;
    bool sendToOn() const;

    QCoro::Task<void> _add(QString path, QString label);
    QCoro::Task<void> _addOther();
    QCoro::Task<void> _toggleSendTo(bool on);

private:
    void redraw();

    AppState& m_state;
    Navigator& m_navigator;
    WatchedPlatform m_platform;
    std::optional<QList<ProviderFolder>> m_found;
    bool m_sendTo = false;
    QVBoxLayout* m_rows;
    QWidget* m_foundSection;
    QVBoxLayout* m_foundRows;
    QAbstractButton* m_switch;
};

} // namespace cobaltine
