// The Cobaltine executable: hands every argument after the program name, as the system gave it,
// to the library's entry. On Windows it also reaches the parent's console and keeps the title
// bar in step with the system's light or dark app mode.
#include "main.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#ifdef Q_OS_WIN
#include "windows/win_host.h"

#include <QAbstractNativeEventFilter>
#include <QWidget>
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
// Qt owns the window procedure; this sees the messages first and lets Qt handle them afterwards.
class WindowsHostFilter : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG") return false;
        const auto* msg = static_cast<const MSG*>(message);
        if (!msg->hwnd || GetAncestor(msg->hwnd, GA_ROOT) != msg->hwnd) return false;
        // Shown: the first time the title bar can take the theme before anyone sees it.
        if (cobaltine::win::isThemeChange(msg->message) || (msg->message == WM_SHOWWINDOW && msg->wParam))
            cobaltine::win::applyTitleBarTheme(msg->hwnd);
        if (msg->message == WM_GETMINMAXINFO) {
            const QWidget* widget = QWidget::find(reinterpret_cast<WId>(msg->hwnd));
            if (widget && widget->objectName() == QLatin1String("cloudApp"))
                cobaltine::win::raiseMinTrackSize(msg->hwnd, reinterpret_cast<MINMAXINFO*>(msg->lParam));
        }
        return false;
    }
};
#endif

// Taken before QApplication, which removes the arguments it recognises as its own.
QStringList launchArguments(int argc, char* argv[]) {
    QStringList arguments;
#ifdef Q_OS_WIN
    // The UTF-16 command line: argv is in the ANSI code page and loses characters outside it.
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    for (const std::string& argument : cobaltine::win::commandLineArguments())
        arguments << QString::fromStdString(argument);
#else
    for (int i = 1; i < argc; ++i)
        arguments << QFile::decodeName(argv[i]);
#endif
    return arguments;
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef Q_OS_WIN
    cobaltine::win::attachParentConsole();
#endif
    const QStringList arguments = launchArguments(argc, argv);
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("cobaltine"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/brand/cobaltine-mark.png")));
#ifdef Q_OS_WIN
    WindowsHostFilter filter;
    app.installNativeEventFilter(&filter);
#endif
    return cobaltine::main(arguments);
}
