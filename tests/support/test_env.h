// Fixtures shared by the tests: an application environment with in-memory stores, a temporary
// support folder and the fake time source.
#pragma once

#include "app_state.h"
#include "fake_time.h"

#include <QTemporaryDir>

namespace cobaltine::test {

struct TestEnvironment {
    QTemporaryDir folder;
    std::shared_ptr<MemoryPreferenceStore> preferences = std::make_shared<MemoryPreferenceStore>();
    std::shared_ptr<MemorySecureStore> secure = std::make_shared<MemorySecureStore>();
    FakeTimeSource time;

    // An environment over these stores; the directory base defaults to an unreachable address.
    AppEnvironment app(QString directoryBase = QStringLiteral("http://127.0.0.1:9"));
};

} // namespace cobaltine::test
