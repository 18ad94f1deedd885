// A point where one coroutine waits until it is woken or its wait is called off. Unlike an awaited
// signal, the wait cannot be forgotten: an owner that goes away calls it off, and the waiter
// resumes at once instead of keeping its frame, and all it holds, to the end of the process.
#pragma once

#include <QObject>
#include <coroutine>
#include <utility>

namespace cobaltine {

class Wake : public QObject {
public:
    // Resumes the waiter from the event loop, after the code that woke it (often a signal of an
    // object the waiter may delete) has returned. Wakes while nobody waits are dropped.
    void wake() {
        QMetaObject::invokeMethod(
            this, [this] { resume(); }, Qt::QueuedConnection);
    }

    // Resumes the waiter now, on the caller's stack, and every later wait ends at once: for an
    // owner in its destructor, where no event loop may run again. The waiter sees false and must
    // touch nothing of the owner.
    void cancel() {
        m_cancelled = true;
        resume();
    }

    // co_await: true when woken, false when called off.
    auto operator co_await() noexcept {
        struct Awaiter {
            Wake& wake;
            bool await_ready() const noexcept { return wake.m_cancelled; }
            void await_suspend(std::coroutine_handle<> waiter) noexcept { wake.m_waiter = waiter; }
            bool await_resume() const noexcept { return !wake.m_cancelled; }
        };
        return Awaiter{*this};
    }

private:
    void resume() {
        if (!m_waiter) return;
        // Cleared first: the waiter may wait again, or end and destroy this object.
        std::exchange(m_waiter, nullptr).resume();
    }

    std::coroutine_handle<> m_waiter;
    bool m_cancelled = false;
};

} // namespace cobaltine
