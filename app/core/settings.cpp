/*
 * Resolves built-in addresses against environment overrides.
 */
#include "settings.h"

#include <QtGlobal>

namespace cobaltine::settings {

QString withOverride(const char* value, const char* envName) {
    const QString env = qEnvironmentVariable(envName);
    QString chosen = env.isEmpty() ? QString::fromUtf8(value) : env;
    // Trailing slashes go so callers can append paths; a value ending in "//" loses both.
    while (chosen.endsWith('/'))
        chosen.chop(1);
    return chosen;
}

} // namespace cobaltine::settings
