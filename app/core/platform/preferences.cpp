/*
 * Backs the platform preference store with QSettings under the "Cobaltine" organization and
 * application names. It also implements the lookup of the in-memory store.
 */
#include "platform/preferences.h"

#include "errors.h"

#include <QSettings>

namespace cobaltine {

namespace {

class SettingsPreferenceStore final : public PreferenceStore {
public:
    SettingsPreferenceStore() : m_settings(QStringLiteral("Cobaltine"), QStringLiteral("Cobaltine")) {}

    std::optional<QString> getString(const QString& key) const override {
        const QVariant value = m_settings.value(key);
        // An invalid QVariant means the key was never set, which keeps it apart from a stored
        // empty string.
        if (!value.isValid()) return std::nullopt;
        return value.toString();
    }
    void setString(const QString& key, const QString& value) override {
        m_settings.setValue(key, value);
        sync();
    }
    void remove(const QString& key) override {
        m_settings.remove(key);
        sync();
    }

private:
    // Every change is written out at once, so a failure throws FileError from the call that made
    // the change.
    void sync() {
        m_settings.sync();
        if (m_settings.status() != QSettings::NoError)
            throw FileError(QStringLiteral("The program's settings could not be saved."));
    }
    mutable QSettings m_settings;
};

} // namespace

std::optional<QString> MemoryPreferenceStore::getString(const QString& key) const {
    const auto it = m_values.find(key);
    // A missing key gives nothing; a key stored with an empty string gives that empty string.
    if (it == m_values.end()) return std::nullopt;
    return *it;
}

std::shared_ptr<PreferenceStore> PreferenceStore::platform() {
    return std::make_shared<SettingsPreferenceStore>();
}

} // namespace cobaltine
