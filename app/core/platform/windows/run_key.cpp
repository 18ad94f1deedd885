/*
 * Reads, writes and deletes one named string value in the current user's Run key, opening and
 * closing the key on each call; failures come back as an empty string or false, not as errors.
 */
#include "run_key.h"

#include <windows.h>

#include <vector>

namespace cobaltine::win {

namespace {

const wchar_t* const runPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace

std::wstring runValue(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, runPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
    DWORD type = 0;
    DWORD bytes = 0;
    std::wstring value;
    // A first query asks only for type and size; other types and empty values read as none.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0) {
        // One extra zeroed character: 10 bytes give 6 characters, so the text ends even if stored
        // unterminated. REG_EXPAND_SZ comes back unexpanded.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                             &bytes) == ERROR_SUCCESS)
            value = buffer.data(); // the stored string may or may not end with its terminator
    }
    RegCloseKey(key);
    return value;
}

bool setRunValue(const std::wstring& name, const std::wstring& command) {
    HKEY key = nullptr;
    // Create rather than open, so a missing Run key is made.
    if (RegCreateKeyExW(HKEY_CURRENT_USER, runPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // The size counts the terminator: "ab" is 3 characters, 6 bytes.
    const DWORD bytes = DWORD((command.size() + 1) * sizeof(wchar_t));
    const bool written =
        RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()), bytes) ==
        ERROR_SUCCESS;
    RegCloseKey(key);
    return written;
}

bool removeRunValue(const std::wstring& name) {
    HKEY key = nullptr;
    const LONG opened = RegOpenKeyExW(HKEY_CURRENT_USER, runPath, 0, KEY_SET_VALUE, &key);
    // No Run key means no value, the wanted result.
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    const LONG removed = RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

} // namespace cobaltine::win
