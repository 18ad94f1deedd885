#include "detached.h"

#include <QDebug>

namespace cobaltine {

namespace {

FailureReporter& reporter() {
    static FailureReporter r;
    return r;
}

QCoro::Task<void> guarded(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const Error& e) {
        reportFailure(e.message());
    } catch (const std::exception& e) {
        reportFailure(QString::fromUtf8(e.what()));
    } catch (...) {
        reportFailure(QStringLiteral("Something went wrong."));
    }
}

} // namespace

void setFailureReporter(FailureReporter r) {
    reporter() = std::move(r);
}

void reportFailure(const QString& message) {
    if (reporter())
        reporter()(message);
    else
        qWarning().noquote() << message;
}

void runDetached(QCoro::Task<void> task) {
    // Tasks start at once, and a frame outlives its Task handle: it frees itself when it ends.
    [[maybe_unused]] auto running = guarded(std::move(task));
}

} // namespace cobaltine
