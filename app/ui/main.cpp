#include "main.h"

#include "detached.h"
#include "kit/busy_indicator.h"
#include "kit/theme.h"
#include "screens/browse.h"
#include "screens/connect_screen.h"
#include "screens/downloads.h"
#include "screens/sign_in.h"
#include "tray.h"
#include "wake.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>

namespace cobaltine {

namespace {

QWidget* waitingPage() {
    QWidget* page = ui::busyIndicator(QStringLiteral("waitingProgress"));
    page->setObjectName(QStringLiteral("waitingPage"));
    return page;
}

} // namespace

// A pushed page and its caller waiting for it to leave the stack. It lives in push's frame and is
// listed in the window until the wait ends.
struct CloudApp::Opened {
    CloudApp& app;
    QPointer<QWidget> page;
    Wake closed;
    QVariant result;

    Opened(CloudApp& window, QWidget* shown) : app(window), page(shown) { app.m_opened.append(this); }
    ~Opened() { app.m_opened.removeOne(this); }
};

CloudApp::CloudApp(QStringList arguments, AppEnvironment environment, QWidget* parent)
    : QWidget(parent), m_arguments(std::move(arguments)) {
    setWindowTitle(QStringLiteral("Cobaltine"));
    setObjectName(QStringLiteral("cloudApp"));
    setGeometry(10, 10, 1280, 800);
    setMinimumSize(420, 480);
    Ag::theme(false);
    m_basePointSize = QApplication::font().pointSizeF();
    qApp->installEventFilter(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_banner = new Banner(this);
    layout->addWidget(m_banner);
    m_stack = new QStackedLayout;
    m_stack->setStackingMode(QStackedLayout::StackOne);
    layout->addLayout(m_stack, 1);

    m_state = std::make_unique<AppState>(std::move(environment));
    m_snackBar = new SnackBar(*m_state->environment().time, this);
    m_tray = new Tray(*m_state, this, QSystemTrayIcon::isSystemTrayAvailable(), this);
    // A failure stays on screen until the user has seen it.
    setFailureReporter([this](const QString& message) { showSnackBar(message, std::nullopt, std::nullopt); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive && m_state->ready()) runDetached(m_state->takeShared());
        });
    }
    m_state->downloads().setFolderChooser(systemFolderChooser(this));
    connect(m_state.get(), &AppState::changed, this, &CloudApp::rebuild);
    rebuild();
    m_state->addLaunchPaths(m_arguments);
    runDetached(m_state->start());
}

CloudApp::~CloudApp() {
    setFailureReporter({});
    // It watches the state's services.
    delete m_tray;
    m_tray = nullptr;
    // Pages hold the state; they go first.
    while (m_stack->count() > 0)
        delete m_stack->widget(0);
    // Callers still waiting for a page resume now, without a result: no event loop may run for them
    // again. Their screens are gone, so they end without touching anything.
    while (!m_opened.isEmpty())
        m_opened.takeFirst()->closed.cancel();
}

void CloudApp::applyTextScale() {
    // The device's text-size setting is replaced by a fixed factor.
    QFont font = QApplication::font();
    const qreal wanted = m_basePointSize * (m_state->isTv() ? 1.25 : 1.0);
    if (m_basePointSize > 0 && font.pointSizeF() != wanted) {
        font.setPointSizeF(wanted);
        QApplication::setFont(font);
        Ag::theme(m_state->isTv());
        font.setPointSizeF(wanted);
        QApplication::setFont(font);
    }
}

void CloudApp::rebuild() {
    applyTextScale();
    const RootKind kind = chooseRoot(*m_state);
    if (m_hasRoot && kind == m_rootKind) return;
    QWidget* page = makeRootPage(kind);
    QWidget* old = m_rootPage;
    m_stack->insertWidget(0, page);
    if (old) {
        m_stack->removeWidget(old);
        // Hidden at once: until it is deleted it must not take the focus back.
        old->hide();
        old->deleteLater();
    }
    if (m_stack->count() == 1) m_stack->setCurrentWidget(page);
    m_snackBar->raise();
    m_rootPage = page;
    m_rootKind = kind;
    m_hasRoot = true;
}

QWidget* CloudApp::makeRootPage(RootKind kind) {
    switch (kind) {
    case RootKind::Waiting:
        return waitingPage();
    case RootKind::Connect:
        return new ConnectScreen(*m_state, m_state->initialKey());
    case RootKind::SignIn:
        return new SignInScreen(*m_state);
    case RootKind::Browse:
        return new BrowseScreen(*m_state, *this);
    }
    return waitingPage();
}

QCoro::Task<QVariant> CloudApp::push(QWidget* page) {
    Opened opened(*this, page);
    // A page deleted by other hands ends its wait too, without a result.
    connect(page, &QObject::destroyed, &opened.closed, &Wake::wake);
    m_stack->addWidget(page);
    m_stack->setCurrentWidget(page);
    m_snackBar->raise();
    co_await opened.closed;
    co_return opened.result;
}

void CloudApp::pop(QVariant result) {
    if (m_stack->count() <= 1) return;
    QWidget* top = m_stack->widget(m_stack->count() - 1);
    m_stack->removeWidget(top);
    m_stack->setCurrentIndex(m_stack->count() - 1);
    for (Opened* opened : std::as_const(m_opened)) {
        if (opened->page != top) continue;
        opened->result = result;
        opened->closed.wake();
    }
    emit pageClosed(top, result);
    top->deleteLater();
}

void CloudApp::showSnackBar(const QString& text, std::optional<MessageAction> action,
                            std::optional<milliseconds> duration) {
    m_snackBar->enqueue(text, std::move(action), duration);
}

void CloudApp::showBanner(const QString& text, QList<MessageAction> actions, std::optional<ui::Icon> icon) {
    m_banner->setMessage(text, std::move(actions), icon);
}

void CloudApp::removeBanner() {
    m_banner->remove();
}

void CloudApp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Ag::paintBackdrop(painter, rect());
}

void CloudApp::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (m_snackBar) m_snackBar->place();
}

void CloudApp::closeEvent(QCloseEvent* event) {
    if (!m_tray || !m_tray->keepRunning()) {
        // As before the setting: the window's close ends the program.
        QGuiApplication::setQuitOnLastWindowClosed(true);
        return QWidget::closeEvent(event);
    }
    event->ignore();
    hide();
    // Hidden, the window is no longer the last one that ends the program when it closes: "Quit"
    // in the tray does.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

bool CloudApp::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != this || key->modifiers() & ~Qt::KeypadModifier) return false;
    // Enter, keypad Enter and the remote's Select activate the focused button.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Select) {
        if (auto* button = qobject_cast<QAbstractButton*>(focus); button && button->isEnabled()) {
            button->animateClick();
            return true;
        }
        return false;
    }
    // Arrow keys move the focus in their direction, except inside text fields and views that use them.
    const bool textField = qobject_cast<QLineEdit*>(focus) || qobject_cast<QAbstractScrollArea*>(focus) ||
                           qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QComboBox*>(focus) ||
                           qobject_cast<QAbstractSlider*>(focus);
    if (textField) return false;
    switch (key->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        focusNextPrevChild(false);
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
        focusNextPrevChild(true);
        return true;
    default:
        return false;
    }
}

int main(const QStringList& arguments) {
    QApplication::setApplicationName(QStringLiteral("Cobaltine"));
    QApplication::setApplicationVersion(QStringLiteral("1.1.1"));
    CloudApp window(arguments);
    // The root page is built before the window is first shown, so its first frame is a whole one.
    window.winId();
    if (!window.windowHandle() || !window.windowHandle()->handle()) return 1;
    window.show();
    const int code = QApplication::exec();
    // Work still waiting on the network ends before the window goes. Each end is a few queued
    // steps (the failure, then the resumption of what awaited it); a few turns of the loop take them.
    window.state().close();
    for (int turn = 0; turn < 8; ++turn)
        QCoreApplication::processEvents();
    return code;
}

} // namespace cobaltine
