/*
 * Builds an app environment over the fixture's shared stores, temporary folder and fake clock; the
 * fixture must outlive it.
 */
#include "test_env.h"

namespace cobaltine::test {

AppEnvironment TestEnvironment::app(QString directoryBase) {
    AppEnvironment env;
    env.preferences = preferences;
    env.secure = secure;
    env.support = SupportDirectory::at(folder.path());
    env.time = &time;
    env.directoryBase = std::move(directoryBase);
    return env;
}

} // namespace cobaltine::test
