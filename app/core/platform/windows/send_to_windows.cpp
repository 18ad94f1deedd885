// The SendTo shortcut on Windows, made by PowerShell's shell COM object.
#include "transfer/desktop/send_to.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace cobaltine {

namespace {

// Manages a shortcut in the user's SendTo folder; its path comes from sendToShortcutPath over the
// environment and is empty when none can be formed.
class WindowsSendTo : public SendTo {
public:
    bool has() const override {
        const QString path = sendToShortcutPath(QProcessEnvironment::systemEnvironment());
        return !path.isEmpty() && QFileInfo::exists(path);
    }

    QCoro::Task<bool> add() override {
        const QString path = sendToShortcutPath(QProcessEnvironment::systemEnvironment());
        // Without APPDATA there is no SendTo folder to put it in.
        if (path.isEmpty()) co_return false;
        // canonicalFilePath resolves links, so the shortcut names the real executable.
        const QString executable =
            QDir::toNativeSeparators(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        // The PowerShell script and its arguments are built by sendToScript and sendToArguments
        // from the shortcut path and executable.
        const QStringList arguments = sendToArguments(sendToScript(path, executable));
        QProcess process;
        const bool started = co_await qCoro(process).start(QStringLiteral("powershell.exe"), arguments);
        if (!started) co_return false;
        const bool finished = co_await qCoro(process).waitForFinished(std::chrono::seconds(60));
        // Success needs a normal exit with code 0 within 60 seconds; even then the answer is
        // whether the shortcut file now exists.
        if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            co_return false;
        co_return has();
    }

    QCoro::Task<void> remove() override {
        const QString path = sendToShortcutPath(QProcessEnvironment::systemEnvironment());
        // The removal's result is not checked; has() tells whether the shortcut went.
        if (!path.isEmpty() && QFileInfo::exists(path)) QFile::remove(path);
        co_return;
    }

    QString switchTitle() const override { return QStringLiteral("\"Send to → Cobaltine\" in Explorer"); }
};

} // namespace

std::shared_ptr<SendTo> SendTo::platform() {
    return std::make_shared<WindowsSendTo>();
}

} // namespace cobaltine
