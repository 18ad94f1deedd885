// A loopback HTTP server for wire tests: records every request and answers as the test scripts
// it (status, headers, body, optional delay, or closing the connection without an answer).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrlQuery>
#include <chrono>
#include <functional>

namespace cobaltine::test {

struct RecordedRequest {
    QByteArray method;
    QString path; // without the query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    quint16 localPort = 0;
};

struct ScriptedAnswer {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    bool closeWithoutAnswer = false;

    static ScriptedAnswer json(int status, const QByteArray& body,
                               const QByteArray& type = QByteArrayLiteral("application/json"));
    static ScriptedAnswer closing() { return ScriptedAnswer{0, {}, {}, {}, true}; }
};

class ScriptedServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedServer(const QHostAddress& address = QHostAddress::LocalHost, QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:PORT"
    QString base() const;

    // Answers requests to method and path (query ignored) with these, in turn; the last one
    // repeats. Requests without a script get 404.
    void script(const QByteArray& method, const QString& path, QList<ScriptedAnswer> answers);
    void script(const QByteArray& method, const QString& path, ScriptedAnswer answer) {
        script(method, path, QList<ScriptedAnswer>{std::move(answer)});
    }
    // Answers every request; takes precedence over scripts.
    void setHandler(std::function<ScriptedAnswer(const RecordedRequest&)> handler) {
        m_handler = std::move(handler);
    }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    void close() { m_server.close(); }

signals:
    void requestReceived(const cobaltine::test::RecordedRequest& request);

private:
    void onConnection();
    ScriptedAnswer answerFor(const RecordedRequest& request);

    QTcpServer m_server;
    QHash<QString, QList<ScriptedAnswer>> m_scripts;
    std::function<ScriptedAnswer(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;
};

} // namespace cobaltine::test
