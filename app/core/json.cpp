#include "json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cmath>

namespace cobaltine {

namespace {
// Qt encodes only documents; a one-element array is the smallest document around any value.
QByteArray encodeValue(const QJsonValue& value) {
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
} // namespace

QByteArray JsonMembers::toJson() const {
    QByteArray out = "{";
    bool first = true;
    for (const auto& [key, value] : m_members) {
        if (!first) out += ',';
        first = false;
        out += encodeValue(key) + ':' + encodeValue(value);
    }
    return out + '}';
}

QJsonObject JsonMembers::toObject() const {
    QJsonObject object;
    for (const auto& [key, value] : m_members)
        object.insert(key, value);
    return object;
}

std::optional<qint64> wholeNumber(const QJsonValue& value, qint64 min, qint64 max) {
    if (!value.isDouble()) return std::nullopt;
    const double whole = std::trunc(value.toDouble());
    // 2^63 is exact as a double; the comparisons also turn away NaN and infinities.
    constexpr double bound = 9223372036854775808.0;
    if (!(whole >= -bound && whole < bound)) return std::nullopt;
    // toInteger keeps integers beyond 2^53 exact; a fraction falls back to the cut-off double.
    const qint64 number = value.toInteger(static_cast<qint64>(whole));
    if (number < min || number > max) return std::nullopt;
    return number;
}

} // namespace cobaltine
