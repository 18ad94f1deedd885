// Sign-in routes: password, second factor, device code, sign-out.
#include "server_impl.h"

#include <ctime>

namespace cobaltine::devserver {

namespace {
using Clock = std::chrono::steady_clock;

// The "Bearer " prefix is matched case-sensitively. Any other header gives an empty token, which
// authUser rejects.
std::string bearer(const httplib::Request& req) {
    std::string h = req.get_header_value("Authorization");
    if (h.rfind("Bearer ", 0) != 0) return {};
    return h.substr(7);
}

// A missing field or a non-string field both give 400.
std::string text(const json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw Problem{400, "bad_request", std::string("\"") + name + "\" is required."};
    return *it;
}

// Constant-time comparison, so a password check leaks no prefix length through timing.
bool sameSecret(const std::string& a, const std::string& b) {
    // Hashing first makes both operands the same length, so the loop always runs over the full
    // digest whatever the input lengths.
    std::string ha = sha256Hex(a), hb = sha256Hex(b);
    unsigned char diff = 0;
    for (size_t i = 0; i < ha.size(); ++i)
        diff |= uint8_t(ha[i] ^ hb[i]);
    return diff == 0;
}

// Eight random bytes each map to one of 20 letters, with a dash after the fourth, giving the form
// XXXX-XXXX.
std::string userCode() {
    static const char* alphabet = "BCDFGHJKLMNPQRSTVWXZ";
    std::string raw = randomBytes(8), code;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i == 4) code += '-';
        code += alphabet[uint8_t(raw[i]) % 20];
    }
    return code;
}

// Strips dashes and spaces and uppercases, so "bcdf ghjk" becomes "BCDF-GHJK". Any length other
// than 8 comes back without a dash and matches no code.
std::string normalizeUserCode(const std::string& in) {
    std::string out;
    for (char c : in) {
        if (c == '-' || c == ' ') continue;
        out += char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (out.size() == 8) out.insert(4, "-");
    return out;
}
} // namespace

// Tokens are stored under their sha256, so the presented token is hashed for the lookup. Returns
// the user name; an empty or unknown token gives 401.
std::string DevServer::Impl::authUser(const httplib::Request& req) {
    std::string token = bearer(req);
    std::lock_guard lock(m_mu);
    auto it = token.empty() ? tokens.end() : tokens.find(sha256Hex(token));
    if (it == tokens.end()) throw Problem{401, "unauthorized", "Sign in first."};
    return it->second;
}

void DevServer::Impl::routesAuth(httplib::Server& s) {
    // Must be called with m_mu held, since it changes tokens and saves. Every route calls it
    // inside its lock.
    auto issueToken = [this](const std::string& user) {
        std::string token = base64Url(randomBytes(32));
        tokens[sha256Hex(token)] = user;
        save();
        return token;
    };

    s.Post("/api/v1/auth/login",
           guarded([this, issueToken](const httplib::Request& req, httplib::Response& res) {
               json body = parseBody(req);
               std::string login = text(body, "login"), password = text(body, "password");
               std::lock_guard lock(m_mu);
               const UserRecord* user = nullptr;
               // The login matches the user name case-insensitively, or the name with the fixed
               // mail suffix. Users who cannot sign in are skipped. The loop does not stop, so the
               // last match wins.
               for (auto& [name, r] : users) {
                   if (r.canSignIn &&
                       (lower(login) == lower(name) || lower(login) == lower(name) + "@example.test"))
                       user = &r;
               }
               if (!user || !sameSecret(password, user->password))
                   throw Problem{401, "invalid_credentials", "The user name or password is wrong."};
               // With a second factor no token is issued yet, only a ticket valid for five
               // minutes.
               if (!user->totpSecret.empty()) {
                   std::string ticket = base64Url(randomBytes(24));
                   mfaTickets[ticket] = {user->name, Clock::now() + std::chrono::minutes(5)};
                   sendJson(res, {{"status", "mfa_required"}, {"mfa_token", ticket}});
                   return;
               }
               sendJson(res, {{"status", "ok"}, {"token", issueToken(user->name)}});
           }));

    s.Post(
        "/api/v1/auth/mfa", guarded([this, issueToken](const httplib::Request& req, httplib::Response& res) {
            json body = parseBody(req);
            std::string ticket = text(body, "mfa_token"), code = text(body, "code");
            code.erase(std::remove(code.begin(), code.end(), ' '), code.end());
            std::lock_guard lock(m_mu);
            auto it = mfaTickets.find(ticket);
            // An expired ticket is rejected here but not removed.
            if (it == mfaTickets.end() || it->second.expiresAt < Clock::now())
                throw Problem{401, "mfa_expired", "The sign-in has expired. Sign in again."};
            UserRecord& user = users.at(it->second.user);
            int64_t step = int64_t(std::time(nullptr)) / 30;
            // Codes use 30-second steps, and the previous step is accepted too, so a code stays
            // usable for up to about a minute.
            bool ok = code == totpCode(user.totpSecret, step) || code == totpCode(user.totpSecret, step - 1);
            if (!ok) {
                // A recovery code is accepted in place of a TOTP code and is removed once used.
                auto rc = std::find(user.recoveryCodes.begin(), user.recoveryCodes.end(), code);
                if (rc != user.recoveryCodes.end()) {
                    user.recoveryCodes.erase(rc);
                    ok = true;
                }
            }
            if (!ok) throw Problem{401, "invalid_code", "The code is not valid."};
            // The ticket is only removed on success, so a wrong code may be retried until the
            // ticket expires.
            mfaTickets.erase(it);
            sendJson(res, {{"token", issueToken(user.name)}});
        }));

    s.Post("/api/v1/auth/logout", guarded([this](const httplib::Request& req, httplib::Response& res) {
               // Validates the token before erasing its hash, so an unknown token gets 401 instead
               // of 204.
               authUser(req);
               std::lock_guard lock(m_mu);
               tokens.erase(sha256Hex(bearer(req)));
               save();
               res.status = 204;
           }));

    // Needs no sign-in. lastUserCode feeds userCodeOfLastDevice. The verification address uses the
    // first listen URL.
    s.Post("/api/v1/auth/device/start", guarded([this](const httplib::Request& req, httplib::Response& res) {
               json body = parseBody(req);
               DeviceCode d;
               d.deviceCode = base64Url(randomBytes(32));
               d.userCode = userCode();
               d.clientProfile = body.value("client_profile", "");
               d.deviceName = body.value("device_name", "");
               d.expiresAt = Clock::now() + std::chrono::seconds(options.deviceExpiry);
               std::lock_guard lock(m_mu);
               deviceCodes[d.deviceCode] = d;
               lastUserCode = d.userCode;
               sendJson(res, {{"device_code", d.deviceCode},
                              {"user_code", d.userCode},
                              {"verification_url", urls.front() + "/device"},
                              {"interval", options.deviceInterval},
                              {"expires_in", options.deviceExpiry}});
           }));

    s.Post("/api/v1/auth/device/poll",
           guarded([this, issueToken](const httplib::Request& req, httplib::Response& res) {
               json body = parseBody(req);
               std::string code = text(body, "device_code");
               std::lock_guard lock(m_mu);
               auto it = deviceCodes.find(code);
               if (it == deviceCodes.end())
                   throw Problem{400, "invalid_grant", "This sign-in code is not known."};
               DeviceCode& d = it->second;
               auto now = Clock::now();
               // Denied and expired codes are checked before the rate limit, and both remove the
               // code, so any later poll gets invalid_grant.
               if (d.state == "denied") {
                   deviceCodes.erase(it);
                   throw Problem{400, "access_denied", "The sign-in was denied."};
               }
               if (d.expiresAt <= now) {
                   deviceCodes.erase(it);
                   throw Problem{400, "expired_token", "The code has expired. Start again."};
               }
               // The first poll is never too soon. lastPoll is updated even on a 429, so with
               // interval 5, polls at 0, 3 and 7 seconds give 202, 429, 429.
               bool tooSoon = d.lastPoll != Clock::time_point{} &&
                              now - d.lastPoll < std::chrono::seconds(options.deviceInterval);
               d.lastPoll = now;
               if (tooSoon) throw Problem{429, "slow_down", "Poll less often."};
               if (d.state == "pending") {
                   sendJson(res, {{"status", "pending"}}, 202);
                   return;
               }
               // Once approved, the code is consumed and a second poll gets invalid_grant.
               std::string user = d.user;
               deviceCodes.erase(it);
               sendJson(res, {{"token", issueToken(user)}});
           }));

    s.Post("/api/v1/auth/device/approve",
           guarded([this](const httplib::Request& req, httplib::Response& res) {
               std::string user = authUser(req);
               json body = parseBody(req);
               std::string code = normalizeUserCode(text(body, "user_code"));
               bool deny = body.value("deny", false);
               std::lock_guard lock(m_mu);
               // Codes are found by a linear search on the user code. Approval binds the code to
               // the signed-in caller, who becomes the token's user.
               for (auto& [key, d] : deviceCodes) {
                   if (d.userCode != code) continue;
                   if (d.expiresAt <= Clock::now())
                       throw Problem{400, "expired_token", "The code has expired."};
                   if (d.state != "pending")
                       throw Problem{409, "already_decided", "This code was already used."};
                   d.state = deny ? "denied" : "approved";
                   d.user = user;
                   sendJson(res, {{"status", d.state}, {"device_name", d.deviceName}});
                   return;
               }
               throw Problem{404, "unknown_code", "No sign-in is waiting for this code."};
           }));
}

} // namespace cobaltine::devserver
