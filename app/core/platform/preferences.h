// The preference key-value store: small values that survive restarts.
#pragma once

#include <QHash>
#include <QString>
#include <memory>
#include <optional>

namespace cobaltine {

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void remove(const QString& key) = 0;

    // The platform's store: the registry on Windows, a file under the user's config folder on Linux.
    static std::shared_ptr<PreferenceStore> platform();
};

// Kept in memory only; for tests and tools.
class MemoryPreferenceStore : public PreferenceStore {
public:
    std::optional<QString> getString(const QString& key) const override;
    void setString(const QString& key, const QString& value) override { m_values.insert(key, value); }
    void remove(const QString& key) override { m_values.remove(key); }

private:
    QHash<QString, QString> m_values;
};

} // namespace cobaltine
