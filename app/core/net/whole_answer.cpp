/*
 * Reads a reply of Qt's client whole into memory under a size cap, a deadline and a same-origin
 * rule for redirects, and turns each way it can end early into the program's errors. readWhole
 * connects handlers that may abort the reply, waits for it to finish, then reports the first
 * recorded cause in a fixed order.
 */
#include "net/whole_answer.h"

#include "errors.h"
#include "net/deadline.h"

#include <QCoroSignal>

namespace cobaltine {

namespace {

// What Qt may hold between two reads of ours.
constexpr qint64 readPiece = 256 * 1024;

// Shared by the signal handlers and the coroutine. tooLarge and cut each stop further reading;
// encoded marks a reply aborted for its Content-Encoding.
struct Reading {
    QByteArray body;
    bool tooLarge = false;
    bool cut = false;
    bool encoded = false;
};

int defaultPort(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == QStringLiteral("https")) return 443;
    if (scheme == QStringLiteral("http")) return 80;
    return -1;
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

bool isRedirect(const QNetworkReply* reply) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status >= 300 && status < 400;
}

bool isEncoded(const QNetworkReply* reply) {
    return isEncoding(reply->rawHeader(QByteArrayLiteral("Content-Encoding")));
}

// Rounds down: a cap of 1.5 MB reads "1 MB", one under 1 KB reads "0 KB".
QString sizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024) return QStringLiteral("%1 MB").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 KB").arg(bytes / 1024);
}

// Moves what has arrived into the body; past the cap the reply is ended.
void take(QNetworkReply* reply, Reading& reading, qint64 cap, AtCap atCap) {
    // A reply aborted at the cap, or otherwise closed, yields nothing more.
    if (reading.tooLarge || reading.cut || !reply->isOpen()) return;
    const QByteArray piece = reply->readAll();
    // With a cap of 100 and 90 bytes held, a 20-byte piece has room 10: Stop keeps 10 and marks
    // the body cut; Fail keeps none and marks it too large. Either way the reply is aborted.
    const qint64 room = cap - reading.body.size();
    if (piece.size() <= room) {
        reading.body += piece;
        return;
    }
    if (atCap == AtCap::Stop) {
        reading.body += piece.left(room);
        reading.cut = true;
    } else {
        reading.tooLarge = true;
    }
    reply->abort();
}

} // namespace

void prepareRequest(QNetworkRequest& request, Redirects redirects) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         redirects == Redirects::Never ? QNetworkRequest::ManualRedirectPolicy
                                                       : QNetworkRequest::UserVerifiedRedirectPolicy);
    // Set by us, so Qt leaves any encoding alone; throwIfEncoded refuses one the server sends anyway.
    request.setRawHeader(QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity"));
}

// Under the user-verified policy, Qt follows a redirect only after redirectAllowed is emitted.
// Same-origin targets get it; any other is recorded for readWhole and ends the reply.
std::shared_ptr<std::optional<RefusedRedirect>> keepToOrigin(QNetworkReply* reply) {
    auto refused = std::make_shared<std::optional<RefusedRedirect>>();
    const QUrl origin = reply->request().url();
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, origin, refused](const QUrl& target) {
        if (sameOrigin(origin, target)) {
            emit reply->redirectAllowed();
            return;
        }
        *refused =
            RefusedRedirect{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), target};
        reply->abort();
    });
    return refused;
}

void throwRefusedRedirect(const RefusedRedirect& refused) {
    // Shows only scheme, host and port, so no user info, path or query of the target reaches the
    // message.
    const QString where =
        refused.target
            .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
            .toDisplayString();
    throw ApiError(refused.status,
                   QStringLiteral("The cloud tried to send this request on to %1. The app did not follow, so "
                                  "your sign-in and your data stay with your cloud.")
                       .arg(where));
}

bool isEncoding(const QByteArray& contentEncoding) {
    const QByteArray encoding = contentEncoding.trimmed().toLower();
    return !encoding.isEmpty() && encoding != QByteArrayLiteral("identity");
}

FormatError encodedAnswer(const QUrl& url, const QByteArray& contentEncoding) {
    return FormatError(QStringLiteral("The answer from %1 came in an encoding the app does not read (%2).")
                           .arg(url.host(), QString::fromLatin1(contentEncoding).left(40)));
}

FormatError tooLargeAnswer(const QUrl& url, qint64 cap) {
    return FormatError(QStringLiteral("The answer from %1 is larger than %2; the app stopped reading it.")
                           .arg(url.host(), sizeText(cap)));
}

void throwIfEncoded(const QNetworkReply* reply) {
    if (!isEncoded(reply)) return;
    throw encodedAnswer(reply->url(), reply->rawHeader(QByteArrayLiteral("Content-Encoding")));
}

QCoro::Task<WholeAnswer> readWhole(QNetworkReply* reply, milliseconds limit, TimeSource& time, qint64 cap,
                                   AtCap atCap) {
    auto reading = std::make_shared<Reading>();
    const auto refused = keepToOrigin(reply);
    const auto expired = armDeadline(reply, limit, time);
    reply->setReadBufferSize(readPiece);
    // Runs on every head, including those of redirects, which are skipped. With Fail, a declared
    // length over the cap ends the reply before any body is read.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, reading, cap, atCap] {
        if (isRedirect(reply)) return;
        if (isEncoded(reply)) {
            reading->encoded = true;
            reply->abort();
            return;
        }
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (atCap == AtCap::Fail && length.isValid() && length.toLongLong() > cap) {
            reading->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, reading, cap, atCap] { take(reply, *reading, cap, atCap); });
    // Any abort from the handlers also ends this wait, because the reply then finishes.
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);

    // Every abort above also leaves a network error on the reply, so the recorded causes are
    // reported first, before a plain failure is.
    if (*expired) throwIfNetworkFailure(reply, true);
    if (*refused) throwRefusedRedirect(**refused);
    if (reading->encoded) throwIfEncoded(reply);
    if (!reading->tooLarge && !reading->cut) {
        throwIfNetworkFailure(reply, false);
        // Picks up what is still buffered after the last readyRead.
        take(reply, *reading, cap, atCap);
    }
    if (reading->tooLarge) throw tooLargeAnswer(reply->url(), cap);

    WholeAnswer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.headers = reply->rawHeaderPairs();
    answer.body = std::move(reading->body);
    answer.cut = reading->cut;
    co_return answer;
}

} // namespace cobaltine
