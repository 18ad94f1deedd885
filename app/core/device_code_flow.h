// Signing in with a code approved on another device: asks the server for a code, then polls at
// the server's interval until the code is approved (a token), refused or expired (an error).
#pragma once

#include "api/api.h"
#include "time_source.h"

#include <QCoroTask>
#include <QObject>
#include <memory>
#include <optional>

namespace cobaltine {

class DeviceCodeFlow : public QObject {
    Q_OBJECT
public:
    // deviceName is what the other device is shown ("Windows PC", "TV").
    DeviceCodeFlow(ApiPtr api, TimeSource& time, QString deviceName, QObject* parent = nullptr);
    ~DeviceCodeFlow() override;

    // The poll period for a server interval: at least 3 and at most 30 seconds.
    static milliseconds pollPeriod(int intervalSeconds);
    // The code's lifetime in whole minutes, halves rounded away from zero.
    static int minutes(int expiresInSeconds);

    // None while a code is asked for, and once it was approved.
    const std::optional<DeviceCode>& code() const { return m_code; }
    // Why the code cannot be used; empty while it can.
    const QString& error() const { return m_error; }
    bool polling() const { return bool(m_timer); }

    // Asks for a new code and polls for it from then on.
    QCoro::Task<void> start();
    // One poll; a lost connection is left to the next one.
    QCoro::Task<void> poll();
    // Stops polling.
    void cancel();

signals:
    void changed();
    // The code was approved: the session's token. Polling has ended.
    void approved(const QString& token);

private:
    // Arms the timer for a moment on the time source's clock.
    void schedule(qint64 due);
    void tick();

    ApiPtr m_api;
    TimeSource& m_time;
    QString m_deviceName;
    std::optional<DeviceCode> m_code;
    QString m_error;
    // Each armed tick holds this; dropping it cancels the timer.
    std::unique_ptr<QObject> m_timer;
    milliseconds m_period{0};
    // When the next poll is due (ms since 1970).
    qint64 m_due = 0;
};

} // namespace cobaltine
