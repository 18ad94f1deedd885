// Shared by the fuzz targets: a Qt application for code that needs one, and a check that aborts
// with its message so that libFuzzer keeps the input that broke an invariant.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <cstdlib>

namespace cobaltine::fuzz {

inline void ensureApplication() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the run
}

[[noreturn]] inline void broken(const char* what, const QString& detail) {
    std::fprintf(stderr, "invariant broken: %s [%s]\n", what, qPrintable(detail));
    std::abort();
}

} // namespace cobaltine::fuzz

#define FUZZ_CHECK(condition, detail)                                                                        \
    do {                                                                                                     \
        if (!(condition)) ::cobaltine::fuzz::broken(#condition, (detail));                                   \
    } while (false)
