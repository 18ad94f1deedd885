#include "json.h"

#include <QJsonArray>
#include <QJsonDocument>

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

} // namespace cobaltine
