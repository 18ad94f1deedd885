// Uploading a file through the uploader to a loopback sink cloud, against curl PUTting the same
// 8 MiB chunks to the same sink in the same run; or the peak memory of the uploader above idle.
// Usage: bench_upload speed [MiB, default 1024]   last line: curl time / our time (1.0 is parity)
//        bench_upload memory [MiB, default 2048]  last line: peak resident MiB above idle
// The sink (bench_upload sink) answers the upload endpoints and throws the chunks away.
#include "connect.h"
#include "transfer/uploader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;

namespace {

constexpr qint64 chunk = 8 * 1024 * 1024;

// One connection of the sink: reads requests, drops chunk bodies as they stream in.
void serve(QTcpSocket* socket) {
    struct State {
        QByteArray head;
        qint64 remaining = -1; // body bytes still to read; -1 while reading the head
        QByteArray method, path, body;
        bool keepBody = false;
    };
    auto state = std::make_shared<State>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, state] {
        for (;;) {
            if (state->remaining < 0) {
                state->head += socket->read(64 * 1024);
                const qsizetype end = state->head.indexOf("\r\n\r\n");
                if (end < 0) {
                    if (socket->bytesAvailable() == 0) return;
                    continue;
                }
                const QList<QByteArray> lines = state->head.left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).split(' ');
                state->method = first.value(0);
                state->path = first.value(1);
                state->remaining = 0;
                for (const QByteArray& line : lines)
                    if (line.toLower().startsWith("content-length:"))
                        state->remaining = line.mid(15).trimmed().toLongLong();
                state->keepBody = state->method == "POST";
                const QByteArray rest = state->head.mid(end + 4);
                state->head.clear();
                state->body.clear();
                const qint64 take = std::min<qint64>(rest.size(), state->remaining);
                if (state->keepBody) state->body += rest.left(take);
                state->remaining -= take;
            } else if (state->remaining > 0) {
                const QByteArray data = socket->read(std::min<qint64>(state->remaining, 1024 * 1024));
                if (data.isEmpty()) return;
                if (state->keepBody) state->body += data;
                state->remaining -= data.size();
            }
            if (state->remaining != 0) continue;
            QByteArray answer = "{}";
            if (state->path == "/api/v1/uploads") {
                const qint64 size = QJsonDocument::fromJson(state->body).object().value("size").toInteger();
                answer = QJsonDocument(QJsonObject{{"id", "s1"},
                                                   {"state", "open"},
                                                   {"chunk_size", chunk},
                                                   {"chunk_count", (size + chunk - 1) / chunk},
                                                   {"received_chunks", QJsonArray()},
                                                   {"received_bytes", 0}})
                             .toJson(QJsonDocument::Compact);
            } else if (state->path.endsWith("/complete")) {
                answer = R"({"id":"n1","name":"bench.bin"})";
            } else if (state->path == "/api/v1/me/hashes") {
                answer = R"({"present":[]})";
            }
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(answer.size()) + "\r\n\r\n" + answer);
            state->remaining = -1;
            if (socket->bytesAvailable() == 0) return;
        }
    });
}

int sink() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection())
            serve(socket);
    });
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

qint64 residentKiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1, QStringLiteral("speed"));
    if (mode == QStringLiteral("sink")) return sink();
    const qint64 mib =
        args.size() > 2 ? args[2].toLongLong() : (mode == QStringLiteral("memory") ? 2048 : 1024);

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, 'u');
        for (qint64 i = 0; i < mib; ++i)
            file.write(block);
    }
    QProcess sinkProcess;
    sinkProcess.start(QCoreApplication::applicationFilePath(), {QStringLiteral("sink")});
    sinkProcess.waitForReadyRead(-1);
    const QString base =
        QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(sinkProcess.readLine()).trimmed();

    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {base};
    auto api = std::make_shared<Api>(profile, &connector, QStringLiteral("tok"), QStringLiteral("desktop"));
    auto job = std::make_shared<UploadJob>();
    job->source = path;
    job->name = QStringLiteral("bench.bin");
    job->size = mib * 1024 * 1024;
    job->parentId = QStringLiteral("p1");
    job->sha256 = QStringLiteral("0");
    job->skipDuplicates = false;

    // Reset the peak so that it covers the upload alone.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly)) clear.write("5");
    clear.close();
    const qint64 idle = residentKiB("VmRSS:");
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    [](ApiPtr a, std::shared_ptr<UploadJob> j, QEventLoop& l) -> QCoro::Task<void> {
        co_await runJob(a, j);
        l.quit();
    }(api, job, loop);
    if (job->state == QStringLiteral("uploading")) loop.exec();
    const double mine = timer.nsecsElapsed() / 1e9;
    if (job->state != QStringLiteral("done")) {
        std::fprintf(stderr, "upload ended %s: %s\n", qPrintable(job->state),
                     qPrintable(job->error.value_or(QString())));
        return 1;
    }
    if (mode == QStringLiteral("memory")) {
        const double above = (residentKiB("VmHWM:") - idle) / 1024.0;
        std::printf("file %lld MiB\nidle %.1f MiB, peak %.1f MiB above idle\n%.1f\n",
                    static_cast<long long>(mib), idle / 1024.0, above, above);
        sinkProcess.kill();
        sinkProcess.waitForFinished();
        return 0;
    }

    // curl sends the same chunks, one connection, one request per chunk.
    const QString chunkPath = folder.filePath(QStringLiteral("chunk.bin"));
    {
        QFile file(chunkPath);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(chunk, 'u'));
    }
    // No "Expect: 100-continue": the sink never sends an interim answer, and curl would wait.
    QStringList curlArgs{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                         QStringLiteral("-H"), QStringLiteral("Expect:")};
    for (qint64 i = 0; i < (job->size + chunk - 1) / chunk; ++i)
        curlArgs << QStringLiteral("-T") << chunkPath
                 << base + QStringLiteral("/api/v1/uploads/s1/chunks/%1").arg(i);
    QProcess curl;
    timer.restart();
    curl.start(QStringLiteral("curl"), curlArgs);
    curl.waitForFinished(-1);
    const double theirs = timer.nsecsElapsed() / 1e9;
    sinkProcess.kill();
    sinkProcess.waitForFinished();
    std::printf("file %lld MiB\ncurl:     %.3f s (%.0f MiB/s)\nuploader: %.3f s (%.0f MiB/s)\n",
                static_cast<long long>(mib), theirs, mib / theirs, mine, mib / mine);
    std::printf("%.2f\n", theirs / mine);
    return 0;
}
