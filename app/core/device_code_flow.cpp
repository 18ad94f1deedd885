#include "device_code_flow.h"

#include "detached.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace cobaltine {

DeviceCodeFlow::DeviceCodeFlow(ApiPtr api, TimeSource& time, QString deviceName, QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_time(time), m_deviceName(std::move(deviceName)) {}

DeviceCodeFlow::~DeviceCodeFlow() = default;

milliseconds DeviceCodeFlow::pollPeriod(int intervalSeconds) {
    return milliseconds(std::clamp(intervalSeconds, 3, 30) * 1000);
}

int DeviceCodeFlow::minutes(int expiresInSeconds) {
    return int(std::lround(expiresInSeconds / 60.0));
}

void DeviceCodeFlow::cancel() {
    m_timer.reset();
}

void DeviceCodeFlow::schedule(qint64 due) {
    m_due = due;
    m_timer = std::make_unique<QObject>();
    const milliseconds delay(std::max<qint64>(0, due - m_time.nowMs()));
    m_time.singleShot(delay, m_timer.get(), [this] { tick(); });
}

void DeviceCodeFlow::tick() {
    // A timer of seconds may fire a little early, and the server refuses a poll that comes
    // before its interval (429), which wastes a whole period: the rest is waited out on a short
    // timer, which is precise. More than a period left means the clock was set back.
    const qint64 now = m_time.nowMs();
    const qint64 left = m_due - now;
    if (left > 0 && left <= m_period.count()) {
        schedule(m_due);
        return;
    }
    // A periodic timer: the next tick is armed before this one polls, so ticks are not held
    // back by a running poll. It counts from now, so a late tick (or a refused poll) is never
    // followed by a burst.
    schedule(now + m_period.count());
    runDetached(poll());
}

QCoro::Task<void> DeviceCodeFlow::start() {
    QPointer<DeviceCodeFlow> self(this);
    cancel();
    m_code.reset();
    m_error.clear();
    emit changed();
    const ApiPtr api = m_api;
    try {
        DeviceCode code = co_await api->deviceStart(m_deviceName);
        if (!self) co_return;
        m_code = code;
        m_period = pollPeriod(code.interval);
        schedule(m_time.nowMs() + m_period.count());
    } catch (const Error& e) {
        if (!self) co_return;
        m_error = e.message();
    }
    emit changed();
}

QCoro::Task<void> DeviceCodeFlow::poll() {
    if (!m_code) co_return;
    QPointer<DeviceCodeFlow> self(this);
    const ApiPtr api = m_api;
    std::optional<QString> token;
    try {
        token = co_await api->devicePoll(m_code->deviceCode);
    } catch (const ApiError& e) {
        if (!self) co_return;
        cancel();
        m_error = e.message();
        emit changed();
        co_return;
    } catch (const Error&) {
        co_return; // network: the next tick polls again
    }
    // Several polls may be in flight; the first token ends polling and the others are dropped.
    if (!token || !self || !m_code) co_return;
    cancel();
    m_code.reset();
    emit approved(*token);
}

} // namespace cobaltine
