// The one source of time for fixed durations (retry waits, timers, grace periods, time limits),
// injectable so tests check durations without waiting them out.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>

namespace cobaltine {

using std::chrono::milliseconds;

class TimeSource {
public:
    virtual ~TimeSource() = default;

    // Milliseconds since 1970.
    virtual qint64 nowMs() const = 0;

    // Calls fn once after the delay, unless context is destroyed first.
    virtual void singleShot(milliseconds delay, QObject* context, std::function<void()> fn) = 0;

    // Completes after the delay.
    QCoro::Task<void> sleep(milliseconds delay);

    // The wall clock and Qt's timers.
    static TimeSource& system();
};

} // namespace cobaltine
