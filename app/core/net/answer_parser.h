// Reads one HTTP/1.1 answer from a device as its bytes arrive: the head, then the body by its
// framing (none, Content-Length, chunked, or until the connection closes), holding no more body
// than the reader allows.
#pragma once

#include "net/http_server.h"

#include <QByteArray>
#include <QIODevice>
#include <deque>
#include <optional>
#include <vector>

namespace cobaltine::net {

class AnswerParser {
public:
    enum class Failure { None, Unreadable, TooLarge };

    static constexpr qsizetype maxHead = 64 * 1024;
    static constexpr qsizetype maxLine = 8 * 1024;

    // A HEAD request's answer has no body, whatever its head says.
    explicit AnswerParser(bool head = false) : m_headRequest(head) {}

    // Body bytes held before reading pauses; 0 holds any amount.
    void setLimit(qint64 bytes) { m_limit = std::max<qint64>(0, bytes); }
    qint64 limit() const { return m_limit; }
    // The most body bytes the answer may have; 0 allows any length.
    void setMaxBody(qint64 bytes) { m_maxBody = std::max<qint64>(0, bytes); }
    qint64 maxBody() const { return m_maxBody; }

    // Takes what the device holds, as far as there is room, into the head and the body. `closed`
    // says the peer closed the connection, so a body without a length ends where the bytes do.
    // Answers whether body bytes were added. Once failed, it takes nothing more.
    bool pull(QIODevice& in, bool closed);
    Failure failure() const { return m_failure; }

    bool hasHead() const { return m_status != 0; }
    int status() const { return m_status; }
    // Names in lower case.
    const HeaderList& headers() const { return m_headers; }
    std::optional<QByteArray> header(const QByteArray& name) const;
    // The body's length when the answer names a valid one.
    std::optional<qint64> contentLength() const { return m_length; }
    // The connection may carry the next request once the body is done.
    bool keepAlive() const { return m_keepAlive; }
    bool bodyDone() const { return m_bodyDone; }
    // Bytes taken from the device but not parsed yet.
    bool hasUnparsed() const { return !m_raw.isEmpty(); }

    // Body bytes received and not read yet.
    qint64 held() const { return m_held; }
    QByteArray read(qint64 max);
    // Copies up to max body bytes into the caller's buffer and answers how many.
    qint64 read(char* into, qint64 max);

    // Body bytes are taken from the device in pieces of at most this size, whose arrays are kept
    // and reused: a long stream does not take fresh memory from the system for every read.
    static constexpr qint64 pieceSize = 64 * 1024;

private:
    enum class Body { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    bool parseHead(QIODevice& in);
    bool pullChunked(QIODevice& in);
    std::optional<QByteArray> line(QIODevice& in);
    qint64 room() const;
    QByteArray receive(QIODevice& in, qint64 max);
    void take(QByteArray data);
    void recycle(QByteArray&& piece);
    bool fail(Failure failure);

    static constexpr std::size_t maxSpare = 4;

    bool m_headRequest;
    QByteArray m_raw;
    qsizetype m_scanned = 0; // bytes of m_raw searched for the end of a head or line
    int m_status = 0;
    HeaderList m_headers;
    bool m_keepAlive = false;
    Body m_body = Body::None;
    std::optional<qint64> m_length;
    qint64 m_remaining = 0; // of the body (Length) or of the current chunk (Chunked)
    ChunkStep m_chunkStep = ChunkStep::Size;
    std::deque<QByteArray> m_pieces;
    std::vector<QByteArray> m_spare; // arrays of pieces already read
    qint64 m_held = 0;
    qint64 m_limit = 0;
    qint64 m_maxBody = 0;
    qint64 m_bodyReceived = 0;
    bool m_bodyDone = false;
    Failure m_failure = Failure::None;
};

} // namespace cobaltine::net
