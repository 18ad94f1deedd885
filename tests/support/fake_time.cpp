/*
 * A fake clock and timer queue: time moves only in advance or fireNext. Each timer keeps its due
 * time, an arrival number that orders timers due together, and a guarded context. A destroyed
 * context cancels a timer, while a timer given no context always stays live.
 */
#include "fake_time.h"

#include <algorithm>

namespace cobaltine::test {

void FakeTimeSource::singleShot(milliseconds delay, QObject* context, std::function<void()> fn) {
    // hadContext separates a null context, which never cancels, from one later destroyed, which
    // the QPointer turns null.
    m_timers.append({m_now + delay.count(), m_order++, context, context != nullptr, std::move(fn)});
    m_requested.append(delay);
    emit scheduled(delay.count());
}

int FakeTimeSource::waiting() const {
    return int(std::count_if(m_timers.begin(), m_timers.end(),
                             [](const Timer& t) { return !t.hadContext || t.context; }));
}

bool FakeTimeSource::fireNext() {
    // Timers whose context has been destroyed are dropped here before one is chosen, so they never
    // fire.
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(),
                                  [](const Timer& t) { return t.hadContext && !t.context; }),
                   m_timers.end());
    if (m_timers.isEmpty()) return false;
    const auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer& a, const Timer& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
    // The timer is copied and removed before it runs, so its callback can schedule new timers
    // safely.
    Timer timer = *next;
    m_timers.erase(next);
    m_now = std::max(m_now, timer.due);
    timer.fn();
    return true;
}

void FakeTimeSource::advance(milliseconds by) {
    const qint64 until = m_now + by.count();
    while (true) {
        // The search restarts after every firing, because a callback may add a timer that is also
        // due. From 0, advance(100) fires a timer at 50 and then one it sets for 30 ms later, at
        // 80.
        auto due = std::find_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) {
            return t.due <= until && (!t.hadContext || t.context);
        });
        if (due == m_timers.end()) break;
        fireNext();
    }
    m_now = until;
}

} // namespace cobaltine::test
