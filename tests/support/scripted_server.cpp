/*
 * A scripted HTTP/1.1 server over QTcpServer. Each connection gets a buffer that collects bytes
 * until a whole head and its Content-Length body are present; each request is then recorded,
 * announced through requestReceived, and answered by the handler if one is set, otherwise by the
 * script for its method and path. An answer may be delayed, aborted, sent raw, or followed by fill
 * that sendFill streams as the socket drains.
 */
#include "scripted_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace cobaltine::test {

ScriptedAnswer ScriptedAnswer::json(int status, const QByteArray& body, const QByteArray& type) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.body = body;
    // An empty type leaves out the Content-Type header entirely.
    if (!type.isEmpty()) answer.headers.append({QByteArrayLiteral("Content-Type"), type});
    return answer;
}

ScriptedAnswer ScriptedAnswer::redirect(int status, const QByteArray& location) {
    ScriptedAnswer answer;
    answer.status = status;
    answer.headers.append({QByteArrayLiteral("Location"), location});
    return answer;
}

ScriptedServer::ScriptedServer(const QHostAddress& address, QObject* parent) : QObject(parent) {
    // Port 0 lets the system pick a free port, which port() and base() report afterwards.
    m_server.listen(address, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedServer::onConnection);
}

QString ScriptedServer::base() const {
    return QStringLiteral("http://%1:%2").arg(m_server.serverAddress().toString()).arg(port());
}

void ScriptedServer::script(const QByteArray& method, const QString& path, QList<ScriptedAnswer> answers) {
    // The key is the method and path joined by a space; a later script for the same key replaces
    // the earlier one.
    m_scripts.insert(QString::fromLatin1(method) + QLatin1Char(' ') + path, std::move(answers));
}

ScriptedAnswer ScriptedServer::answerFor(const RecordedRequest& request) {
    if (m_handler) return m_handler(request);
    auto it = m_scripts.find(QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
    if (it == m_scripts.end() || it->isEmpty()) return ScriptedAnswer::json(404, "{}");
    // Answers are consumed while more than one remains, and the last is never removed. Given [A,
    // B], the requests get A, B, B and so on.
    return it->size() > 1 ? it->takeFirst() : it->first();
}

static QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    default:
        // Codes missing from this list still get a valid status line, with a generic reason.
        return "Status";
    }
}

void ScriptedServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto buffer = std::make_shared<QByteArray>();
        // The socket deletes itself on disconnect; the QPointer guard below covers answers still
        // pending at that point.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // One read may hold several pipelined requests, or only part of one, so the loop
            // handles each complete request and returns to wait for more.
            while (true) {
                const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
                if (headEnd < 0) return;
                const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
                RecordedRequest request;
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                const QUrl target(QString::fromLatin1(first.value(1)));
                request.path = target.path();
                request.query = QUrlQuery(target);
                request.localPort = socket->localPort();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    // Lines with no colon, or starting with one, are skipped; names are lowercased
                    // so lookups ignore case.
                    if (colon > 0)
                        request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                               lines[i].mid(colon + 1).trimmed());
                }
                const qsizetype length = request.headers.value("content-length", "0").toLongLong();
                // Nothing is taken from the buffer until the body is complete. With the head
                // ending at index 40 and Content-Length 5, 49 bytes are needed.
                if (buffer->size() < headEnd + 4 + length) return;
                request.body = buffer->mid(headEnd + 4, length);
                buffer->remove(0, headEnd + 4 + length);

                m_requests.append(request);
                emit requestReceived(request);
                const ScriptedAnswer answer = answerFor(request);
                QPointer<QTcpSocket> guard(socket);
                auto send = [this, guard, answer] {
                    if (!guard) return;
                    // closeWithoutAnswer aborts the connection, so the client sees it reset
                    // instead of getting a response.
                    if (answer.closeWithoutAnswer) {
                        guard->abort();
                        return;
                    }
                    if (!answer.raw.isEmpty()) {
                        guard->write(answer.raw);
                        return;
                    }
                    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                                     reason(answer.status) + "\r\n";
                    for (const auto& [name, value] : answer.headers)
                        out += name + ": " + value + "\r\n";
                    // Zero or positive fill declares body plus fill as the length; negative fill
                    // has no length, and the answer ends only when the connection closes.
                    if (answer.fill >= 0)
                        out += "Content-Length: " + QByteArray::number(answer.body.size() + answer.fill) +
                               "\r\n";
                    else
                        out += "Connection: close\r\n";
                    out += "\r\n" + answer.body;
                    guard->write(out);
                    // Nonzero fill, whether a count or endless, is streamed after the body.
                    if (answer.fill != 0)
                        sendFill(guard, std::make_shared<qint64>(answer.fill), answer.fillByte);
                };
                if (answer.delay.count() > 0)
                    QTimer::singleShot(answer.delay, socket, send);
                else
                    send();
            }
        });
    }
}

static constexpr qint64 fillPiece = 256 * 1024;

void ScriptedServer::sendFill(QTcpSocket* socket, std::shared_ptr<qint64> left, char byte) {
    // Topped up whenever the socket has written most of what it holds, so only a few pieces are
    // ever buffered here.
    auto topUp = [this, socket, left, byte] {
        // Keeps under 256 KiB queued in the socket. With fill 1,000,000, three 262,144-byte pieces
        // go out, then a last one of 213,568; negative left never shrinks, so the fill never ends.
        while (*left != 0 && socket->bytesToWrite() < fillPiece) {
            const qint64 size = *left < 0 ? fillPiece : std::min(fillPiece, *left);
            socket->write(QByteArray(size, byte));
            m_fillSent += size;
            if (*left > 0) *left -= size;
        }
    };
    // Every bytesWritten calls topUp again, so the fill goes only as fast as the client reads it.
    connect(socket, &QTcpSocket::bytesWritten, this, topUp);
    topUp();
}

} // namespace cobaltine::test
