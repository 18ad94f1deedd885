// Fixtures for tests of the API client: a connector whose address re-pick is scripted, a client
// for one address, a signed-in client of a scripted server, the SHA-256 of bytes as the server
// writes it, upload jobs over real files, and the process's peak memory.
#pragma once

#include "api/api.h"
#include "connect.h"
#include "fake_time.h"
#include "scripted_server.h"
#include "transfer/upload/upload_job.h"

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <memory>

namespace cobaltine::test {

// Re-picks by moving the profile to nextAddress, counting the picks; with no next address the
// re-pick finds nothing, as when every address is down.
class ScriptedConnector : public Connector {
public:
    explicit ScriptedConnector(TimeSource& time)
        : Connector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time) {}
    QString nextAddress;
    int picks = 0;
    QCoro::Task<QString> pickAddress(ProfilePtr profile) override {
        ++picks;
        if (nextAddress.isEmpty())
            throw ConnectError(QStringLiteral("The cloud did not answer at any of its addresses."));
        profile->current = nextAddress;
        co_return nextAddress;
    }
};

inline QString sha(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A client of the cloud at one address, desktop profile.
inline ApiPtr apiAt(const QString& address, Connector& connector,
                    std::optional<QString> token = std::nullopt) {
    auto profile = std::make_shared<CloudProfile>();
    profile->cloudKey = QStringLiteral("AAAA-BBBB-CCCC");
    profile->addresses = {address};
    return std::make_shared<Api>(profile, &connector, std::move(token), QStringLiteral("desktop"));
}

// Base of test classes whose client (token "tok") talks to a fresh scripted server in each test;
// their init() calls start().
class ScriptedApiTest : public QObject {
protected:
    void start() {
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        server = std::make_unique<ScriptedServer>();
        api = apiAt(server->base(), *connector, QStringLiteral("tok"));
    }

    FakeTimeSource time;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<ScriptedServer> server;
    ApiPtr api;
};

// The process's peak resident memory in KiB since the last resetPeakMemory (Linux).
inline qint64 peakMemoryKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
inline void resetPeakMemory() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) refs.write("5");
}

inline QStringList names(const QList<Node>& nodes) {
    QStringList out;
    for (const Node& node : nodes)
        out << node.name();
    return out;
}

// A job uploading a file with these bytes, written into the folder.
inline std::shared_ptr<UploadJob> fileJob(const QTemporaryDir& folder, const QByteArray& content,
                                          const QString& name, const QString& parentId) {
    const QString path = folder.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    auto job = std::make_shared<UploadJob>();
    job->source = path;
    job->name = name;
    job->size = content.size();
    job->parentId = parentId;
    return job;
}

} // namespace cobaltine::test
