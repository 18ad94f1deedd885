// The Windows-only pieces of the host, in plain Win32: the console, the command line, the title
// bar's theme and the window's smallest size.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cobaltine::win {

// Uses the parent's console when there is one, else a new console under a debugger, so that
// what the program prints reaches a terminal.
void attachParentConsole();

// UTF-16 to UTF-8; an argument that does not convert (a lone surrogate) becomes empty.
std::string toUtf8(std::wstring_view text);
// Every argument after the program name, split by the system's command-line rules.
std::vector<std::string> splitCommandLine(const wchar_t* commandLine);
// The process's own command line, split.
std::vector<std::string> commandLineArguments();

inline constexpr const wchar_t* personalizeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr const wchar_t* lightThemeValue = L"AppsUseLightTheme";
// The desktop window manager's immersive dark mode attribute.
inline constexpr DWORD darkModeAttribute = 20;

// The current user's AppsUseLightTheme; none when it is missing or not a 32-bit value.
std::optional<DWORD> appsUseLightTheme();

// The signature of DwmSetWindowAttribute, replaceable in tests.
using SetWindowAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
// Sets the title bar dark exactly when the user's app mode is dark; changes nothing when the
// setting cannot be read. True when the attribute was set.
bool applyTitleBarTheme(HWND window, SetWindowAttribute setAttribute = nullptr);
// Messages after which the theme is applied again.
bool isThemeChange(UINT message);

// The smallest window size, 420 x 480 logical pixels, at this dpi (96 is 100 %).
SIZE minTrackSize(UINT dpi);
// The dpi of the monitor nearest the window.
UINT monitorDpi(HWND window);
// Raises the message's smallest track size to the window monitor's minimum; never lowers it.
void raiseMinTrackSize(HWND window, MINMAXINFO* info);

} // namespace cobaltine::win
