/*
 * Turns what the user typed into a trusted CloudProfile and chooses the address to use. A Cloud
 * key is looked up in the directory, whose record is kept only if its public key hashes to that
 * key; a typed address must sign a fresh nonce, and is then given any further addresses the
 * directory lists under the same key. pickAddress starts one detached probe per address, all
 * sharing one AddressPick that ends once: on the first https proof, on a plain proof after the
 * grace period, or when the last probe finishes.
 */
#include "connect.h"

#include "cloud_key.h"
#include "detached.h"
#include "identity_answer.h"
#include "net/network.h"
#include "net/whole_answer.h"
#include "reply_ptr.h"

#include <QCoroSignal>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>

namespace cobaltine {

// The state of one address pick, shared by its probes; it lives until the last probe ends.
class AddressPick : public QObject {
    Q_OBJECT
public:
    // Probes not yet finished; the one that brings it to zero ends the pick.
    int remaining = 0;
    // When true, a plain http proof has to wait out the grace period before it can win.
    bool anySecure = false;
    // The first http address that proved itself; it wins when the grace timer fires or the last
    // probe ends.
    std::optional<QString> plainWinner;
    // Context of the grace timer: dropping it cancels the timer.
    std::unique_ptr<QObject> grace;
    std::optional<QString> chosen;
    bool ended = false;

    // Only the first call counts, so later proofs, the grace timer and the last probe cannot
    // change the choice or emit decided twice; dropping grace cancels a pending grace timer once
    // https has won.
    void end(std::optional<QString> address) {
        if (ended) return;
        ended = true;
        chosen = std::move(address);
        grace.reset();
        emit decided();
    }

signals:
    void decided();
};

namespace {

const QString identityPath = QStringLiteral("/api/v1/system/identity?nonce=");

bool isSecure(const QString& address) {
    return address.startsWith(QStringLiteral("https://"));
}

// Strict, so that a key text with stray characters is not taken for the key it decodes to.
std::optional<QByteArray> fromBase64(const QString& text) {
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return *decoded;
}

// The body as a JSON object; FormatError with the given message otherwise.
QJsonObject objectFrom(const QByteArray& body, const QString& unreadable) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) throw FormatError(unreadable);
    return doc.object();
}

QString textMember(const QJsonObject& object, const QString& name, const QString& unreadable) {
    const QJsonValue value = object.value(name);
    if (!value.isString()) throw FormatError(unreadable);
    return value.toString();
}

} // namespace

Connector::Connector(std::shared_ptr<Network> network, QString directoryBase, milliseconds plainGrace,
                     QObject* parent)
    : QObject(parent), m_network(std::move(network)), m_directoryBase(std::move(directoryBase)),
      m_plainGrace(plainGrace), m_time(m_network->time()) {}

Connector::Connector(QString directoryBase, milliseconds plainGrace, TimeSource& time, QObject* parent)
    : Connector(std::make_shared<Network>(time), std::move(directoryBase), plainGrace, parent) {}

Connector::~Connector() = default;

QCoro::Task<Connector::Answer> Connector::get(QUrl url, milliseconds limit) {
    // The proof must come from the address itself: a redirect is a failed request, never followed.
    QNetworkRequest request(url);
    prepareRequest(request, Redirects::Never);
    const ReplyPtr reply(m_network->http().get(request));
    // Its NetworkError and FormatError propagate, so each caller chooses what to tell the user.
    WholeAnswer whole = co_await readWhole(reply.get(), limit, m_time, answerLimit);
    Answer answer;
    answer.status = whole.status;
    answer.body = std::move(whole.body);
    co_return answer;
}

QCoro::Task<ProfilePtr> Connector::resolve(QString input) {
    if (const std::optional<QString> key = normalizeCloudKey(input)) {
        ProfilePtr profile = co_await lookup(*key);
        if (!profile)
            throw ConnectError(
                QStringLiteral("No cloud is listed under ") + *key +
                QStringLiteral(". Check the key. At home you can enter the address shown on the "
                               "server instead (for example 192.168.1.20:8080), or ask the owner to "
                               "switch on \"Let apps find this cloud by its key\"."));
        // pickAddress sets profile->current before returning, so the profile comes back ready to
        // use, or the call throws.
        co_await pickAddress(profile);
        co_return profile;
    }

    const std::optional<QString> base = baseFromAddress(input);
    if (!base)
        throw ConnectError(
            QStringLiteral("Enter a Cloud key such as K7QM-2XPA-9DTR, or your cloud's address."));
    // profile->cloudKey comes from the server's answer and was checked to hash from its key, so
    // the lookup below asks about the cloud that proved itself.
    ProfilePtr profile = co_await _trustOnFirstUse(*base);

    ProfilePtr record;
    try {
        record = co_await lookup(profile->cloudKey);
    } catch (const std::exception&) {
        // The directory only adds addresses here; the typed one already proved itself.
    }
    // Addresses are merged only when the directory lists the same public key text; duplicates are
    // skipped and the typed address stays first.
    if (record && record->publicKey == profile->publicKey) {
        for (const QString& address : std::as_const(record->addresses))
            if (!profile->addresses.contains(address)) profile->addresses.append(address);
    }
    co_return profile;
}

QCoro::Task<ProfilePtr> Connector::lookup(QString cloudKey) {
    const QUrl url(m_directoryBase + QStringLiteral("/api/directory/") + cloudKey);
    Answer answer;
    try {
        answer = co_await get(url, directoryLimit);
    } catch (const NetworkError&) {
        throw ConnectError(QStringLiteral("The app could not reach ") + QUrl(m_directoryBase).host() +
                           QStringLiteral(" to look up the key. Check the internet connection, or enter the "
                                          "address instead."));
    }
    // A 404 becomes a null profile for resolve to explain; FormatError from get is not caught
    // here.
    if (answer.status == 404) co_return ProfilePtr();
    if (answer.status != 200)
        throw ConnectError(
            QStringLiteral("The directory answered %1. Try again in a minute.").arg(answer.status));

    // directoryProfile throws when the record's key does not hash to cloudKey, so no record is
    // returned for another key.
    co_return directoryProfile(answer.body, cloudKey);
}

QCoro::Task<ProfilePtr> Connector::_trustOnFirstUse(QString address) {
    const QString nonce = randomNonce();
    Answer answer;
    try {
        answer = co_await get(QUrl(address + identityPath + nonce), firstUseLimit);
    } catch (const NetworkError&) {
        throw ConnectError(
            QStringLiteral("Nothing answered at ") + address +
            (isHomeAddress(address)
                 ? QStringLiteral(
                       ". This is a home address: it only works on the same home network as your cloud "
                       "(or its private VPN). To connect from anywhere, enter your Cloud key instead.")
                 : QStringLiteral(". Check the address and that your cloud is switched on.")));
    }
    if (answer.status != 200)
        throw ConnectError(address + QStringLiteral(" is not a Cobaltine Server (or it needs updating)."));

    co_return identityProfile(answer.body, address, nonce);
}

QCoro::Task<bool> Connector::probe(QString address, ProfilePtr profile) {
    // randomNonce sits inside the try, so even a failing random source gives false rather than an
    // exception.
    try {
        const QString nonce = randomNonce();
        const Answer answer = co_await get(QUrl(address + identityPath + nonce), probeLimit);
        // The signature must cover this probe's own nonce; a proof also updates the shared
        // profile's product name.
        co_return answer.status == 200 && identityProves(answer.body, nonce, *profile);
    } catch (const std::exception&) {
        co_return false;
    }
}

QCoro::Task<QString> Connector::pickAddress(ProfilePtr profile) {
    // An empty list would start no probes and nothing would ever emit decided, so it is refused
    // first.
    if (profile->addresses.isEmpty()) throw ConnectError(QStringLiteral("This cloud has no addresses yet."));

    auto pick = std::make_shared<AddressPick>();
    const QStringList addresses = profile->addresses;
    // Set before any probe starts, since probes start at once and one may finish before the loop
    // does.
    pick->remaining = int(addresses.size());
    pick->anySecure = std::any_of(addresses.begin(), addresses.end(), isSecure);
    for (const QString& address : addresses)
        runDetached(probeForPick(pick, address, profile));

    // Every probe could end before this line, emitting decided with nobody listening, so the
    // signal is awaited only while the pick is open.
    if (!pick->ended) co_await qCoro(pick.get(), &AddressPick::decided);
    if (!pick->chosen)
        throw ConnectError(QStringLiteral(
            "Your cloud did not answer at any of its addresses. If you are away from home, the owner "
            "needs to give it an internet address (Administration → Network → Cloudflare Tunnel). Is "
            "the server switched on?"));
    profile->current = *pick->chosen;
    co_return *pick->chosen;
}

QCoro::Task<void> Connector::probeForPick(std::shared_ptr<AddressPick> pick, QString address,
                                          ProfilePtr profile) {
    const bool proved = co_await probe(address, profile);
    if (proved && !pick->ended) {
        if (isSecure(address) || !pick->anySecure) {
            pick->end(address);
        } else {
            if (!pick->plainWinner) pick->plainWinner = address;
            if (!pick->grace) {
                pick->grace = std::make_unique<QObject>();
                // The lambda captures a plain pointer, so a waiting timer does not itself keep the
                // pick alive; the timer belongs to grace, which the pick owns.
                AddressPick* state = pick.get();
                m_time.singleShot(m_plainGrace, pick->grace.get(),
                                  [state] { state->end(state->plainWinner); });
            }
        }
    }
    // Runs after failed and late probes too; the last one ends the pick with the plain winner, or
    // with none, which pickAddress turns into an error.
    if (--pick->remaining == 0) pick->end(pick->plainWinner);
}

// Expects {"pub": Base64 key text, "addrs": [strings]}; anything missing or mistyped is a
// FormatError, and current is left for pickAddress to set.
ProfilePtr directoryProfile(const QByteArray& body, const QString& cloudKey) {
    const QString unreadable = QStringLiteral("The key directory sent a record that could not be read.");
    const QJsonObject record = objectFrom(body, unreadable);
    const QString pub = textMember(record, QStringLiteral("pub"), unreadable);
    const QJsonValue addrs = record.value(QStringLiteral("addrs"));
    if (!addrs.isArray()) throw FormatError(unreadable);
    QStringList addresses;
    for (const QJsonValue& address : addrs.toArray()) {
        if (!address.isString()) throw FormatError(unreadable);
        addresses.append(address.toString());
    }

    // The decoded key must hash to the requested Cloud key, so the directory cannot offer another
    // server's key under this one.
    const std::optional<QByteArray> key = fromBase64(pub);
    if (!key || cloudKeyFor(*key) != cloudKey)
        throw ConnectError(QStringLiteral(
            "The directory returned a record that does not belong to this key; not connecting."));
    auto profile = std::make_shared<CloudProfile>();
    profile->cloudKey = cloudKey;
    profile->publicKey = pub;
    profile->addresses = addresses;
    profile->productName = QStringLiteral("Cobaltine");
    return profile;
}

// The server's own cloud_id becomes the profile's key; verifyIdentity accepts it only when
// public_key hashes to it and the signature covers this nonce, and product_name is optional.
ProfilePtr identityProfile(const QByteArray& body, const QString& address, const QString& nonce) {
    const QString unreadable = QStringLiteral("The server at ") + address +
                               QStringLiteral(" sent an identity answer that could not be read.");
    const QJsonObject identity = objectFrom(body, unreadable);
    const QString cloudId = textMember(identity, QStringLiteral("cloud_id"), unreadable);
    const QString publicKey = textMember(identity, QStringLiteral("public_key"), unreadable);
    const QString signature = textMember(identity, QStringLiteral("signature"), unreadable);

    const std::optional<QByteArray> keyBytes = fromBase64(publicKey);
    const std::optional<QByteArray> signatureBytes = fromBase64(signature);
    if (!keyBytes || !signatureBytes || !verifyIdentity(*keyBytes, cloudId, nonce, *signatureBytes))
        throw ConnectError(QStringLiteral("The server at ") + address +
                           QStringLiteral(" could not prove its identity; not connecting."));

    auto profile = std::make_shared<CloudProfile>();
    profile->cloudKey = cloudId;
    profile->publicKey = publicKey;
    profile->addresses = {address};
    const QJsonValue productName = identity.value(QStringLiteral("product_name"));
    profile->productName = productName.isString() ? productName.toString() : QStringLiteral("Cobaltine");
    profile->current = address;
    return profile;
}

// A wrong or unreadable answer yields false, not an error: the catch turns every throw, including
// those carrying the empty message, into false.
bool identityProves(const QByteArray& body, const QString& nonce, CloudProfile& profile) {
    try {
        const QJsonObject identity = objectFrom(body, QString());
        // The texts are compared before the signature check, so an answer naming another cloud
        // fails without verifying anything.
        if (identity.value(QStringLiteral("cloud_id")).toString() != profile.cloudKey ||
            identity.value(QStringLiteral("public_key")).toString() != profile.publicKey)
            return false;
        const std::optional<QByteArray> key = fromBase64(profile.publicKey);
        const std::optional<QByteArray> signature =
            fromBase64(textMember(identity, QStringLiteral("signature"), QString()));
        if (!key || !signature) return false;
        const bool proved = verifyIdentity(*key, profile.cloudKey, nonce, *signature);
        const QJsonValue productName = identity.value(QStringLiteral("product_name"));
        // Only a proved answer may change the product name; a missing or non-text product_name
        // leaves it as it was.
        if (proved && productName.isString()) profile.productName = productName.toString();
        return proved;
    } catch (const std::exception&) {
        return false;
    }
}

bool isHomeAddress(const QString& address) {
    const QUrl url(address);
    const QString host = url.isValid() ? url.host().toLower() : QString();
    if (host == QStringLiteral("localhost")) return true;
    for (const char* suffix : {".local", ".lan", ".home", ".home.arpa"})
        if (host.endsWith(QLatin1String(suffix))) return true;

    QHostAddress ip;
    // A host that is not an IP counts as home only without a dot, such as nas; an invalid URL
    // leaves an empty host and also lands here.
    if (!ip.setAddress(host)) return !host.contains(QLatin1Char('.'));
    if (ip.isLoopback() || ip.isLinkLocal()) return true;
    if (ip.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = ip.toIPv4Address();
        const int a = int(v4 >> 24), b = int((v4 >> 16) & 0xff);
        return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
               (a == 100 && b >= 64 && b <= 127);
    }
    // A first byte of 0xfc or 0xfd is the IPv6 unique local range fc00::/7.
    const quint8 first = ip.toIPv6Address()[0];
    return first == 0xfc || first == 0xfd;
}

std::optional<QString> baseFromAddress(const QString& text) {
    QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    if (std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); })) return std::nullopt;
    if (!trimmed.contains(QStringLiteral("://"))) trimmed.prepend(QStringLiteral("http://"));

    // QUrl turns a host outside ASCII into its ACE form, so the typed host is checked as typed.
    const qsizetype hostStart = trimmed.indexOf(QStringLiteral("://")) + 3;
    qsizetype hostEnd = trimmed.size();
    for (QChar end : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = trimmed.indexOf(end, hostStart);
        if (at >= 0) hostEnd = std::min(hostEnd, at);
    }
    // The typed host runs up to the first /, ? or #, with any user part before @ removed; the port
    // stays in it but is ASCII.
    const QString typedHost = trimmed.mid(hostStart, hostEnd - hostStart).section(QLatin1Char('@'), -1);
    if (std::any_of(typedHost.begin(), typedHost.end(), [](QChar c) { return c.unicode() > 0x7f; }))
        return std::nullopt;

    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) return std::nullopt;
    const QString host = url.host().toLower();
    // Colons and brackets admit IPv6 hosts; any other character outside lowercase letters, digits,
    // dot and hyphen refuses the address.
    const bool plainAscii = std::all_of(host.begin(), host.end(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
               (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('.') ||
               c == QLatin1Char('-') || c == QLatin1Char(':') || c == QLatin1Char('[') ||
               c == QLatin1Char(']');
    });
    if (!plainAscii) return std::nullopt;

    int port = url.port();
    if ((scheme == QStringLiteral("http") && port == 80) ||
        (scheme == QStringLiteral("https") && port == 443))
        port = -1;
    QString base = scheme + QStringLiteral("://") +
                   (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host);
    if (port >= 0) base += QLatin1Char(':') + QString::number(port);
    return base;
}

} // namespace cobaltine

#include "connect.moc"
