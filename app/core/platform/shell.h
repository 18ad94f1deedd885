// Showing a file in the system's file manager. Paths reach the platform as arguments, never
// through a shell.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

namespace cobaltine {

// Opens the file's folder in the file manager with the file selected, without waiting. Windows:
// "explorer.exe /select,<path>". Linux: the desktop's FileManager1 service over D-Bus; where
// no file manager answers there, `fallback` runs (the UI opens the folder instead).
void showInFileManager(const QString& path, std::function<void()> fallback = {});

#if defined(Q_OS_WIN)
// Opens a web address in the default browser: "rundll32 url.dll,FileProtocolHandler <address>",
// the address as one argument.
void openInBrowser(const QUrl& url);
#endif

} // namespace cobaltine
