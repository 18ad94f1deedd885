// Rounds of a timed comparison and the summary line the benchmarks end with.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace cobaltine::bench {

// The benchmark's own number of rounds, at least five; BENCH_ROUNDS asks for more.
inline int roundCount(int usual = 5) {
    return std::max({5, usual, qEnvironmentVariableIntValue("BENCH_ROUNDS")});
}

struct Side {
    QString name;
    // One run of this side, in seconds.
    std::function<double()> seconds;
};

// Each round runs every side once, starting one side later than the round before, so that no side
// always runs first, or always right after another side's disk writes. Answers the seconds per
// side, per round.
inline QList<QList<double>> runRounds(const QList<Side>& sides, int rounds,
                                      const std::function<void()>& between = {}) {
    QList<QList<double>> times(sides.size());
    for (int round = 0; round < rounds; ++round) {
        QByteArray line = "round " + QByteArray::number(round + 1) + ":";
        for (qsizetype k = 0; k < sides.size(); ++k) {
            const qsizetype side = (round + k) % sides.size();
            if (between) between();
            const double took = sides[side].seconds();
            times[side] << took;
            line += ' ' + sides[side].name.toUtf8() + ' ' + QByteArray::number(took, 'f', 3) + " s";
        }
        std::printf("%s\n", line.constData());
        std::fflush(stdout);
    }
    return times;
}

inline double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    if (n == 0) return 0;
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The ratio of each round: top[i] / bottom[i].
inline QList<double> ratios(const QList<double>& top, const QList<double>& bottom) {
    QList<double> out;
    for (qsizetype i = 0; i < std::min(top.size(), bottom.size()); ++i)
        out << (bottom[i] > 0 ? top[i] / bottom[i] : 0);
    return out;
}

// "0.84 (median of 5 rounds, spread 0.80 to 0.90)": the median first, for scripts.
inline QByteArray summary(const QList<double>& perRound) {
    const auto [low, high] = std::minmax_element(perRound.begin(), perRound.end());
    return QByteArray::number(median(perRound), 'f', 2) + " (median of " +
           QByteArray::number(perRound.size()) + " rounds, spread " + QByteArray::number(*low, 'f', 2) +
           " to " + QByteArray::number(*high, 'f', 2) + ")";
}

// Writes back what earlier runs left dirty, so that no run pays for another's disk writes.
inline void settleDisk() {
    ::sync();
}

// Resets the process's peak resident size to its present size, so that VmHWM afterwards is the
// peak of what followed; exits when the kernel does not offer it, rather than report a wrong peak.
inline void resetPeak() {
    const int fd = ::open("/proc/self/clear_refs", O_WRONLY);
    const bool done = fd >= 0 && ::write(fd, "5", 1) == 1;
    if (fd >= 0) ::close(fd);
    if (!done) {
        std::fprintf(stderr, "cannot reset the peak memory (/proc/self/clear_refs)\n");
        std::exit(1);
    }
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:").
inline qint64 statusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    qint64 value = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, field, length) == 0) value = std::atoll(line + length);
    std::fclose(status);
    return value;
}

} // namespace cobaltine::bench
