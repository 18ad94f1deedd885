// Hashing a cached file through the upload source against `openssl dgst -sha256` on the same
// file. Prints the ratio (reference time / our time; 1.0 is parity) as its last line.
// Usage: bench_hash [size in MiB, default 1024]
#include "transfer/upload/byte_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;

namespace {

double seconds(const std::function<void()>& fn) {
    QElapsedTimer timer;
    timer.start();
    fn();
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = app.arguments().size() > 1 ? app.arguments()[1].toLongLong() : 1024;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.bin"));
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i * 31 + i / 977);
        for (qint64 i = 0; i < mib; ++i) {
            block[0] = char(i);
            file.write(block);
        }
    }
    // Warm the page cache so both sides read from memory.
    const QString ours = FileByteSource::sha256Of(path);

    QString reference;
    const double theirs = seconds([&] {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
        openssl.waitForFinished(-1);
        reference =
            QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(QLatin1Char(' '), -1);
    });
    QString again;
    const double mine = seconds([&] { again = FileByteSource::sha256Of(path); });
    if (ours != reference || again != reference) {
        std::fprintf(stderr, "hash differs: %s vs %s\n", qPrintable(ours), qPrintable(reference));
        return 1;
    }
    std::printf("file %lld MiB\nopenssl dgst -sha256: %.3f s (%.0f MiB/s)\nupload source hash:   %.3f s "
                "(%.0f MiB/s)\n",
                static_cast<long long>(mib), theirs, mib / theirs, mine, mib / mine);
    std::printf("%.2f\n", theirs / mine);
    return 0;
}
