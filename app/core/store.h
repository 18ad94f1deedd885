// The one remembered cloud (its profile, in the preference store) and its session token (only in
// the secure store).
#pragma once

#include "json.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QStringList>
#include <memory>
#include <optional>

namespace cobaltine {

// One known cloud. Shared by the application state, the API client and the connector; the
// connector changes the current address and product name in place.
struct CloudProfile {
    QString cloudKey;
    QString publicKey;
    QStringList addresses;
    QString productName = QStringLiteral("Cobaltine");
    std::optional<QString> current;

    // All five members, in this order.
    JsonMembers toJson() const;
    // None when the object lacks a required member or has one of the wrong type.
    static std::optional<CloudProfile> fromJson(const QJsonObject& json);
    // The profile stored as JSON text; none for text that is not one.
    static std::optional<CloudProfile> fromText(const QString& text);
};

using ProfilePtr = std::shared_ptr<CloudProfile>;

// Whether a session token can go into a request header as it is: 1 to 4096 visible ASCII
// characters. Anything else (empty, blanks, CR or LF) would break or add headers.
bool isUsableToken(const QString& token);

class Store {
public:
    static constexpr auto profileKey = "cloud_profile";

    Store(std::shared_ptr<PreferenceStore> preferences, std::shared_ptr<SecureStore> secure);

    QCoro::Task<void> saveProfile(ProfilePtr profile);
    QCoro::Task<ProfilePtr> loadProfile();
    // None also for a stored token that is not usable: the user signs in again.
    QCoro::Task<std::optional<QString>> token(ProfilePtr profile);
    QCoro::Task<void> saveToken(ProfilePtr profile, QString token);
    QCoro::Task<void> clearToken(ProfilePtr profile);
    QCoro::Task<void> forgetCloud(ProfilePtr profile);

    static QString tokenKey(const CloudProfile& profile) {
        return QStringLiteral("token:") + profile.cloudKey;
    }

private:
    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<SecureStore> m_secure;
};

} // namespace cobaltine
