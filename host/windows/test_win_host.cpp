// Runs the Win32 pieces of the host through the real system calls (on Windows or under Wine):
// the registry read and the title-bar attribute, the command-line split, the smallest window
// size, the executable's resources compiled into this program, and the Run key's value for
// starting at login. Exit code 0 when all pass.
#include "run_key.h"
#include "win_host.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every failed check() adds one. main returns 1 when this is not zero.
int failures = 0;

// Prints one "ok" or "FAIL" line per check. The detail follows a colon only when one is given.
void check(bool ok, const char* what, const std::string& detail = {}) {
    std::printf("%s - %s%s%s\n", ok ? "ok" : "FAIL", what, detail.empty() ? "" : ": ", detail.c_str());
    if (!ok) ++failures;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const std::string& item : items)
        out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
    return out + "]";
}

// What the title-bar call received.
struct AttributeCall {
    int count = 0;
    HWND window = nullptr;
    DWORD attribute = 0;
    DWORD size = 0;
    // Starts at -1, which is neither TRUE nor FALSE, so a case that expects a value cannot pass
    // unless the call wrote one.
    BOOL value = -1;
} recorded;

// Replaces DwmSetWindowAttribute. It records the last call and returns S_OK, so the test sees
// exactly what applyTitleBarTheme passes and the window's real title bar is left as it is.
HRESULT WINAPI recordAttribute(HWND window, DWORD attribute, LPCVOID data, DWORD size) {
    ++recorded.count;
    recorded.window = window;
    recorded.attribute = attribute;
    recorded.size = size;
    // The value is copied only when the size matches a BOOL; otherwise it stays -1.
    if (size == sizeof(BOOL)) std::memcpy(&recorded.value, data, sizeof(BOOL));
    return S_OK;
}

LRESULT CALLBACK plainProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    return DefWindowProcW(window, message, w, l);
}

// The window is never shown, since WS_VISIBLE is not set. It only has to exist for the title-bar,
// monitor and WM_GETMINMAXINFO calls.
HWND makeWindow() {
    WNDCLASSW type{};
    type.lpfnWndProc = plainProcedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"CobaltineHostTest";
    RegisterClassW(&type);
    return CreateWindowExW(0, type.lpszClassName, L"Cobaltine", WS_OVERLAPPEDWINDOW, 10, 10, 1280, 800,
                           nullptr, nullptr, type.hInstance, nullptr);
}

void titleBarTheme(HWND window) {
    using cobaltine::win::lightThemeValue;
    using cobaltine::win::personalizeKey;
    // present says whether the registry value is written, light is the DWORD written, calls says
    // whether the setter should run, and dark is the BOOL it should receive.
    struct Case {
        const char* name;
        bool present;
        DWORD light;
        bool calls;
        BOOL dark;
    };
    const Case cases[] = {
        {"dark app mode (0) sets the dark title bar", true, 0, true, TRUE},
        {"light app mode (1) sets the light title bar", true, 1, true, FALSE},
        {"a missing value changes nothing", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        // Deleting first makes each case start from a missing value, so an earlier case's value
        // cannot carry over.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, personalizeKey, lightThemeValue);
        if (c.present)
            RegSetKeyValueW(HKEY_CURRENT_USER, personalizeKey, lightThemeValue, REG_DWORD, &c.light,
                            sizeof c.light);
        recorded = {};
        const bool applied = cobaltine::win::applyTitleBarTheme(window, &recordAttribute);
        bool ok = applied == c.calls && recorded.count == (c.calls ? 1 : 0);
        if (c.calls)
            ok = ok && recorded.window == window && recorded.attribute == 20 && recorded.size == 4 &&
                 recorded.value == c.dark;
        check(ok, c.name,
              "calls " + std::to_string(recorded.count) + ", attribute " +
                  std::to_string(recorded.attribute) + ", size " + std::to_string(recorded.size) +
                  ", value " + std::to_string(recorded.value));
    }
    // A value of another type is a failed read too.
    const wchar_t text[] = L"0";
    // A REG_SZ value fails the read because appsUseLightTheme asks RegGetValueW for REG_DWORD
    // only, so the theme is never set.
    RegSetKeyValueW(HKEY_CURRENT_USER, personalizeKey, lightThemeValue, REG_SZ, text, sizeof text);
    recorded = {};
    check(!cobaltine::win::applyTitleBarTheme(window, &recordAttribute) && recorded.count == 0,
          "a text value changes nothing");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, personalizeKey, lightThemeValue);
}

void commandLine() {
    struct Case {
        const char* name;
        const wchar_t* line;
        std::vector<std::string> expected;
    };
    // In every case the first token, the program path, is dropped. A backslash before a quote
    // gives a literal quote, and a doubled backslash before the closing quote gives one backslash.
    // The expected strings are UTF-8 bytes.
    const Case cases[] = {
        {"no arguments", L"\"C:\\Program Files\\Cobaltine\\Cobaltine.exe\"", {}},
        {"paths with blanks and non-ASCII characters",
         L"\"C:\\Program Files\\Cobaltine\\Cobaltine.exe\" \"C:\\Users\\Zo\u00eb\\My "
         L"Files\\Gr\u00fc\u00dfe.txt\" "
         L"C:\\\u65e5\u672c\\\u5199\u771f.jpg \"D:\\\U0001F600 smile\"",
         {"C:\\Users\\Zo\xc3\xab\\My Files\\Gr\xc3\xbc\xc3\x9f"
          "e.txt",
          "C:\\\xe6\x97\xa5\xe6\x9c\xac\\\xe5\x86\x99\xe7\x9c\x9f.jpg", "D:\\\xf0\x9f\x98\x80 smile"}},
        {"quotes inside and a folder's trailing backslash",
         L"Cobaltine.exe \"say \\\"hi\\\".txt\" \"C:\\My Folder\\\\\" last",
         {"say \"hi\".txt", "C:\\My Folder\\", "last"}},
        {"a lone surrogate becomes an empty argument", L"Cobaltine.exe \xd800x ok", {"", "ok"}},
    };
    for (const Case& c : cases) {
        // A lone surrogate makes toUtf8 fail under WC_ERR_INVALID_CHARS, so that argument comes
        // back empty while its neighbours still convert.
        const std::vector<std::string> got = cobaltine::win::splitCommandLine(c.line);
        check(got == c.expected, c.name, joined(got));
    }
}

void smallestSize(HWND window) {
    struct Case {
        UINT dpi;
        LONG width;
        LONG height;
    };
    // 420 x 480 at 96 dpi scales by dpi / 96: 1.5 times at 144 gives 630 x 720, and twice at 192
    // gives 840 x 960.
    const Case cases[] = {{96, 420, 480}, {144, 630, 720}, {192, 840, 960}};
    for (const Case& c : cases) {
        const SIZE size = cobaltine::win::minTrackSize(c.dpi);
        check(size.cx == c.width && size.cy == c.height,
              ("smallest size at dpi " + std::to_string(c.dpi)).c_str(),
              std::to_string(size.cx) + " x " + std::to_string(size.cy));
    }
    // Through the monitor's dpi: raised to the minimum, never lowered.
    const UINT dpi = cobaltine::win::monitorDpi(window);
    // The expected minimum comes from the same dpi that raiseMinTrackSize reads, so the check
    // holds whatever monitor the test runs on.
    const SIZE least = cobaltine::win::minTrackSize(dpi);
    MINMAXINFO info{};
    // The default window procedure fills the structure first, as it does for a real message. The
    // test then overwrites only the track size.
    SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    // 100 x 100 is below 420 x 480 at 96 dpi and at every higher dpi, so both sides must be
    // raised.
    info.ptMinTrackSize = {100, 100};
    cobaltine::win::raiseMinTrackSize(window, &info);
    check(info.ptMinTrackSize.x == least.cx && info.ptMinTrackSize.y == least.cy,
          "a smaller track size is raised to the monitor's minimum",
          "dpi " + std::to_string(dpi) + ", " + std::to_string(info.ptMinTrackSize.x) + " x " +
              std::to_string(info.ptMinTrackSize.y));
    // 2000 x 1500 is above the minimum up to 288 dpi, where it is 1260 x 1440, so neither side may
    // change.
    info.ptMinTrackSize = {2000, 1500};
    cobaltine::win::raiseMinTrackSize(window, &info);
    check(info.ptMinTrackSize.x == 2000 && info.ptMinTrackSize.y == 1500, "a larger track size is kept");
}

std::wstring versionString(const std::vector<char>& block, const wchar_t* name) {
    std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || !value) return L"<none>";
    return static_cast<const wchar_t*>(value);
}

void resources() {
    wchar_t self[MAX_PATH];
    // Reads this test program's own file, because the executable's resources are compiled into it.
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const DWORD size = GetFileVersionInfoSizeW(self, nullptr);
    std::vector<char> block(size);
    check(size > 0 && GetFileVersionInfoW(self, 0, size, block.data()), "the version resource is there");
    if (size > 0) {
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // MAKELONG takes the low word first. So MAKELONG(1, 1) is 1.1 in the high half and
        // MAKELONG(2, 0) is 0.2 in the low half, which together read 1.1.0.2.
        const bool numeric =
            VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
            fixed->dwFileVersionMS == MAKELONG(1, 1) && fixed->dwFileVersionLS == MAKELONG(2, 0) &&
            fixed->dwProductVersionMS == MAKELONG(1, 1) && fixed->dwProductVersionLS == MAKELONG(2, 0);
        check(numeric, "numeric file and product version 1.1.0.2");
        const struct {
            const wchar_t* name;
            const wchar_t* value;
        } strings[] = {{L"FileVersion", L"1.1.0+2"},    {L"ProductVersion", L"1.1.0+2"},
                       {L"ProductName", L"Cobaltine"},  {L"FileDescription", L"Cobaltine"},
                       {L"InternalName", L"Cobaltine"}, {L"OriginalFilename", L"Cobaltine.exe"}};
        for (const auto& s : strings) {
            const std::wstring got = versionString(block, s.name);
            check(got == s.value, ("version string " + cobaltine::win::toUtf8(s.name)).c_str(),
                  cobaltine::win::toUtf8(got));
        }
    }

    // Icon 101: a group of seven images.
    HMODULE module = GetModuleHandleW(nullptr);
    // The group resource begins with three WORDs: reserved, type (1 for icons) and count. So
    // directory[2] must equal the seven windowsSizes that make_icons writes.
    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    const auto* directory =
        group ? static_cast<const WORD*>(LockResource(LoadResource(module, group))) : nullptr;
    check(directory && directory[1] == 1 && directory[2] == 7, "icon 101 holds seven sizes",
          directory ? std::to_string(directory[2]) : "missing");
    // LoadImageW must choose and decode a 32-pixel image from the group, which proves the entries
    // are usable and not just listed.
    check(LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, 32, 32, 0) != nullptr,
          "icon 101 loads at 32 pixels");

    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    std::string text;
    // The manifest resource is not null-terminated, so SizeofResource bounds the copy. A missing
    // manifest leaves the text empty and fails the check.
    if (manifest)
        text.assign(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                    SizeofResource(module, manifest));
    const bool wanted = text.find("level=\"asInvoker\" uiAccess=\"false\"") != std::string::npos &&
                        text.find(">PerMonitorV2<") != std::string::npos &&
                        text.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") != std::string::npos;
    check(wanted, "the manifest: as invoker, no UI access, PerMonitorV2, Windows 10");
}

void runAtLogin() {
    using namespace cobaltine::win;
    // A test-only value name, so the application's own Run value is never touched.
    const std::wstring name = L"CobaltineHostTest";
    const std::wstring command = L"\"C:\\Program Files\\Cobaltine\\Cobaltine.exe\"";
    // This requires removeRunValue to report success when there is nothing to remove, and runValue
    // to give an empty string for a missing value.
    check(removeRunValue(name) && runValue(name).empty(),
          "no Run value to begin with; removing none succeeds");
    check(setRunValue(name, command), "the Run value is written");
    check(runValue(name) == command, "the Run value reads back", toUtf8(runValue(name)));
    // Writing the same name again must overwrite it, leaving one value with the same command.
    check(setRunValue(name, command) && runValue(name) == command, "written again, it is the same one value");
    check(removeRunValue(name) && runValue(name).empty(), "the Run value is removed");
}

} // namespace

int main() {
    // Made first because the theme and size tests need a real HWND. Without one no other test
    // runs.
    HWND window = makeWindow();
    check(window != nullptr, "a window is created");
    if (!window) return 1;
    titleBarTheme(window);
    commandLine();
    smallestSize(window);
    resources();
    runAtLogin();
    // The summary line and exit code reflect every check from all five groups.
    DestroyWindow(window);
    std::printf("%s\n", failures ? "FAILED" : "all passed");
    return failures ? 1 : 0;
}
