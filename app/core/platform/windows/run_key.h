// The current user's Run key (HKCU\Software\Microsoft\Windows\CurrentVersion\Run): the programs
// Windows starts when the user logs in. Plain Win32, so the host's Windows test runs it under Wine.
#pragma once

#include <string>

namespace cobaltine::win {

// The command stored under the name; empty when there is none.
std::wstring runValue(const std::wstring& name);
// False when the key could not be opened or written.
bool setRunValue(const std::wstring& name, const std::wstring& command);
// True when the value is gone afterwards, also when it was never there.
bool removeRunValue(const std::wstring& name);

} // namespace cobaltine::win
