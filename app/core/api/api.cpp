#include "api/api.h"

#include "connect.h"
#include "net/deadline.h"
#include "net/http_client.h"
#include "net/network.h"
#include "net/whole_answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QStringDecoder>
#include <cstring>

namespace cobaltine {

Node Node::fromAnswer(const QJsonValue& answer) {
    QJsonValue record = answer;
    if (answer.isObject() && answer.toObject().contains(QStringLiteral("node")))
        record = answer.toObject().value(QStringLiteral("node"));
    if (!record.isObject())
        throw FormatError(QStringLiteral("The cloud sent a file record that could not be read."));
    return Node(record.toObject());
}

qint64 Node::size() const {
    return wholeNumber(m_map.value(QStringLiteral("size")), 0).value_or(0);
}

bool Node::isText() const {
    const QString type = mime();
    return type.startsWith(QStringLiteral("text/")) || type == QStringLiteral("application/json");
}

bool Node::can(const QString& capability) const {
    const QJsonValue value = m_map.value(QStringLiteral("capabilities"));
    if (!value.isString()) return false;
    return value.toString().split(QLatin1Char(',')).contains(capability);
}

QByteArray ApiResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

void applyHeaders(QNetworkRequest& request, const QHash<QByteArray, QByteArray>& headers) {
    for (auto it = headers.begin(); it != headers.end(); ++it)
        request.setRawHeader(it.key(), it.value());
}

Api::Api(ProfilePtr profile, Connector* connector, std::optional<QString> token, QString clientProfile)
    : m_profile(std::move(profile)), m_connector(connector), m_network(connector->network()),
      m_token(std::move(token)), m_clientProfile(std::move(clientProfile)) {
    Q_ASSERT(m_profile && !m_profile->addresses.isEmpty());
}

QString Api::base() const {
    if (m_profile->current) return *m_profile->current;
    return m_profile->addresses.value(0);
}

QUrl Api::uri(const QString& path) const {
    return QUrl(base() + path);
}

Connector* Api::connector() const {
    return m_connector.data();
}

QHash<QByteArray, QByteArray> Api::authHeaders() const {
    // Checked where tokens come in too; this is the last line before a header.
    if (!m_token || !isUsableToken(*m_token)) return {};
    return {{QByteArrayLiteral("Authorization"), "Bearer " + m_token->toUtf8()}};
}

QCoro::Task<std::optional<ApiResponse>> Api::quickGet(QString path, qint64 cap) {
    net::HeaderList headers;
    const QHash<QByteArray, QByteArray> auth = authHeaders();
    for (auto it = auth.begin(); it != auth.end(); ++it)
        headers.append({it.key(), it.value()});
    headers.append({QByteArrayLiteral("Accept-Encoding"), QByteArrayLiteral("identity")});
    const QUrl address = uri(path);
    std::unique_ptr<net::HttpExchange, void (*)(net::HttpExchange*)> exchange(
        m_network->bulk().send(QByteArrayLiteral("GET"), address, headers),
        [](net::HttpExchange* e) { e->deleteLater(); });
    exchange->setMaxBodySize(cap);
    bool tooLarge = false;
    try {
        co_await finishWithin(exchange.get(), requestLimit, m_network->time());
    } catch (const NetworkError&) {
        if (!exchange->bodyTooLarge()) throw;
        tooLarge = true;
    }
    if (tooLarge) throw tooLargeAnswer(address, cap);
    const int status = exchange->status();
    if (status >= 300 && status < 400) co_return std::optional<ApiResponse>();
    const QByteArray encoding =
        exchange->header(QByteArrayLiteral("content-encoding")).value_or(QByteArray());
    if (isEncoding(encoding)) throw encodedAnswer(address, encoding);
    ApiResponse response;
    response.status = status;
    response.headers = exchange->headers();
    response.body = exchange->readAll();
    co_return std::optional<ApiResponse>(std::move(response));
}

QCoro::Task<ApiResponse> Api::go(QString method, QString path, std::optional<JsonMembers> body, qint64 cap,
                                 AtCap atCap) {
    // Qt's client costs several times as much per request as the bulk client on a fast link, and
    // a folder listed in many pages pays it on every page.
    if (method == QStringLiteral("GET") && !body && atCap == AtCap::Fail) {
        std::optional<ApiResponse> quick = co_await quickGet(path, cap);
        if (quick) co_return std::move(*quick);
    }
    QNetworkRequest request(uri(path));
    applyHeaders(request, authHeaders());
    prepareRequest(request, Redirects::SameOrigin);
    QByteArray payload;
    if (body) {
        request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
        payload = body->toJson();
    }
    QNetworkAccessManager& http = m_network->http();
    QNetworkReply* reply = nullptr;
    if (method == QStringLiteral("POST"))
        reply = http.post(request, payload);
    else if (method == QStringLiteral("PUT"))
        reply = http.put(request, payload);
    else if (method == QStringLiteral("DELETE"))
        reply = http.deleteResource(request);
    else
        reply = http.get(request);
    const ReplyPtr owner(reply);

    WholeAnswer answer = co_await readWhole(reply, requestLimit, m_network->time(), cap, atCap);

    ApiResponse response;
    response.status = answer.status;
    response.headers = std::move(answer.headers);
    response.body = std::move(answer.body);
    response.cut = answer.cut;
    co_return response;
}

QCoro::Task<ApiResponse> Api::_send(QString method, QString path, std::optional<JsonMembers> body, qint64 cap,
                                    AtCap atCap) {
    std::exception_ptr failure;
    try {
        co_return co_await go(method, path, body, cap, atCap);
    } catch (const NetworkError&) {
        // Fall through: the address may have changed (home network, VPN, tunnel).
        failure = std::current_exception();
    }
    // The connector ends with the session; a request that outlives it has no other address to try.
    // So does one while the program ends.
    if (!m_connector || m_network->closing()) std::rethrow_exception(failure);
    co_await m_connector->pickAddress(m_profile);
    co_return co_await go(method, path, body, cap, atCap);
}

namespace {

// How a body's bytes are to be read, by its content type.
struct BodyType {
    QString charset; // as named, or empty
    bool json = false;
};

BodyType typeOf(const ApiResponse& response) {
    const QString type = QString::fromLatin1(response.header(QByteArrayLiteral("Content-Type"))).trimmed();
    const QStringList parts = type.split(QLatin1Char(';'));
    const QString mediaType = parts.value(0).trimmed().toLower();
    BodyType result;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString param = parts[i].trimmed();
        if (param.startsWith(QStringLiteral("charset="), Qt::CaseInsensitive)) {
            result.charset = param.mid(8).trimmed();
            if (result.charset.size() >= 2 && result.charset.startsWith('"') && result.charset.endsWith('"'))
                result.charset = result.charset.mid(1, result.charset.size() - 2);
        }
    }
    result.json =
        mediaType == QStringLiteral("application/json") ||
        (mediaType.startsWith(QStringLiteral("application/")) && mediaType.endsWith(QStringLiteral("+json")));
    return result;
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF): the bytes
// decoding and encoding again would give back unchanged.
bool isUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* const end = p + bytes.size();
    while (p < end) {
        // Plain ASCII eight bytes at a time: nearly all of an answer.
        if (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                p += 8;
                continue;
            }
        }
        const uchar c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        uchar low = 0x80, high = 0xBF; // range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high) return false;
        for (int k = 2; k < length; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF) return false;
        p += length;
    }
    return true;
}

// A JSON object or array in a body of a JSON type without a named charset, parsed straight from
// its bytes: no text to decode and encode again, no copy wrapped in brackets. None for anything
// else, which the general reading handles as it always has: named charsets (their decoder drops
// a cut-off last character), invalid UTF-8 (read with replacement characters), bare values, and
// what does not parse.
std::optional<QJsonValue> parseDirectly(const ApiResponse& response) {
    const BodyType type = typeOf(response);
    if (!type.json || !type.charset.isEmpty()) return std::nullopt;
    const QByteArray& body = response.body;
    qsizetype start = 0;
    while (start < body.size() &&
           (body[start] == ' ' || body[start] == '\t' || body[start] == '\n' || body[start] == '\r'))
        ++start;
    if (start == body.size() || (body[start] != '{' && body[start] != '[') || !isUtf8(body))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

} // namespace

QString Api::decodeBody(const ApiResponse& response) {
    const BodyType type = typeOf(response);
    if (!type.charset.isEmpty()) {
        QStringDecoder decoder(type.charset.toLatin1().constData());
        if (decoder.isValid()) return decoder.decode(response.body);
        return QString::fromLatin1(response.body);
    }
    // JSON is UTF-8 by definition; that holds for problem answers (application/problem+json) too.
    return type.json ? QString::fromUtf8(response.body) : QString::fromLatin1(response.body);
}

QJsonValue Api::parseBody(const ApiResponse& response) {
    // Nearly every answer.
    if (std::optional<QJsonValue> value = parseDirectly(response)) return std::move(*value);
    const QString text = Api::decodeBody(response);
    if (text.isEmpty()) return QJsonValue(QJsonValue::Undefined);
    QJsonParseError error;
    // Wrapped in an array so that bare scalars parse too.
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw FormatError(QStringLiteral("The cloud sent an answer that could not be read (status %1).")
                              .arg(response.status));
    return doc.array().first();
}

ApiError Api::errorFrom(int status, const QJsonValue& problem, Answering kind) {
    const QJsonObject object = problem.isObject() ? problem.toObject() : QJsonObject();
    const QString type = object.value(QStringLiteral("type")).toString();
    const QString code = type.isEmpty() ? QString() : type.split(QLatin1Char(':')).last();
    // A blank text says nothing to the user: the status does, then.
    const QString detail = object.value(QStringLiteral("detail")).toString().trimmed();
    const QString title = object.value(QStringLiteral("title")).toString().trimmed();
    QString message;
    if (!detail.isEmpty())
        message = detail;
    else if (!title.isEmpty() && kind == Answering::Request)
        message = title;
    else if (kind == Answering::Chunk)
        message = QStringLiteral("Upload failed (%1)").arg(status);
    else
        message = QStringLiteral("Request failed (%1)").arg(status);
    return ApiError(status, message, code);
}

QCoro::Task<QJsonValue> Api::_json(QString method, QString path, std::optional<JsonMembers> body) {
    const ApiResponse response = co_await _send(method, path, body);
    const QJsonValue value = parseBody(response);
    if (response.status < 400) co_return value;
    throw errorFrom(response.status, value);
}

QString Api::_rfc3339(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace cobaltine
