// Answers of ordinary size through Qt's client, read whole into memory: never more than a cap,
// within a time limit, unencoded, and never from another origin than the one asked.
#pragma once

// Screens reach the cloud through Api; this layer is not theirs to include.
#ifdef COBALTINE_SCREEN_UNIT
#error "A screen includes the network layer: call Api instead."
#endif

#include "answer_cap.h"
#include "errors.h"
#include "time_source.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>
#include <optional>

namespace cobaltine {

struct WholeAnswer {
    int status = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
    // Reading stopped at the cap (AtCap::Stop): the body is the answer's beginning only.
    bool cut = false;
};

// Never: a redirect is the answer (its 3xx status). SameOrigin: followed only within the
// request's scheme, host and port, so credentials and bodies never reach another server.
enum class Redirects { Never, SameOrigin };

// Sets the redirect policy and asks for the body unencoded: Qt would decode a compressed one
// without bound and take one that breaks off for whole.
void prepareRequest(QNetworkRequest& request, Redirects redirects);

// Follows the reply's redirects within its origin and aborts it at a redirect elsewhere. The
// result is set once that happened. Call right after sending a request prepared with SameOrigin.
struct RefusedRedirect {
    int status = 0;
    QUrl target;
};
std::shared_ptr<std::optional<RefusedRedirect>> keepToOrigin(QNetworkReply* reply);

// The ApiError for a redirect keepToOrigin refused.
[[noreturn]] void throwRefusedRedirect(const RefusedRedirect& refused);

// The FormatError for an answer in a content encoding other than identity, or nothing.
void throwIfEncoded(const QNetworkReply* reply);
// Whether a Content-Encoding value names an encoding other than identity.
bool isEncoding(const QByteArray& contentEncoding);
// The errors for an answer in such an encoding, and for one past its cap.
FormatError encodedAnswer(const QUrl& url, const QByteArray& contentEncoding);
FormatError tooLargeAnswer(const QUrl& url, qint64 cap);

// Reads the reply's answer as it arrives and ends it past the cap. Throws NetworkError when no
// whole answer arrives within the limit, ApiError for a redirect to another origin, and
// FormatError for an answer over the cap (AtCap::Fail) or in an encoding not asked for.
QCoro::Task<WholeAnswer> readWhole(QNetworkReply* reply, milliseconds limit, TimeSource& time,
                                   qint64 cap = answerCap, AtCap atCap = AtCap::Fail);

} // namespace cobaltine
