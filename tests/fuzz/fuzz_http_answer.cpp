// An answer from the cloud through the bulk client's parser, fed in random splits with a reader
// that takes random amounts. Whatever the splits, the outcome is the one of the whole answer read
// at once, the body held never exceeds the read limit, and a body never exceeds its maximum.
//
// Input: the answer's bytes, then (taken from the end) a flags byte and a seed for the splits.
#include "fuzz_support.h"
#include "net/answer_parser.h"

#include <QIODevice>
#include <cstdint>
#include <cstring>
#include <fuzzer/FuzzedDataProvider.h>

using namespace cobaltine;
using net::AnswerParser;

namespace {

// The receiving end of a connection: bytes arrive when the test says so.
class Pipe : public QIODevice {
public:
    Pipe() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }
    void arrive(const QByteArray& bytes) { m_pending += bytes; }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override {
        const qint64 n = std::min<qint64>(max, m_pending.size());
        if (n == 0) return 0;
        std::memcpy(data, m_pending.constData(), size_t(n));
        m_pending.remove(0, n);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_pending;
};

struct Outcome {
    AnswerParser::Failure failure = AnswerParser::Failure::None;
    int status = 0;
    net::HeaderList headers;
    std::optional<qint64> length;
    QByteArray body;
    bool done = false;
};

QString describe(const Outcome& o) {
    return QStringLiteral("failure %1 status %2 body %3 done %4")
        .arg(int(o.failure))
        .arg(o.status)
        .arg(o.body.size())
        .arg(o.done);
}

Outcome outcomeOf(const AnswerParser& parser, QByteArray body) {
    Outcome o;
    o.failure = parser.failure();
    o.status = parser.status();
    o.headers = parser.headers();
    o.length = parser.contentLength();
    o.body = std::move(body);
    o.done = parser.bodyDone();
    return o;
}

// A small generator of split and read sizes, so the input decides them without a byte per split.
struct Steps {
    quint32 state;
    qint64 next(qint64 most) {
        state = state * 1664525u + 1013904223u;
        return 1 + qint64((state >> 8) % quint32(most));
    }
};

void checkHeld(const AnswerParser& parser, qint64 limit) {
    FUZZ_CHECK(parser.held() >= 0 && (limit == 0 || parser.held() <= limit),
               QStringLiteral("held %1 of %2").arg(parser.held()).arg(limit));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const auto flags = input.ConsumeIntegral<uint8_t>();
    const auto seed = input.ConsumeIntegral<uint32_t>();
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray answer(rest.data(), qsizetype(rest.size()));
    const bool head = flags & 1;
    static constexpr qint64 limits[] = {0, 1, 7, 4096};
    static constexpr qint64 maxBodies[] = {0, 5, 100, 1 << 20};
    const qint64 limit = limits[(flags >> 1) & 3];
    const qint64 maxBody = maxBodies[(flags >> 3) & 3];

    // At once, from a closed connection.
    AnswerParser whole(head);
    whole.setMaxBody(maxBody);
    Pipe all;
    all.arrive(answer);
    whole.pull(all, true);
    const Outcome expected = outcomeOf(whole, whole.read(whole.held()));

    // In pieces, with a limit and a reader that takes a little at a time.
    AnswerParser split(head);
    split.setMaxBody(maxBody);
    split.setLimit(limit);
    Pipe pipe;
    Steps steps{seed};
    QByteArray body;
    for (qsizetype at = 0; at < answer.size();) {
        const qint64 n = steps.next(64);
        pipe.arrive(answer.mid(at, n));
        at += n;
        split.pull(pipe, false);
        checkHeld(split, limit);
        body += split.read(steps.next(16));
    }
    // The peer closes; the reader takes everything, making room for the rest. Each round either
    // takes a byte or ends, so this is bounded by the answer's size.
    for (qsizetype round = 0; round <= answer.size() + 2; ++round) {
        const bool added = split.pull(pipe, true);
        checkHeld(split, limit);
        const QByteArray piece = split.read(split.held());
        body += piece;
        if (!added && piece.isEmpty()) break;
    }
    const Outcome got = outcomeOf(split, body);

    const QString both = describe(expected) + QStringLiteral(" / ") + describe(got);
    FUZZ_CHECK(got.failure == expected.failure, both);
    if (maxBody > 0 && expected.failure != AnswerParser::Failure::TooLarge)
        FUZZ_CHECK(expected.body.size() <= maxBody, both);
    if (expected.failure != AnswerParser::Failure::None) return 0;
    FUZZ_CHECK(got.status == expected.status && got.headers == expected.headers &&
                   got.length == expected.length,
               both);
    FUZZ_CHECK(got.body == expected.body && got.done == expected.done, both);
    if (expected.length) FUZZ_CHECK(*expected.length >= 0, both);
    if (expected.status != 0) FUZZ_CHECK(expected.status >= 100 && expected.status <= 999, both);
    if (head) FUZZ_CHECK(expected.body.isEmpty(), both);
    // A body of a named length that completed has exactly that length.
    if (expected.done && expected.length && !head && expected.status != 204 && expected.status != 304 &&
        !whole.header("transfer-encoding").value_or(QByteArray()).toLower().contains("chunked"))
        FUZZ_CHECK(expected.body.size() == *expected.length, both);
    return 0;
}
