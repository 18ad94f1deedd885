/*
 * Keeps the remembered cloud profile as JSON text in the preference store under one key, and its
 * session token in the secure store under "token:" plus the cloud key. Reading a profile checks
 * every member's type and rejects the whole object on any mismatch; reading the token screens it
 * before it can reach a request header. Preference calls are synchronous; only secure store calls
 * suspend.
 */
#include "store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace cobaltine {

JsonMembers CloudProfile::toJson() const {
    // An absent current address is written as null, which fromJson accepts back.
    return {
        {QStringLiteral("cloud_key"), cloudKey},
        {QStringLiteral("public_key"), publicKey},
        {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)},
        {QStringLiteral("product_name"), productName},
        {QStringLiteral("current"), current ? QJsonValue(*current) : QJsonValue(QJsonValue::Null)},
    };
}

std::optional<CloudProfile> CloudProfile::fromJson(const QJsonObject& json) {
    const QJsonValue key = json.value(QStringLiteral("cloud_key"));
    const QJsonValue pub = json.value(QStringLiteral("public_key"));
    const QJsonValue addresses = json.value(QStringLiteral("addresses"));
    const QJsonValue product = json.value(QStringLiteral("product_name"));
    const QJsonValue current = json.value(QStringLiteral("current"));
    if (!key.isString() || !pub.isString() || !addresses.isArray()) return std::nullopt;
    // Product name and current address may be missing or null; then the defaults stay.
    if (!(product.isString() || product.isNull() || product.isUndefined())) return std::nullopt;
    if (!(current.isString() || current.isNull() || current.isUndefined())) return std::nullopt;

    CloudProfile profile;
    profile.cloudKey = key.toString();
    profile.publicKey = pub.toString();
    for (const QJsonValue& address : addresses.toArray()) {
        // One address that is not a string rejects the whole profile.
        if (!address.isString()) return std::nullopt;
        profile.addresses << address.toString();
    }
    if (product.isString()) profile.productName = product.toString();
    if (current.isString()) profile.current = current.toString();
    return profile;
}

std::optional<CloudProfile> CloudProfile::fromText(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Text that does not parse or is not an object gives none, like an object with wrong members.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return fromJson(doc.object());
}

Store::Store(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SecureStore> secure)
    : m_preferences(std::move(preferences)), m_secure(std::move(secure)) {}

QCoro::Task<void> Store::saveProfile(ProfilePtr profile) {
    // Written at once; the coroutine finishes without suspending.
    m_preferences->setString(QString::fromLatin1(profileKey), QString::fromUtf8(profile->toJson().toJson()));
    co_return;
}

QCoro::Task<ProfilePtr> Store::loadProfile() {
    const auto text = m_preferences->getString(QString::fromLatin1(profileKey));
    // A missing profile and an unreadable one both give a null pointer.
    if (!text) co_return ProfilePtr();
    const auto profile = CloudProfile::fromText(*text);
    co_return profile ? std::make_shared<CloudProfile>(*profile) : ProfilePtr();
}

bool isUsableToken(const QString& token) {
    if (token.isEmpty() || token.size() > 4096) return false;
    // Only 0x21 to 0x7e pass: "ab cd" fails on its blank.
    return std::all_of(token.begin(), token.end(),
                       [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; });
}

QCoro::Task<std::optional<QString>> Store::token(ProfilePtr profile) {
    const std::optional<QString> token = co_await m_secure->read(tokenKey(*profile));
    // An unusable token reads as none but stays in the secure store.
    if (token && !isUsableToken(*token)) co_return std::optional<QString>();
    co_return token;
}

QCoro::Task<void> Store::saveToken(ProfilePtr profile, QString token) {
    co_await m_secure->write(tokenKey(*profile), token);
}

QCoro::Task<void> Store::clearToken(ProfilePtr profile) {
    co_await m_secure->remove(tokenKey(*profile));
}

QCoro::Task<void> Store::forgetCloud(ProfilePtr profile) {
    // The profile goes first; if removing the token then throws, the profile is already gone.
    m_preferences->remove(QString::fromLatin1(profileKey));
    co_await m_secure->remove(tokenKey(*profile));
}

} // namespace cobaltine
