#include "device_code_flow.h"

#include "detached.h"

#include <QPointer>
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

void DeviceCodeFlow::arm() {
    // A periodic timer from single shots: the next tick is armed before this one polls, so ticks
    // are not held back by a running poll.
    m_timer = std::make_unique<QObject>();
    m_time.singleShot(m_period, m_timer.get(), [this] {
        arm();
        runDetached(poll());
    });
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
        arm();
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
