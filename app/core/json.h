// JSON objects whose member order is kept when written: stored records and request bodies are
// written in a fixed order, which QJsonObject (sorted by key) cannot keep. And JSON numbers read
// as integers.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <limits>
#include <optional>
#include <utility>

namespace cobaltine {

class JsonMembers {
public:
    JsonMembers() = default;
    JsonMembers(std::initializer_list<std::pair<QString, QJsonValue>> members) : m_members(members) {}

    JsonMembers& add(const QString& key, const QJsonValue& value) {
        m_members.append({key, value});
        return *this;
    }
    const QList<std::pair<QString, QJsonValue>>& members() const { return m_members; }

    // Compact UTF-8 JSON text with the members in the order they were added.
    QByteArray toJson() const;
    // For readers; the order is lost.
    QJsonObject toObject() const;

private:
    QList<std::pair<QString, QJsonValue>> m_members;
};

// A JSON number with its fraction cut off, or none when the value is not a number or the whole
// number lies outside [min, max]. Nothing is cast before that check: converting a double beyond
// the integer's range (1e308, say) is undefined.
std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 min = std::numeric_limits<qint64>::min(),
                                  qint64 max = std::numeric_limits<qint64>::max());

} // namespace cobaltine
