/*
 * Gives TimeSource its wall-clock implementation and builds sleep from singleShot: the delay's
 * callback emits a signal that the coroutine awaits, so every time source gets sleep.
 */
#include "time_source.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QTimer>

namespace cobaltine {

namespace {

class SystemTimeSource final : public TimeSource {
public:
    qint64 nowMs() const override { return QDateTime::currentMSecsSinceEpoch(); }
    void singleShot(milliseconds delay, QObject* context, std::function<void()> fn) override {
        QTimer::singleShot(delay, context, std::move(fn));
    }
};

// Emits fired() once the time source calls back; lives for one sleep.
class SleepSignal : public QObject {
    Q_OBJECT
signals:
    void fired();
};

} // namespace

QCoro::Task<void> TimeSource::sleep(milliseconds delay) {
    SleepSignal signal;
    bool done = false;
    singleShot(delay, &signal, [&] {
        done = true;
        emit signal.fired();
    });
    // A time source may call back before singleShot returns; done catches that, since awaiting
    // fired afterwards would wait for a signal already emitted.
    if (!done) co_await qCoro(&signal, &SleepSignal::fired);
}

TimeSource& TimeSource::system() {
    static SystemTimeSource source;
    return source;
}

} // namespace cobaltine

#include "time_source.moc"
