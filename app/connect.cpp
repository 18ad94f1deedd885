/*
 * Keeps the directory base, plain-address grace and time source for the connector, and its HTTP
 * client leaves each finished reply for its owner to delete.
 */
#include "connect.h"

namespace cobaltine {

Connector::Connector(QString directoryBase, milliseconds plainGrace, TimeSource& time, QObject* parent)
    : QObject(parent), m_directoryBase(std::move(directoryBase)), m_plainGrace(plainGrace), m_time(time) {
    m_http.setAutoDeleteReplies(false);
}

QCoro::Task<QString> Connector::pickAddress(ProfilePtr profile) {
    Q_UNUSED(profile)
    throw ConnectError(QStringLiteral("The cloud did not answer at any of its addresses."));
    co_return QString();
}

} // namespace cobaltine
