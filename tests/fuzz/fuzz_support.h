// Shared by the fuzz targets: a check that aborts with its message, so that libFuzzer keeps the
// input that broke an invariant.
#pragma once

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace cobaltine::fuzz {

[[noreturn]] inline void broken(const char* what, const QString& detail) {
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, qPrintable(detail));
    std::abort();
}

} // namespace cobaltine::fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition)) ::cobaltine::fuzz::broken(#condition, (detail));                                   \
    } while (false)
