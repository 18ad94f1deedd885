#include "net/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace cobaltine::net {

RateLimiter::RateLimiter(TimeSource& time, QObject* parent)
    : QObject(parent), m_time(time), m_lastMs(time.nowMs()) {}

qint64 RateLimiter::burst() const {
    return std::max(minBurst, m_rate / 8);
}

void RateLimiter::setRate(qint64 bytesPerSecond) {
    bytesPerSecond = std::max<qint64>(bytesPerSecond, 0);
    if (bytesPerSecond == m_rate) return;
    refill();
    const bool wasUnlimited = m_rate == 0;
    m_rate = bytesPerSecond;
    // A new limit starts with a full bucket; a lower one keeps no more than its own burst.
    m_tokens = wasUnlimited ? double(burst()) : std::min(m_tokens, double(burst()));
    emit changed();
}

void RateLimiter::refill() {
    const qint64 now = m_time.nowMs();
    // A clock that went back refills nothing, and does not hold the bucket empty either.
    const qint64 elapsed = std::max<qint64>(now - m_lastMs, 0);
    m_lastMs = now;
    if (m_rate == 0) return;
    m_tokens = std::min(double(burst()), m_tokens + double(m_rate) * double(elapsed) / 1000.0);
}

qint64 RateLimiter::take(qint64 want) {
    if (m_rate == 0 || want <= 0) return std::max<qint64>(want, 0);
    refill();
    const qint64 granted = std::min(want, qint64(m_tokens));
    m_tokens -= double(granted);
    return granted;
}

qint64 RateLimiter::waitFor(qint64 bytes) {
    if (m_rate == 0) return 0;
    refill();
    const double missing = double(std::min(bytes, burst())) - m_tokens;
    if (missing <= 0) return 0;
    return std::max<qint64>(1, qint64(std::ceil(missing * 1000.0 / double(m_rate))));
}

} // namespace cobaltine::net
