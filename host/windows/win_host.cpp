/*
 * Implements the Windows host helpers on plain Win32 calls and keeps no state between them, so
 * each call reads the system afresh. CommandLineToArgvW splits the command line and toUtf8
 * converts each argument. The title-bar theme is read from the current user's AppsUseLightTheme
 * and written through a replaceable DwmSetWindowAttribute pointer. The smallest window size is 420
 * x 480 scaled by the dpi of the nearest monitor, and raiseMinTrackSize applies it to a
 * WM_GETMINMAXINFO request.
 */
#include "win_host.h"

#include <dwmapi.h>
#include <shellapi.h>
#include <shellscalingapi.h>

#include <cstdio>
#include <io.h>

namespace cobaltine::win {

namespace {

void reopenOnConsole() {
    FILE* stream = nullptr;
    freopen_s(&stream, "CONOUT$", "w", stdout);
    // If stderr cannot be reopened, its descriptor 2 is pointed at stdout's, so error output still
    // reaches the console.
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
}

} // namespace

void attachParentConsole() {
    // A new console is made only under a debugger, so an ordinary start without a parent console
    // prints nowhere.
    if (AttachConsole(ATTACH_PARENT_PROCESS) || (IsDebuggerPresent() && AllocConsole())) reopenOnConsole();
}

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    // The first call only measures and the second fills. Any invalid UTF-16 makes the measure
    // fail, and the result is empty.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string out(size_t(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), length,
                        nullptr, nullptr);
    return out;
}

std::vector<std::string> splitCommandLine(const wchar_t* commandLine) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
    if (!argv) return arguments;
    // Starts at 1 to drop the program name.
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

std::vector<std::string> commandLineArguments() {
    return splitCommandLine(GetCommandLineW());
}

std::optional<DWORD> appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, personalizeKey, lightThemeValue, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool applyTitleBarTheme(HWND window, SetWindowAttribute setAttribute) {
    const std::optional<DWORD> light = appsUseLightTheme();
    if (!light) return false;
    // Only 0 means dark; any other value counts as light.
    const BOOL dark = *light == 0 ? TRUE : FALSE;
    if (!setAttribute) setAttribute = &DwmSetWindowAttribute;
    return SUCCEEDED(setAttribute(window, darkModeAttribute, &dark, sizeof dark));
}

bool isThemeChange(UINT message) {
    return message == WM_DWMCOLORIZATIONCOLORCHANGED || message == WM_SETTINGCHANGE;
}

SIZE minTrackSize(UINT dpi) {
    // Truncated, as the system scales a window's size.
    return SIZE{LONG(420 * dpi / USER_DEFAULT_SCREEN_DPI), LONG(480 * dpi / USER_DEFAULT_SCREEN_DPI)};
}

UINT monitorDpi(HWND window) {
    // Without a monitor or its dpi, 96 is returned, so the minimum stays 420 x 480. Only the
    // horizontal dpi is used.
    UINT dpiX = USER_DEFAULT_SCREEN_DPI;
    UINT dpiY = USER_DEFAULT_SCREEN_DPI;
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
    if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return USER_DEFAULT_SCREEN_DPI;
    return dpiX;
}

void raiseMinTrackSize(HWND window, MINMAXINFO* info) {
    const SIZE least = minTrackSize(monitorDpi(window));
    if (info->ptMinTrackSize.x < least.cx) info->ptMinTrackSize.x = least.cx;
    if (info->ptMinTrackSize.y < least.cy) info->ptMinTrackSize.y = least.cy;
}

} // namespace cobaltine::win
