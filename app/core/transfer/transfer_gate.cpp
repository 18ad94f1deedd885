/*
 * Holds transfers while the user has paused them and carries the upload rate limit, both read from
 * and written back to the preference store. A transfer co_awaits whenOpen; while paused, its
 * coroutine handle is queued, and setPaused(false) or close() resumes every queued handle, with
 * close making each resumed Hold throw. The limiter is shared, and its rate follows
 * uploadLimitKib, in bytes per second.
 */
#include "transfer/transfer_gate.h"

#include "errors.h"

namespace cobaltine {

const QString TransferGate::pausedKey = QStringLiteral("transfers_paused");
const QString TransferGate::limitKey = QStringLiteral("upload_limit_kib");

namespace {

// The largest limit the settings offer: 1 GiB/s, far above any home line.
constexpr int maxLimitKib = 1024 * 1024;

} // namespace

TransferGate::TransferGate(std::shared_ptr<PreferenceStore> preferences, TimeSource& time, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)),
      m_limiter(std::make_shared<net::RateLimiter>(time)) {
    if (!m_preferences) return;
    m_paused = m_preferences->getString(pausedKey) == QStringLiteral("1");
    // Anything unreadable is no limit, the behaviour before the setting existed.
    bool ok = false;
    const int kib = m_preferences->getString(limitKey).value_or(QString()).toInt(&ok);
    // A stored 2048 gives 2048 KiB/s, set as 2097152 bytes per second; zero, a negative number,
    // text that is not a number or anything above maxLimitKib keeps 0, no limit.
    if (ok && kib > 0 && kib <= maxLimitKib) m_limitKib = kib;
    m_limiter->setRate(qint64(m_limitKib) * 1024);
}

TransferGate::~TransferGate() {
    close();
}

void TransferGate::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    if (m_preferences) {
        if (paused)
            m_preferences->setString(pausedKey, QStringLiteral("1"));
        else
            m_preferences->remove(pausedKey);
    }
    emit changed();
    // m_paused is already false here, so a resumed transfer that awaits whenOpen again completes
    // at once instead of being queued anew.
    if (!paused) release();
}

void TransferGate::setUploadLimitKib(int kib) {
    kib = std::clamp(kib, 0, maxLimitKib);
    if (kib == m_limitKib) return;
    m_limitKib = kib;
    if (m_preferences) {
        if (kib > 0)
            m_preferences->setString(limitKey, QString::number(kib));
        else
            m_preferences->remove(limitKey);
    }
    m_limiter->setRate(qint64(kib) * 1024);
    emit changed();
}

void TransferGate::close() {
    // Set before release so that every resumed Hold throws in await_resume.
    m_closed = true;
    release();
}

void TransferGate::release() {
    if (m_waiters.empty()) return;
    // Taken first: a resumed transfer may come back to be held again.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
    for (const std::coroutine_handle<>& waiter : waiters)
        waiter.resume();
    emit holdingChanged();
}

void TransferGate::Hold::await_suspend(std::coroutine_handle<> waiting) {
    gate->m_waiters.push_back(waiting);
    emit gate->holdingChanged();
}

void TransferGate::Hold::await_resume() const {
    if (gate->m_closed) throw NetworkError(QStringLiteral("The transfers stopped."));
}

} // namespace cobaltine
