// The library's entry and CloudApp, the root window: it holds the page stack whose bottom page
// is the root screen chosen from the application state.
#pragma once

#include "app_export.h"
#include "app_state.h"

#include <QCoroTask>
#include <QPointer>
#include <QStackedLayout>
#include <QStringList>
#include <QWidget>

namespace cobaltine {

class APP_EXPORT CloudApp : public QWidget {
    Q_OBJECT
public:
    explicit CloudApp(QStringList arguments, AppEnvironment environment = AppEnvironment::platform(),
                      QWidget* parent = nullptr);
    ~CloudApp() override;

    AppState& state() { return *m_state; }
    RootKind rootKind() const { return m_rootKind; }
    QWidget* rootPage() const { return m_rootPage; }

    // Opens a page over the current one; the task completes with the page's result when it closes.
    QCoro::Task<QVariant> push(QWidget* page);
    // Closes the top page with a result.
    void pop(QVariant result = {});

signals:
    void pageClosed(QWidget* page, QVariant result);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    QWidget* makeRootPage(RootKind kind);
    void applyTextScale();

    QStringList m_arguments;
    std::unique_ptr<AppState> m_state;
    QStackedLayout* m_stack = nullptr;
    QPointer<QWidget> m_rootPage;
    RootKind m_rootKind = RootKind::Waiting;
    bool m_hasRoot = false;
    qreal m_basePointSize = 0;
};

// Creates the root window with the arguments and runs the application.
APP_EXPORT int main(const QStringList& arguments);

} // namespace cobaltine
