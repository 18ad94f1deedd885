// A token bucket over the bytes that request bodies send: one is shared by every upload of a run,
// so that a cap holds for all of them together.
#pragma once

#include "time_source.h"

#include <QObject>

namespace cobaltine::net {

class RateLimiter : public QObject {
    Q_OBJECT
public:
    // The bucket holds an eighth of a second of sending, and never less than this: enough for
    // writes of a useful size, small enough that a burst barely shows in the rate.
    static constexpr qint64 minBurst = 16 * 1024;

    explicit RateLimiter(TimeSource& time = TimeSource::system(), QObject* parent = nullptr);

    // Bytes per second; 0 sends without a limit.
    qint64 rate() const { return m_rate; }
    void setRate(qint64 bytesPerSecond);
    qint64 burst() const;

    // Takes up to `want` bytes of allowance now and answers how many it granted (all of them
    // without a limit, possibly none with one).
    qint64 take(qint64 want);
    // Milliseconds until `bytes` of allowance (at most a burst) are there; 0 when they are now.
    qint64 waitFor(qint64 bytes);

    TimeSource& time() const { return m_time; }

signals:
    // The rate changed: senders waiting for allowance look again.
    void changed();

private:
    void refill();

    TimeSource& m_time;
    qint64 m_rate = 0;
    double m_tokens = 0;
    qint64 m_lastMs = 0;
};

} // namespace cobaltine::net
