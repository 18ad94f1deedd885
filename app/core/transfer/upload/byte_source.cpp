#include "transfer/upload/byte_source.h"

#include "errors.h"
#include "vesp_transfer/transfer.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent>
#include <openssl/evp.h>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#endif

namespace cobaltine {

namespace {

// Large blocks keep the hash close to the speed of the digest itself.
constexpr qint64 hashBlock = 4 * 1024 * 1024;

QString readFailure(const QString& path, const QString& why) {
    return QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(path), why);
}

// What a worker hands back: exceptions stay on the thread that throws them.
struct ReadResult {
    QByteArray bytes;
    QString error;
};

} // namespace

FileByteSource::FileByteSource(QString path) : m_path(std::move(path)) {}

FileByteSource::~FileByteSource() = default;

QCoro::Task<QByteArray> FileByteSource::read(qint64 offset, qint64 length) {
    if (!m_file) m_file = std::make_shared<QFile>(m_path);
    // Allocated here rather than on the worker: memory of the thread pool's own malloc arenas is
    // kept after chunks are freed on this thread, and an upload's peak grew by several chunks.
    QByteArray buffer(std::max<qint64>(length, 0), Qt::Uninitialized);
    // The future is made apart from the co_await: GCC mishandles a capturing lambda inside it.
    QFuture<ReadResult> reading =
        QtConcurrent::run([file = m_file, offset, length, buffer = std::move(buffer)]() mutable {
            ReadResult r;
            if (!file->isOpen() && !file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
                r.error = readFailure(file->fileName(), file->errorString());
                return r;
            }
            if (length <= 0) return r;
            if (!file->seek(offset)) {
                // Past the end: the file shrank; the caller sees the short read.
                if (offset >= file->size()) return r;
                r.error = readFailure(file->fileName(), file->errorString());
                return r;
            }
            r.bytes = std::move(buffer);
            qint64 got = 0;
            while (got < length) {
                const qint64 n = file->read(r.bytes.data() + got, length - got);
                if (n < 0) {
                    r.error = readFailure(file->fileName(), file->errorString());
                    return r;
                }
                if (n == 0) break;
                got += n;
            }
            r.bytes.truncate(got);
            return r;
        });
    const ReadResult result = co_await reading;
    if (!result.error.isEmpty()) throw FileError(result.error);
    co_return result.bytes;
}

QCoro::Task<QString> FileByteSource::hash() {
    QFuture<ReadResult> hashing = QtConcurrent::run([path = m_path] {
        ReadResult r;
        try {
            r.bytes = sha256Of(path).toLatin1();
        } catch (const FileError& e) {
            r.error = e.message();
        }
        return r;
    });
    const ReadResult result = co_await hashing;
    if (!result.error.isEmpty()) throw FileError(result.error);
    co_return QString::fromLatin1(result.bytes);
}

QCoro::Task<void> FileByteSource::close() {
    m_file.reset();
    co_return;
}

QString FileByteSource::sha256Of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw FileError(readFailure(path, file.errorString()));
#ifdef Q_OS_LINUX
    ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) qFatal("SHA-256 is not available.");
    QByteArray block(hashBlock, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(block.data(), block.size());
        if (n < 0) throw FileError(readFailure(path, file.errorString()));
        if (n == 0) break;
        EVP_DigestUpdate(ctx.get(), block.constData(), static_cast<size_t>(n));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &digestLength);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), digestLength).toHex());
}

QCoro::Task<QByteArray> UriByteSource::read(qint64 offset, qint64 length) {
    co_return co_await Transfer::read(m_uri, offset, length);
}

QCoro::Task<QString> UriByteSource::hash() {
    co_return (co_await Transfer::sha256(m_uri)).first;
}

} // namespace cobaltine
