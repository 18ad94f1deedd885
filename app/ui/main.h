// The library's entry and CloudApp, the root window: it holds the page stack whose bottom page
// is the root screen chosen from the application state, and is the screens' Navigator.
#pragma once

// Screens reach the root window only through the Navigator they are given.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the root window: use its Navigator instead."
#endif

#include "app_export.h"
#include "app_state.h"
#include "navigator.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QStackedLayout;
class QCloseEvent;

namespace cobaltine {

class Tray;

class APP_EXPORT CloudApp : public QWidget, public Navigator {
    Q_OBJECT
public:
    explicit CloudApp(QStringList arguments, AppEnvironment environment = AppEnvironment::platform(),
                      QWidget* parent = nullptr);
    ~CloudApp() override;

    AppState& state() { return *m_state; }
    RootKind rootKind() const { return m_rootKind; }
    QWidget* rootPage() const { return m_rootPage; }

    QCoro::Task<QVariant> push(QWidget* page) override;
    void pop(QVariant result = {}) override;
    void showSnackBar(const QString& text, std::optional<MessageAction> action = std::nullopt,
                      std::optional<milliseconds> duration = snackBarTime) override;
    void showBanner(const QString& text, QList<MessageAction> actions,
                    std::optional<ui::Icon> icon = std::nullopt) override;
    void removeBanner() override;

    Banner& banner() { return *m_banner; }
    Tray& tray() { return *m_tray; }

signals:
    void pageClosed(QWidget* page, QVariant result);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // With the tray setting on, closing hides the window and the run goes on.
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* makeRootPage(RootKind kind);
    void applyTextScale();

    struct Opened;
    // The pages whose callers wait, in the order they were pushed.
    QList<Opened*> m_opened;

    QStringList m_arguments;
    std::unique_ptr<AppState> m_state;
    Tray* m_tray = nullptr;
    Banner* m_banner = nullptr;
    QStackedLayout* m_stack = nullptr;
    SnackBar* m_snackBar = nullptr;
    QPointer<QWidget> m_rootPage;
    RootKind m_rootKind = RootKind::Waiting;
    bool m_hasRoot = false;
    qreal m_basePointSize = 0;
};

// Creates the root window with the arguments and runs the application: 0 after a normal close, 1
// when the window cannot be created.
APP_EXPORT int main(const QStringList& arguments);

} // namespace cobaltine
