// A loopback HTTP server for wire tests: records every request and answers as the test scripts
// it (status, headers, body, optional delay, or closing the connection without an answer). Huge or
// endless bodies are made up as the client takes them, so the test process never holds them.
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
#include <memory>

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
    // Bytes of fill sent after the body, in pieces as the client takes them; negative: endless,
    // the answer then has no length and ends when the connection closes.
    qint64 fill = 0;
    char fillByte = ' ';
    // Sent as it is in place of the composed answer, for heads no server of ours would send.
    QByteArray raw = {};

    static ScriptedAnswer json(int status, const QByteArray& body,
                               const QByteArray& type = QByteArrayLiteral("application/json"));
    static ScriptedAnswer closing() {
        ScriptedAnswer answer;
        answer.status = 0;
        answer.closeWithoutAnswer = true;
        return answer;
    }
    static ScriptedAnswer redirect(int status, const QByteArray& location);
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
    // Bytes of fill handed to the connections so far, over all answers.
    qint64 fillSent() const { return m_fillSent; }
    void close() { m_server.close(); }

signals:
    void requestReceived(const cobaltine::test::RecordedRequest& request);

private:
    void onConnection();
    ScriptedAnswer answerFor(const RecordedRequest& request);
    void sendFill(QTcpSocket* socket, std::shared_ptr<qint64> left, char byte);

    QTcpServer m_server;
    QHash<QString, QList<ScriptedAnswer>> m_scripts;
    std::function<ScriptedAnswer(const RecordedRequest&)> m_handler;
    QList<RecordedRequest> m_requests;
    qint64 m_fillSent = 0;
};

} // namespace cobaltine::test
