// Sign-in endpoints: obtaining and dropping the session token.
#include "api.h"

namespace cobaltine {

QCoro::Task<void> Api::logout() {
    try {
        co_await _send(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/logout"));
    } catch (const std::exception&) {
        // The local session ends whatever the server says.
    }
    m_token.reset();
}

} // namespace cobaltine
