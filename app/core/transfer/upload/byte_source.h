// The content of an upload: a local file or a device item read over the transfer channel.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>

class QFile;

namespace cobaltine {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to length bytes from offset; fewer when the content is shorter.
    virtual QCoro::Task<QByteArray> read(qint64 offset, qint64 length) = 0;
    // Lowercase hex SHA-256 of the whole content.
    virtual QCoro::Task<QString> hash() = 0;
    // Releases what read opened; harmless when nothing was.
    virtual QCoro::Task<void> close() = 0;
};

// Reads and hashes on the thread pool, so the window never waits for the disk.
class FileByteSource : public ByteSource {
public:
    explicit FileByteSource(QString path);
    ~FileByteSource() override;
    const QString& path() const { return m_path; }

    QCoro::Task<QByteArray> read(qint64 offset, qint64 length) override;
    QCoro::Task<QString> hash() override;
    QCoro::Task<void> close() override;

    // The hash of a whole file, computed on the calling thread. Throws FileError.
    static QString sha256Of(const QString& path);

private:
    QString m_path;
    // Shared with the worker that reads, which may outlive this source.
    std::shared_ptr<QFile> m_file;
};

class UriByteSource : public ByteSource {
public:
    explicit UriByteSource(QString uri) : m_uri(std::move(uri)) {}
    const QString& uri() const { return m_uri; }

    QCoro::Task<QByteArray> read(qint64 offset, qint64 length) override;
    QCoro::Task<QString> hash() override;
    QCoro::Task<void> close() override { co_return; }

private:
    QString m_uri;
};

} // namespace cobaltine
