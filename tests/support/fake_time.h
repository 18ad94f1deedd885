// A time source that only moves when the test says so, and remembers every delay asked of it.
#pragma once

#include "time_source.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace cobaltine::test {

class FakeTimeSource : public QObject, public TimeSource {
    Q_OBJECT
public:
    explicit FakeTimeSource(qint64 startMs = 1'700'000'000'000) : m_now(startMs) {}

    qint64 nowMs() const override { return m_now; }
    void singleShot(milliseconds delay, QObject* context, std::function<void()> fn) override;

    // Moves time on and fires every timer that falls due, in order of due time.
    void advance(milliseconds by);
    // Fires the timers due soonest, moving time to them. False when none is waiting.
    bool fireNext();

    const QList<milliseconds>& requested() const { return m_requested; }
    int waiting() const;

signals:
    void scheduled(qint64 delayMs);

private:
    struct Timer {
        qint64 due;
        quint64 order;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> fn;
    };
    qint64 m_now;
    quint64 m_order = 0;
    QList<Timer> m_timers;
    QList<milliseconds> m_requested;
};

} // namespace cobaltine::test
