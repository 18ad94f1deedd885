/*
 * Shows a file selected in the desktop's file manager, with one of three bodies chosen at compile
 * time: explorer.exe on Windows, the FileManager1 D-Bus service where D-Bus is built in, and
 * otherwise only the caller's fallback. Paths go as process arguments or D-Bus values, and no body
 * waits for the file manager.
 */
#include "platform/shell.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#ifdef COBALTINE_HAS_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace cobaltine {

#if defined(Q_OS_WIN)

void showInFileManager(const QString& path, std::function<void()>) {
    // One argument, "/select," and the path with no space between; explorer.exe has no console.
    QProcess::startDetached(QStringLiteral("explorer.exe"),
                            {QStringLiteral("/select,") + QDir::toNativeSeparators(path)});
}

void openInBrowser(const QUrl& url) {
    // The address goes fully percent-encoded, as one argument after the handler name.
    QProcess::startDetached(QStringLiteral("rundll32"), {QStringLiteral("url.dll,FileProtocolHandler"),
                                                         url.toString(QUrl::FullyEncoded)});
}

#elif defined(COBALTINE_HAS_DBUS)

void showInFileManager(const QString& path, std::function<void()> fallback) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus there is no service to ask, so the fallback runs at once.
    if (!bus.isConnected()) {
        if (fallback) fallback();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // ShowItems takes a list of file URIs and a startup id, left empty here.
    call << QStringList{uri} << QString();
    // Asynchronous: a file manager that is slow to start must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10'000));
    // The watcher is the connection's context, so the lambda goes with it; the fallback runs when
    // the call fails or gets no reply within the 10-second timeout.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [fallback = std::move(fallback)](QDBusPendingCallWatcher* done) {
                         if (done->isError() && fallback) fallback();
                         done->deleteLater();
                     });
}

#else

void showInFileManager(const QString&, std::function<void()> fallback) {
    if (fallback) fallback();
}

#endif

} // namespace cobaltine
