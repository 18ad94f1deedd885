/*
 * Parses an HTTP/1.x answer bit by bit, with pull called whenever the device has new bytes. The
 * head is parsed once; after that, body bytes are queued as pieces in m_pieces, which either read
 * hands out. m_raw holds bytes read ahead of framing: the head and chunk lines are parsed from it,
 * and body bytes are taken from it before the device is read directly. m_limit caps the bytes held
 * unread and m_maxBody caps the whole body. A failure is sticky, and the first one is kept. Pieces
 * that have been read are kept in a small spare pool and reused as buffers for later device reads.
 */
#include "net/answer_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace cobaltine::net {

// Names are stored in lower case during head parsing, so callers must ask in lower case; the first
// match wins.
std::optional<QByteArray> AnswerParser::header(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers)
        if (key == name) return value;
    return std::nullopt;
}

bool AnswerParser::fail(Failure failure) {
    // Returns false so that callers can write return fail(...).
    if (m_failure == Failure::None) m_failure = failure;
    return false;
}

QByteArray AnswerParser::read(qint64 max) {
    QByteArray out;
    while (max > 0 && !m_pieces.empty()) {
        QByteArray& front = m_pieces.front();
        if (front.size() <= max) {
            max -= front.size();
            // The first whole piece is moved without a copy; later pieces are appended and then
            // recycled.
            if (out.isEmpty()) {
                out = std::move(front);
            } else {
                out += front;
                recycle(std::move(front));
            }
            m_pieces.pop_front();
        } else {
            // For example, a front piece of 10 bytes with max 4 gives 4 bytes to out and keeps 6.
            out += front.left(max);
            front.remove(0, max);
            max = 0;
        }
    }
    // Lowering m_held gives room back, so a pull stopped at the limit can go on.
    m_held -= out.size();
    return out;
}

qint64 AnswerParser::read(char* into, qint64 max) {
    qint64 copied = 0;
    while (copied < max && !m_pieces.empty()) {
        QByteArray& front = m_pieces.front();
        const qint64 n = std::min<qint64>(front.size(), max - copied);
        std::memcpy(into + copied, front.constData(), size_t(n));
        copied += n;
        if (n == front.size()) {
            recycle(std::move(front));
            m_pieces.pop_front();
        } else {
            front.remove(0, n);
        }
    }
    m_held -= copied;
    return copied;
}

void AnswerParser::recycle(QByteArray&& piece) {
    // At most maxSpare buffers are kept, and only those whose storage no other QByteArray shares.
    if (m_spare.size() >= maxSpare || !piece.isDetached()) return;
    piece.resize(0); // keeps the allocation
    m_spare.push_back(std::move(piece));
}

bool AnswerParser::pull(QIODevice& in, bool closed) {
    if (m_failure != Failure::None) return false;
    // The head may take several pulls; until it is complete, nothing is added.
    if (!hasHead() && !parseHead(in)) return false;
    bool added = false;
    while (!m_bodyDone && m_failure == Failure::None) {
        // The limit has been reached. Bytes wait in the device until read frees room.
        if (room() <= 0) break;
        if (m_body == Body::None) {
            m_bodyDone = true;
        } else if (m_body == Body::Chunked) {
            if (!pullChunked(in)) break;
            added = true;
        } else {
            // A Length body asks for no more than it still lacks, so bytes beyond the body stay
            // unread.
            QByteArray data = receive(in, m_body == Body::Length ? std::min(room(), m_remaining) : room());
            if (data.isEmpty()) {
                // Such a body ends only once the caller reports the connection closed and no bytes
                // are left.
                if (m_body == Body::UntilClose && closed) m_bodyDone = true;
                break;
            }
            if (m_body == Body::Length) {
                m_remaining -= data.size();
                if (m_remaining == 0) m_bodyDone = true;
            }
            added = true;
            take(std::move(data));
        }
    }
    return added;
}

namespace {

// A Content-Length value: digits only, and a number that fits.
std::optional<qint64> lengthOf(const QByteArray& text) {
    // Digits only turns away "+5", "-1" or " 5". toLongLong then fails on a number too large, such
    // as twenty nines.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return n;
}

} // namespace

bool AnswerParser::parseHead(QIODevice& in) {
    for (;;) {
        // The limit holds however the bytes arrived: a head of up to maxHead bytes and its end.
        // Searched from where the last search stopped: a head that trickles in byte by byte costs
        // no more than one that arrives whole.
        const qsizetype end = m_raw.indexOf("\r\n\r\n", std::max<qsizetype>(0, m_scanned - 3));
        // The next search starts 3 bytes back, so a terminator split across reads is still found.
        // It resets to 0 once a head is found, because m_raw is then cut.
        m_scanned = end < 0 ? m_raw.size() : 0;
        // A head longer than maxHead, or maxHead + 4 bytes with no terminator, can never fit.
        if (end > maxHead || (end < 0 && m_raw.size() >= maxHead + 4)) return fail(Failure::Unreadable);
        if (end < 0) {
            if (in.bytesAvailable() == 0) return false;
            m_raw += in.read(maxHead + 4 - m_raw.size());
            continue;
        }
        const QList<QByteArray> lines = m_raw.left(end).split('\n');
        m_raw.remove(0, end + 4);
        // "HTTP/1.1 200 OK" splits into "HTTP/1.1", "200" and "OK".
        const QList<QByteArray> first = lines.first().trimmed().split(' ');
        bool ok = false;
        const int status = first.value(1).toInt(&ok);
        if (first.size() < 2 || !first[0].startsWith("HTTP/1.") || !ok || status < 100 || status > 999)
            return fail(Failure::Unreadable);
        // 1xx heads other than 101 are skipped, and the loop parses the next head from what is
        // left in m_raw.
        if (status < 200 && status != 101) continue; // an interim answer; the real one follows
        HeaderList headers;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // This also rejects a line with no colon or an empty name.
            if (colon <= 0) return fail(Failure::Unreadable);
            headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        m_status = status;
        m_headers = std::move(headers);
        const QByteArray connection = header("connection").value_or(QByteArray()).toLower();
        // An HTTP/1.0 answer never keeps the connection.
        m_keepAlive = first[0] == "HTTP/1.1" && !connection.contains("close");
        const QByteArray encoding = header("transfer-encoding").value_or(QByteArray()).toLower();
        // Two different lengths leave the body's end unknown.
        std::optional<QByteArray> lengthText;
        for (const auto& [name, value] : std::as_const(m_headers)) {
            if (name != "content-length") continue;
            // Repeated Content-Length headers with the same value pass.
            if (lengthText && *lengthText != value) return fail(Failure::Unreadable);
            lengthText = value;
        }
        const std::optional<qint64> length = lengthText ? lengthOf(*lengthText) : std::nullopt;
        // These answers carry no body, yet m_length keeps the announced length.
        if (m_headRequest || status == 204 || status == 304) {
            m_body = Body::None;
            m_length = length;
        } else if (encoding.contains("chunked")) {
            m_body = Body::Chunked;
        } else if (lengthText) {
            if (!length) return fail(Failure::Unreadable);
            if (m_maxBody > 0 && *length > m_maxBody) return fail(Failure::TooLarge);
            m_body = Body::Length;
            m_length = m_remaining = *length;
            if (*length == 0) m_bodyDone = true;
        } else {
            m_body = Body::UntilClose;
            // The body ends with the connection, so the connection cannot be reused.
            m_keepAlive = false;
        }
        return true;
    }
}

std::optional<QByteArray> AnswerParser::line(QIODevice& in) {
    for (;;) {
        // As for the head: at most maxLine bytes before the CRLF, however they arrived.
        const qsizetype end = m_raw.indexOf("\r\n", std::max<qsizetype>(0, m_scanned - 1));
        m_scanned = end < 0 ? m_raw.size() : 0;
        // The same bound as the head, with a 1-byte step back for a CRLF split across reads.
        if (end > maxLine || (end < 0 && m_raw.size() >= maxLine + 2)) {
            fail(Failure::Unreadable);
            return std::nullopt;
        }
        if (end >= 0) {
            QByteArray text = m_raw.left(end);
            m_raw.remove(0, end + 2);
            return text;
        }
        if (in.bytesAvailable() == 0) return std::nullopt;
        m_raw += in.read(maxLine + 2 - m_raw.size());
    }
}

bool AnswerParser::pullChunked(QIODevice& in) {
    // Framing is parsed from m_raw; chunk data is taken from m_raw, then straight from the device.
    for (;;) {
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            const auto text = line(in);
            if (!text) return false;
            bool ok = false;
            // Extensions after ';' are ignored; "1a" gives 26. Base-16 parsing accepts a sign,
            // hence the check for a negative size.
            const qint64 size = text->split(';').first().trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) return fail(Failure::Unreadable);
            m_remaining = size;
            // A chunk of size zero ends the data; the trailer follows.
            m_chunkStep = size == 0 ? ChunkStep::Trailer : ChunkStep::Data;
            break;
        }
        case ChunkStep::Data: {
            QByteArray data = receive(in, std::min(room(), m_remaining));
            if (data.isEmpty()) return false;
            m_remaining -= data.size();
            if (m_remaining == 0) m_chunkStep = ChunkStep::DataEnd;
            take(std::move(data));
            // Returning after each piece lets pull check the room again.
            return true;
        }
        case ChunkStep::DataEnd: {
            const auto text = line(in);
            if (!text) return false;
            // Chunk data must be followed directly by a CRLF.
            if (!text->isEmpty()) return fail(Failure::Unreadable);
            m_chunkStep = ChunkStep::Size;
            break;
        }
        case ChunkStep::Trailer: {
            const auto text = line(in);
            if (!text) return false;
            // Trailer lines are skipped until the empty one. This returns false because no data
            // was added.
            if (text->isEmpty()) {
                m_bodyDone = true;
                return false;
            }
            break;
        }
        }
    }
}

qint64 AnswerParser::room() const {
    // A limit of 0 means no limit on held bytes.
    qint64 room = m_limit > 0 ? m_limit - m_held : std::numeric_limits<qint64>::max();
    // One byte past the maximum is enough to know the answer is too long.
    if (m_maxBody > 0) room = std::min(room, m_maxBody + 1 - m_bodyReceived);
    return room;
}

QByteArray AnswerParser::receive(QIODevice& in, qint64 max) {
    if (max <= 0) return {};
    if (!m_raw.isEmpty()) {
        QByteArray data = m_raw.left(max);
        m_raw.remove(0, data.size());
        // m_raw just shrank, so a saved scan position would point past its bytes.
        m_scanned = 0;
        return data;
    }
    // Each piece is at most pieceSize bytes.
    const qint64 n = std::min({max, in.bytesAvailable(), pieceSize});
    if (n <= 0) return {};
    QByteArray data;
    if (!m_spare.empty()) {
        data = std::move(m_spare.back());
        m_spare.pop_back();
    }
    data.resize(n);
    const qint64 got = in.read(data.data(), n);
    // A read that fails returns -1 and leaves an empty piece, which take ignores.
    data.resize(std::max<qint64>(got, 0));
    return data;
}

void AnswerParser::take(QByteArray data) {
    if (data.isEmpty()) return;
    m_bodyReceived += data.size();
    // A body over the maximum is dropped, not queued.
    if (m_maxBody > 0 && m_bodyReceived > m_maxBody) {
        fail(Failure::TooLarge);
        return;
    }
    m_held += data.size();
    m_pieces.push_back(std::move(data));
}

} // namespace cobaltine::net
