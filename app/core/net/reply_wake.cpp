/*
 * Connects the reply's head, data and end signals to poke, which emits woke only while a next()
 * call is armed, so each wait resumes exactly once.
 */
#include "net/reply_wake.h"

#include <QCoroSignal>

namespace cobaltine {

ReplyWake::ReplyWake(QNetworkReply* reply) {
    connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyWake::poke);
    connect(reply, &QNetworkReply::readyRead, this, &ReplyWake::poke);
    connect(reply, &QNetworkReply::finished, this, &ReplyWake::poke);
}

QCoro::Task<void> ReplyWake::next() {
    m_armed = true;
    co_await qCoro(this, &ReplyWake::woke);
}

void ReplyWake::poke() {
    if (!m_armed) return;
    m_armed = false;
    emit woke();
}

} // namespace cobaltine
