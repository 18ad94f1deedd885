// The bulk client's answer reader on its own: framing rules that a wire test cannot pin down to
// the byte, and that its limits hold the same whether an answer arrives whole or byte by byte.
#include "net/answer_parser.h"

#include <QBuffer>
#include <QTest>

using namespace cobaltine;
using net::AnswerParser;

namespace {

// Reads the answer fed `step` bytes at a time (0: whole), then from a closed connection.
AnswerParser readAnswer(const QByteArray& answer, qsizetype step, bool head = false) {
    // With head set the parser expects no body after the head, even one that names a length: the
    // HEAD rows in framing_data come out bodyDone with nothing held and the length still reported.
    AnswerParser parser(head);
    QByteArray arrived;
    // The buffer reads straight from `arrived`, so bytes appended after it is opened can be read
    // by the next pull without reopening it.
    QBuffer in(&arrived);
    in.open(QIODevice::ReadOnly);
    // With step 0 this loop never runs; otherwise each slice is appended and pulled with the
    // connection still open. For example, step 1 on a 20-byte answer makes 20 pulls before the
    // closing one.
    for (qsizetype at = 0; step > 0 && at < answer.size(); at += step) {
        arrived += answer.mid(at, step);
        parser.pull(in, false);
    }
    // A whole answer becomes readable all at once, just before the single closing pull.
    if (step == 0) arrived = answer;
    // This last pull reports the connection closed, which is the only thing that ends a body
    // framed by close, as in the "until close" row.
    parser.pull(in, true);
    return parser;
}

} // namespace

// Each framing row is checked both whole and byte by byte, and each limit row also in 1000-byte
// slices, so a rule cannot hold in one split and fail in another.
class AnswerParserTest : public QObject {
    Q_OBJECT

private slots:
    void framing_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("head");
        // True when the parser ends with Failure::None; the other columns are checked only for
        // such rows.
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<qint64>("length"); // -1: none
        const QByteArray ok = "HTTP/1.1 200 OK\r\n";
        // Six bytes follow a length of 3, and only "abc" is taken as the body.
        QTest::newRow("length") << ok + "Content-Length: 3\r\n\r\nabcdef" << false << true
                                << QByteArray("abc") << qint64(3);
        // A repeated length is accepted when both copies agree; a different second value below
        // makes the answer unreadable.
        QTest::newRow("same length twice") << ok + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc"
                                           << false << true << QByteArray("abc") << qint64(3);
        QTest::newRow("two lengths") << ok + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nabcde" << false
                                     << false << QByteArray() << qint64(-1);
        // A leading sign is refused, although "+3" would read as three.
        QTest::newRow("signed length")
            << ok + "Content-Length: +3\r\n\r\nabc" << false << false << QByteArray() << qint64(-1);
        // Twenty digits do not fit in 64 bits, so the length is refused rather than wrapped.
        QTest::newRow("length past 64 bits") << ok + "Content-Length: 99999999999999999999\r\n\r\n"
                                             << false << false << QByteArray() << qint64(-1);
        // For a HEAD answer a malformed length does not fail the parse; it just reports no length.
        QTest::newRow("HEAD with a bad length") << ok + "Content-Length: -7\r\n\r\n"
                                                << true << true << QByteArray() << qint64(-1);
        QTest::newRow("HEAD with a length") << ok + "Content-Length: 700\r\n\r\n"
                                            << true << true << QByteArray() << qint64(700);
        // When both headers appear the chunked framing decides, so the body is "ab" and no length
        // is reported.
        QTest::newRow("chunked wins over length")
            << ok + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"
            << false << true << QByteArray("ab") << qint64(-1);
        // An HTTP/1.0 answer with neither header runs until the closing pull.
        QTest::newRow("until close") << QByteArray("HTTP/1.0 200 OK\r\n\r\nall of it") << false << true
                                     << QByteArray("all of it") << qint64(-1);
    }
    void framing() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, head);
        QFETCH(bool, readable);
        QFETCH(QByteArray, body);
        QFETCH(qint64, length);
        for (const qsizetype step : {qsizetype(0), qsizetype(1)}) {
            AnswerParser parser = readAnswer(answer, step, head);
            QCOMPARE(parser.failure() == AnswerParser::Failure::None, readable);
            if (!readable) continue;
            QVERIFY(parser.bodyDone());
            // held() is everything the parser has kept, so the whole body must be ready once
            // reading has ended.
            QCOMPARE(parser.read(parser.held()), body);
            QCOMPARE(parser.contentLength().value_or(-1), length);
        }
    }

    // A head or a chunk line at its limit is read, one byte more is not, however it arrives.
    void limitsHoldInAnySplit_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("readable");
        const QByteArray status = "HTTP/1.1 200 OK\r\nX: ";
        const QByteArray end = "\r\nContent-Length: 0\r\n\r\n";
        // The whole answer comes to maxHead + 4 bytes (status part 20, end 23, fill the rest), so
        // these rows pin down that four bytes past maxHead are still taken and five are not.
        const qsizetype fill = AnswerParser::maxHead - status.size() - end.size() + 4;
        QTest::newRow("head at the limit") << status + QByteArray(fill, 'x') + end << true;
        QTest::newRow("head past the limit") << status + QByteArray(fill + 1, 'x') + end << false;
        const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const QByteArray size = "1;";
        const QByteArray rest = "\r\na\r\n0\r\n\r\n";
        // "1;" opens a chunk extension that the e's stretch to exactly maxLine bytes before its CR
        // LF; the single data byte is "a".
        QTest::newRow("chunk line at the limit")
            << chunked + size + QByteArray(AnswerParser::maxLine - size.size(), 'e') + rest << true;
        QTest::newRow("chunk line past the limit")
            << chunked + size + QByteArray(AnswerParser::maxLine - size.size() + 1, 'e') + rest << false;
    }
    void limitsHoldInAnySplit() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, readable);
        // Step 1000 splits the answer into a few large slices, which can cross the limit in the
        // middle of a slice.
        for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(1000)})
            QCOMPARE(readAnswer(answer, step).failure() == AnswerParser::Failure::None, readable);
    }
};

QTEST_GUILESS_MAIN(AnswerParserTest)
#include "test_answer_parser.moc"
