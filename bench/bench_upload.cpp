// Uploading a file through the uploader to the dev server on loopback, against curl PUTting the
// same 8 MiB chunks to the same server, the sides alternating over several rounds; or the peak
// memory of the uploader above idle. The dev server runs as a child process, so its memory is not
// counted.
// Usage: bench_upload speed [MiB, default 1024]    last line: curl time / our time (1.0 is parity),
//                                                  the median of the rounds and their spread; curl
//                                                  with two transfers in parallel is reported too
//        bench_upload memory [MiB, default 2048]   last line: peak resident MiB above idle
//        bench_upload ceiling [MiB, default 1024]  as speed, against a sink that throws the chunks
//                                                  away: what the client can do when the disk and
//                                                  the server are not what holds it back
//        bench_upload responsive [MiB, default 4096]
//                        hashes and uploads a file (to the sink) while a window shows progress;
//                        last line: the longest the UI thread went without turning, in ms
// BENCH_CHUNK_DELAY_MS=n holds every chunk n ms in the dev server before it is taken, as a server's
// commit or a link's round trip would; with it, the two chunks the uploader keeps in flight show.
// Each side is timed from its first request to the last chunk's answer; the server's assembly of
// the file at completion (the same for both) is left out. Every upload goes to a session of its
// own, and the disk's write-back of earlier runs is done before each run starts.
#include "connect.h"
#include "rounds.h"
#include "run_sync.h"
#include "transfer/upload/uploader.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;
using namespace cobaltine::test;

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

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench_upload: %s\n", qPrintable(message));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("speed");
    const bool responsive = mode == QStringLiteral("responsive");
    if (responsive && qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> app(responsive ? new QApplication(argc, argv)
                                                     : new QCoreApplication(argc, argv));
    const QStringList args = app->arguments();
    if (mode == QStringLiteral("sink")) return sink();
    const bool toSink = mode == QStringLiteral("ceiling") || responsive;
    const qint64 mib = args.size() > 2                    ? args[2].toLongLong()
                       : mode == QStringLiteral("memory") ? 2048
                       : responsive                       ? 4096
                                                          : 1024;

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.bin"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (responsive) {
        // Sparse: reading it costs no disk, so the hashing runs as fast as it can.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.resize(mib * 1024 * 1024);
    } else {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qint64 i = 0; i < mib; ++i) {
            block.fill(char(i));
            hash.addData(block);
            file.write(block);
        }
    }

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    if (toSink)
        server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("sink")});
    else
        server.start(QStringLiteral(DEVSERVER_BIN),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"),
                      folder.filePath(QStringLiteral("server")), QStringLiteral("--user"),
                      QStringLiteral("ann:secret"), QStringLiteral("--faults")});
    if (!server.waitForReadyRead(60000)) fail(QStringLiteral("the server did not start"));
    const QByteArray startLine = server.readLine().trimmed();
    const QString base = toSink ? QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(startLine)
                                : QJsonDocument::fromJson(startLine)
                                      .object()
                                      .value(QStringLiteral("urls"))
                                      .toArray()
                                      .first()
                                      .toString();

    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {base};
    auto api = std::make_shared<Api>(profile, &connector, QStringLiteral("tok"), QStringLiteral("desktop"));
    QString root = QStringLiteral("p1");
    if (!toSink) {
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        root = runSync(api->root()).id();
        const int delay = qEnvironmentVariableIntValue("BENCH_CHUNK_DELAY_MS");
        if (delay > 0) {
            JsonMembers rule{{QStringLiteral("method"), QStringLiteral("PUT")},
                             {QStringLiteral("path"), QStringLiteral("/api/v1/uploads/[^/]+/chunks/[0-9]+")},
                             {QStringLiteral("delay_ms"), delay},
                             {QStringLiteral("times"), -1}};
            runSync(api->_json(QStringLiteral("POST"), QStringLiteral("/_dev/faults"), rule));
            std::printf("every chunk held %d ms by the server\n", delay);
        }
    }

    auto job = std::make_shared<UploadJob>();
    job->source = path;
    job->name = QStringLiteral("bench.bin");
    job->size = mib * 1024 * 1024;
    job->parentId = root;
    // Hashing has a benchmark of its own; here it runs only in the responsiveness check.
    if (!responsive) job->sha256 = QString::fromLatin1(hash.result().toHex());
    job->skipDuplicates = false;

    if (responsive) {
        QProgressBar window;
        window.setRange(0, 1000);
        window.resize(400, 40);
        window.show();
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, longest = 0, late = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            if (now - last > 50) ++late;
            last = now;
        });
        ticks.start(10);
        runSync(runJob(api, job, [&] { window.setValue(int(job->sent * 1000 / job->size)); }));
        const double took = clock.elapsed() / 1000.0;
        if (job->state != UploadState::Done)
            fail(QStringLiteral("the upload ended %1: %2")
                     .arg(stateText(job->state), job->error.value_or(QString())));
        std::printf(
            "file %lld MiB hashed and uploaded in %.1f s with the window open\n"
            "ticks of 10 ms more than 50 ms apart: %lld\nlongest pause of the UI thread (ms):\n%lld\n",
            static_cast<long long>(mib), took, late, longest);
        server.kill();
        server.waitForFinished();
        return 0;
    }

    if (mode == QStringLiteral("memory")) {
        // The peak is reset so that it covers the upload alone.
        resetPeak();
        const qint64 idle = statusKiB("VmRSS:");
        runSync(runJob(api, job));
        if (job->state != UploadState::Done)
            fail(QStringLiteral("the upload ended %1: %2")
                     .arg(stateText(job->state), job->error.value_or(QString())));
        const double above = (statusKiB("VmHWM:") - idle) / 1024.0;
        std::printf("file %lld MiB\nidle %.1f MiB, peak %.1f MiB above idle\n%.1f\n",
                    static_cast<long long>(mib), idle / 1024.0, above, above);
        server.terminate();
        server.waitForFinished();
        return 0;
    }

    // curl's copies of the chunks, written before any run is timed.
    const qint64 count = (job->size + chunk - 1) / chunk;
    QStringList pieces;
    {
        QFile source(path);
        source.open(QIODevice::ReadOnly);
        for (qint64 i = 0; i < count; ++i) {
            const QString piece = folder.filePath(QStringLiteral("chunk%1").arg(i));
            QFile file(piece);
            file.open(QIODevice::WriteOnly);
            file.write(source.read(chunk));
            pieces << piece;
        }
    }

    const auto uploader = [&] {
        auto run = std::make_shared<UploadJob>(*job);
        run->id = UploadJob::_newId();
        QElapsedTimer timer;
        timer.start();
        double took = 0;
        runSync(runJob(api, run, [&] {
            if (run->sent == run->size && took == 0) took = timer.nsecsElapsed() / 1e9;
        }));
        if (run->state != UploadState::Done)
            fail(QStringLiteral("the upload ended %1: %2")
                     .arg(stateText(run->state), run->error.value_or(QString())));
        return took;
    };
    // curl sends the chunks to a session of its own, one request per chunk, on one connection or
    // (parallel) on two with two requests in flight.
    const auto curl = [&](bool parallel) {
        const UploadSession session = runSync(api->createUpload(
            std::nullopt, QStringLiteral("curl.bin"), root, false, job->sha256, job->size, std::nullopt));
        const QString sessionId = session.id;
        const QString chunks =
            base + QStringLiteral("/api/v1/uploads/") + sessionId + QStringLiteral("/chunks/");
        // The parallel progress meter ignores -s.
        QStringList args{QStringLiteral("--no-progress-meter")};
        if (parallel)
            args << QStringLiteral("--parallel") << QStringLiteral("--parallel-max") << QStringLiteral("2");
        for (qint64 i = 0; i < count; ++i) {
            if (i > 0) args << QStringLiteral("--next");
            // No "Expect: 100-continue", which would cost curl a round trip per chunk.
            args << QStringLiteral("-s") << QStringLiteral("-f") << QStringLiteral("-o")
                 << QStringLiteral("/dev/null") << QStringLiteral("-H") << QStringLiteral("Expect:")
                 << QStringLiteral("-H") << QStringLiteral("Authorization: Bearer ") + *api->token()
                 << QStringLiteral("-T") << pieces[i] << chunks + QString::number(i);
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(QStringLiteral("curl"), args);
        process.waitForFinished(-1);
        const double took = timer.nsecsElapsed() / 1e9;
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            fail(QStringLiteral("curl failed"));
        // Completing checks that every chunk arrived whole, and drops the chunks from the disk.
        if (!toSink) runSync(api->completeUpload(sessionId));
        return took;
    };

    QList<Side> sides{{QStringLiteral("uploader"), uploader},
                      {QStringLiteral("curl"), [&] { return curl(false); }}};
    if (!toSink) sides.append({QStringLiteral("curl-parallel-2"), [&] { return curl(true); }});
    const QList<QList<double>> times = runRounds(sides, roundCount(), settleDisk);
    server.terminate();
    server.waitForFinished();

    const double mine = median(times[0]), theirs = median(times[1]);
    std::printf("file %lld MiB in %lld chunks to %s, medians:\nuploader: %.3f s (%.0f MiB/s)\n"
                "curl:     %.3f s (%.0f MiB/s)\n",
                static_cast<long long>(mib), static_cast<long long>(count),
                toSink ? "a sink" : "the dev server", mine, mib / mine, theirs, mib / theirs);
    if (times.size() > 2) {
        const double parallel = median(times[2]);
        std::printf("curl, two transfers in parallel: %.3f s (%.0f MiB/s)\n"
                    "its time / ours: %s\n",
                    parallel, mib / parallel, summary(ratios(times[2], times[0])).constData());
    }
    std::printf("curl's time / ours:\n%s\n", summary(ratios(times[1], times[0])).constData());
    return 0;
}
