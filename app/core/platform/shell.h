// Showing a file in the system's file manager. Paths reach the platform as arguments, never
// through a shell.
#pragma once

#include <QString>
#include <functional>

namespace cobaltine {

// Opens the file's folder in the file manager with the file selected, without waiting. Windows:
// "explorer.exe /select,<path>". Linux: the desktop's FileManager1 service over D-Bus; where
// no file manager answers there, `fallback` runs (the UI opens the folder instead).
void showInFileManager(const QString& path, std::function<void()> fallback = {});

} // namespace cobaltine
