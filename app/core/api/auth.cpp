// Sign-in endpoints: obtaining and dropping the session token.
#include "api/api.h"

#include <QJsonDocument>
#include <limits>

namespace cobaltine {

namespace {

// One message for every sign-in answer of the wrong shape, whichever member was missing.
const QString unreadable = QStringLiteral("The cloud sent a sign-in answer that could not be read.");

// An error status never gets here, since _json throws ApiError first; an array, a bare value or an
// empty body (undefined) throws FormatError.
QJsonObject objectOf(const QJsonValue& answer) {
    if (!answer.isObject()) throw FormatError(unreadable);
    return answer.toObject();
}

// A missing member or one of another JSON type throws; an empty string passes and is returned as
// is.
QString textMember(const QJsonObject& object, const QString& name) {
    const QJsonValue value = object.value(name);
    if (!value.isString()) throw FormatError(unreadable);
    return value.toString();
}

// A number of seconds with its fraction cut off.
int wholeSeconds(const QJsonObject& object, const QString& name) {
    // Bounded to int so the cast below cannot overflow: any value wholeNumber refuses, such as one
    // past int's range, ends in FormatError.
    const std::optional<qint64> seconds =
        wholeNumber(object.value(name), std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    if (!seconds) throw FormatError(unreadable);
    return int(*seconds);
}

// The "token" member, which every later request carries in a header.
QString tokenOf(const QJsonObject& answer) {
    const QString token = textMember(answer, QStringLiteral("token"));
    // Rejected here so that an unusable token never becomes m_token; authHeaders checks again
    // before sending.
    if (!isUsableToken(token))
        throw FormatError(QStringLiteral("The cloud sent a sign-in token that cannot be used."));
    return token;
}

} // namespace

QCoro::Task<LoginResult> Api::login(QString login, QString password) {
    // Bodies are built before the co_await: GCC 12 rejects a braced member list inside one.
    JsonMembers body;
    body.add(QStringLiteral("login"), login)
        .add(QStringLiteral("password"), password)
        .add(QStringLiteral("client_profile"), m_clientProfile);
    const QJsonObject answer = objectOf(
        co_await _json(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"), std::move(body)));
    LoginResult result;
    // Any other or missing status counts as a finished sign-in, so the token must then be present
    // and usable.
    if (answer.value(QStringLiteral("status")).toString() == QStringLiteral("mfa_required")) {
        result.mfaToken = textMember(answer, QStringLiteral("mfa_token"));
    } else {
        result.token = tokenOf(answer);
        // Stored at once so later requests carry it in the Authorization header; the second-factor
        // branch leaves the old token as it was.
        m_token = result.token;
    }
    co_return result;
}

QCoro::Task<QString> Api::mfa(QString mfaToken, QString code) {
    // Only plain spaces are dropped: "123 456" becomes "123456".
    code.remove(QLatin1Char(' '));
    JsonMembers body;
    body.add(QStringLiteral("mfa_token"), mfaToken).add(QStringLiteral("code"), code);
    const QJsonObject answer =
        objectOf(co_await _json(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/mfa"), std::move(body)));
    const QString token = tokenOf(answer);
    m_token = token;
    co_return token;
}

QCoro::Task<void> Api::logout() {
    try {
        // _send rather than _json, so an error status does not throw; any thrown failure is
        // swallowed below.
        co_await _send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"));
    } catch (const std::exception&) {
        // The local session ends whatever the server says.
    }
    // Cleared only after the request, so the logout call itself still sends the token.
    m_token.reset();
}

QCoro::Task<DeviceCode> Api::deviceStart(QString deviceName) {
    JsonMembers body;
    body.add(QStringLiteral("client_profile"), m_clientProfile)
        .add(QStringLiteral("device_name"), deviceName);
    const QJsonObject answer = objectOf(
        co_await _json(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/device/start"), std::move(body)));
    DeviceCode code;
    code.deviceCode = textMember(answer, QStringLiteral("device_code"));
    code.userCode = textMember(answer, QStringLiteral("user_code"));
    code.verificationUrl = textMember(answer, QStringLiteral("verification_url"));
    code.interval = wholeSeconds(answer, QStringLiteral("interval"));
    code.expiresIn = wholeSeconds(answer, QStringLiteral("expires_in"));
    co_return code;
}

QCoro::Task<std::optional<QString>> Api::devicePoll(QString deviceCode) {
    JsonMembers body;
    body.add(QStringLiteral("device_code"), deviceCode);
    // _send, so the waiting statuses and the server's refusal are read here instead of thrown by
    // _json.
    const ApiResponse response =
        co_await _send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/device/poll"), std::move(body));
    // Approval pending, or polling too fast.
    if (response.status == 202 || response.status == 429) co_return std::optional<QString>();

    // Decoded by its charset and parsed; an empty or non-object body throws FormatError even for
    // an error status.
    const QJsonDocument doc = QJsonDocument::fromJson(decodeBody(response).toUtf8());
    if (!doc.isObject()) throw FormatError(unreadable);
    const QJsonObject answer = doc.object();
    // Only 200 gives a token; every other status not handled above ends in ApiError.
    if (response.status == 200) {
        const QString token = tokenOf(answer);
        m_token = token;
        co_return std::optional<QString>(token);
    }
    const QString detail = answer.value(QStringLiteral("detail")).toString().trimmed();
    throw ApiError(response.status, detail.isEmpty() ? QStringLiteral("Sign-in failed.") : detail);
}

} // namespace cobaltine
