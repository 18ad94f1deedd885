// Waiting on a streamed reply of Qt's client, one step at a time.
#pragma once

// Screens reach the cloud through Api; this layer is not theirs to include.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the network layer: call Api instead."
#endif

#include <QCoroTask>
#include <QNetworkReply>
#include <QObject>

namespace cobaltine {

// Wakes a waiting reader when its reply moves on: head, body data or end. It wakes once per
// wait: QCoro resumes through a queued call, and two signals in one turn of the event loop would
// otherwise resume the coroutine twice.
class ReplyWake : public QObject {
    Q_OBJECT
public:
    explicit ReplyWake(QNetworkReply* reply);
    QCoro::Task<void> next();

signals:
    void woke();

private:
    void poke();
    bool m_armed = false;
};

} // namespace cobaltine
