// Finding and trusting a cloud, and choosing which of its addresses to use. Owns the program's
// one HTTP client.
#pragma once

#include "errors.h"
#include "store.h"
#include "time_source.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>

namespace cobaltine {

class Connector : public QObject {
    Q_OBJECT
public:
    Connector(QString directoryBase, milliseconds plainGrace = milliseconds(1500),
              TimeSource& time = TimeSource::system(), QObject* parent = nullptr);

    QNetworkAccessManager& http() { return m_http; }
    TimeSource& time() { return m_time; }
    const QString& directoryBase() const { return m_directoryBase; }
    milliseconds plainGrace() const { return m_plainGrace; }

    // Probes every address of the profile at once and makes the one that proves itself first the
    // profile's current address. Throws ConnectError when none does.
    virtual QCoro::Task<QString> pickAddress(ProfilePtr profile);

private:
    QNetworkAccessManager m_http;
    QString m_directoryBase;
    milliseconds m_plainGrace;
    TimeSource& m_time;
};

} // namespace cobaltine
