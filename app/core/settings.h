// Settings built into the program. Two addresses can be overridden through the environment so
// tests and the local demo can point them at the dev server.
#pragma once

#include <QString>

namespace cobaltine::settings {

inline constexpr auto version = "1.1.1";

// Key directory service: "/api/directory/" + Cloud key is appended.
inline constexpr auto directoryUrl = "https://directory.cobaltine.app";
inline constexpr auto directoryUrlEnv = "COBALTINE_DIRECTORY_URL";

// Update feed: "/cobaltine/update" is appended. Offers are opened only on these hosts or below them
// (the key directory's domain and the maker's web domain).
inline constexpr auto updateUrl = "https://updates.cobaltine.app";
inline constexpr auto updateUrlEnv = "COBALTINE_UPDATE_URL";
inline constexpr const char* updateTrustedHostSuffixes[] = {"cobaltine.app", "ambergrove.example"};

// Shown in the about box.
inline constexpr auto makerWebAddress = "https://ambergrove.example";
inline constexpr auto supportEmail = "support@ambergrove.example";

// The setting's value, or the environment's override when one is set and not empty.
QString withOverride(const char* value, const char* envName);

inline QString directoryBase() {
    return withOverride(directoryUrl, directoryUrlEnv);
}
inline QString updateBase() {
    return withOverride(updateUrl, updateUrlEnv);
}

} // namespace cobaltine::settings
