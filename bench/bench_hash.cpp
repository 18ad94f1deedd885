// Hashing a cached file through the upload source against `openssl dgst -sha256` on the same
// file, the two alternating over several rounds. openssl's time includes its start (a few ms).
// Last line: the median of the rounds' ratios, openssl's time / ours (1.0 is parity), and their spread.
// Usage: bench_hash [size in MiB, default 1024]
#include "rounds.h"
#include "transfer/upload/byte_source.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using namespace cobaltine;
using namespace cobaltine::bench;

namespace {

[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "bench_hash: %s\n", qPrintable(message));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = app.arguments().size() > 1 ? app.arguments()[1].toLongLong() : 1024;
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("bench.bin"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot write %1").arg(path));
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i * 31 + i / 977);
        for (qint64 i = 0; i < mib; ++i) {
            block[0] = char(i);
            file.write(block);
        }
    }
    // Warm the page cache so both sides read from memory.
    const QString expected = FileByteSource::sha256Of(path);

    const QList<Side> sides{
        {QStringLiteral("openssl"),
         [&] {
             QElapsedTimer timer;
             timer.start();
             QProcess openssl;
             openssl.start(QStringLiteral("openssl"),
                           {QStringLiteral("dgst"), QStringLiteral("-sha256"), path});
             openssl.waitForFinished(-1);
             const double took = timer.nsecsElapsed() / 1e9;
             const QString digest =
                 QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().section(QLatin1Char(' '), -1);
             if (digest != expected) fail(QStringLiteral("hash differs: %1 vs %2").arg(expected, digest));
             return took;
         }},
        {QStringLiteral("ours"),
         [&] {
             QElapsedTimer timer;
             timer.start();
             const QString digest = FileByteSource::sha256Of(path);
             const double took = timer.nsecsElapsed() / 1e9;
             if (digest != expected) fail(QStringLiteral("hash changed: %1 vs %2").arg(expected, digest));
             return took;
         }},
    };
    const QList<QList<double>> times = runRounds(sides, roundCount());
    const double theirs = median(times[0]), mine = median(times[1]);
    std::printf("file %lld MiB, medians: openssl dgst -sha256 %.3f s (%.0f MiB/s), upload source hash %.3f s "
                "(%.0f MiB/s)\nopenssl's time / ours:\n",
                static_cast<long long>(mib), theirs, mib / theirs, mine, mib / mine);
    std::printf("%s\n", summary(ratios(times[0], times[1])).constData());
    return 0;
}
