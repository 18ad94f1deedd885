// The one way tests run coroutines: start a task and let the test act while it runs, or run it to
// its end. Failures come back as exceptions, never as a hang (QCoro's own waitFor never returns
// when the task throws).
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace cobaltine::test {

// A task started without waiting. done() tells when it ended; result() gives its value or
// rethrows its failure.
template <typename T> class Started {
public:
    bool done() const { return m_state->done; }
    std::exception_ptr failure() const { return m_state->failure; }
    // Only once done().
    T result() {
        if (!m_state->done) throw std::logic_error("the task is still running");
        if (m_state->failure) std::rethrow_exception(m_state->failure);
        if constexpr (!std::is_void_v<T>) return std::move(*m_state->value);
    }
    // Turns the event loop until the task ends, at most the given time; false when it did not end.
    bool wait(int milliseconds = 60'000) {
        return done() || QTest::qWaitFor([this] { return done(); }, milliseconds);
    }
    // Called once when the task ends (at once when it has).
    void whenDone(std::function<void()> callback) {
        if (done())
            callback();
        else
            m_state->onDone = std::move(callback);
    }

private:
    template <typename U> friend Started<U> start(QCoro::Task<U> task);
    struct State {
        bool done = false;
        std::exception_ptr failure;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::function<void()> onDone;
    };
    static QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<State> state) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                state->value = true;
            } else {
                state->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            state->failure = std::current_exception();
        }
        state->done = true;
        if (state->onDone) std::exchange(state->onDone, {})();
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

template <typename T> Started<T> start(QCoro::Task<T> task) {
    Started<T> started;
    [[maybe_unused]] auto driving = Started<T>::drive(std::move(task), started.m_state);
    return started;
}

// Runs the task to its end in a nested event loop and gives its result or rethrows its failure.
template <typename T> T runSync(QCoro::Task<T> task) {
    Started<T> started = start(std::move(task));
    if (!started.done()) {
        QEventLoop loop;
        started.whenDone([&loop] { loop.quit(); });
        loop.exec();
    }
    return started.result();
}

} // namespace cobaltine::test
