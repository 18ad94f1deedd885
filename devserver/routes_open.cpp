// Routes without a session: identity proof, key directory, update feed, fault control.
#include "server_impl.h"

#include <regex>

namespace cobaltine::devserver {

namespace {
// Accepts 1 to 128 URL-safe base64 characters, anchored at both ends. A missing parameter reads as
// empty text and fails.
bool validNonce(const std::string& nonce) {
    static const std::regex pattern("^[A-Za-z0-9_-]{1,128}$");
    return std::regex_match(nonce, pattern);
}

// Judges only by the peer address text: any IPv4 127.x, the IPv6 loopback ::1, or an IPv4-mapped
// 127.x address.
bool fromLoopback(const httplib::Request& req) {
    const std::string& a = req.remote_addr;
    return a.rfind("127.", 0) == 0 || a == "::1" || a.rfind("::ffff:127.", 0) == 0;
}
} // namespace

// Registers routes that need no session: the identity proof, the key directory entry, the update
// check and the device page. Fault controls limited to loopback are added only when
// options.faultRoute is set. The fault state set here includes faults, importFault,
// otherIdentityKey, upload sessions and node capabilities. It is changed under m_mu and read by
// other handlers.
void DevServer::Impl::routesOpen(httplib::Server& s) {
    s.Get("/api/v1/system/identity", guarded([this](const httplib::Request& req, httplib::Response& res) {
              std::string nonce = req.get_param_value("nonce");
              if (!validNonce(nonce))
                  throw Problem{400, "bad_nonce", "The nonce must be 1 to 128 URL-safe Base64 characters."};
              // The signed text joins a fixed label, the cloud key and the client's nonce with
              // newlines. The signature is therefore tied to this nonce and this cloud key.
              std::string message = "privatecloud-identity-v1\n" + cloudKey + "\n" + nonce;
              std::string signature;
              {
                  std::lock_guard lock(m_mu);
                  // While the other-identity fault is on, the signature comes from the second key
                  // pair but public_key still reports the regular key, so the proof does not
                  // verify.
                  signature = (otherIdentityKey ? *otherKeys : *keys).sign(message);
              }
              sendJson(res, {{"cloud_id", cloudKey},
                             {"public_key", base64(publicKeyRaw)},
                             {"signature", base64(signature)},
                             {"product_name", "Cobaltine Server"}});
          }));

    s.Get(R"(/api/directory/([^/]+))", guarded([this](const httplib::Request& req, httplib::Response& res) {
              // Only this cloud's own key is listed; any other key answers 404.
              if (req.matches[1] != cloudKey)
                  throw Problem{404, "not_listed", "No cloud is listed under this key."};
              // A configured directoryAddrs list replaces the server's own urls in the answer.
              sendJson(res, {{"pub", base64(publicKeyRaw)},
                             {"addrs", options.directoryAddrs.empty() ? urls : options.directoryAddrs}});
          }));

    s.Get("/cobaltine/update", guarded([this](const httplib::Request& req, httplib::Response& res) {
              const auto& offer = options.updateOffer;
              std::string current = req.get_param_value("current");
              // 204 means no update: no offer is configured, or the offer is not newer than
              // current. An empty current always receives the offer.
              if (!offer || (!current.empty() && compareVersions(offer->version, current) <= 0)) {
                  res.status = 204;
                  return;
              }
              sendJson(res, {{"version", offer->version},
                             {"url", offer->url},
                             {"page", offer->url},
                             {"notes", offer->notes},
                             {"required", false}});
          }));

    // Where device-code sign-ins send people: approval happens in a signed-in app.
    s.Get("/device", [](const httplib::Request&, httplib::Response& res) {
        // A static page with no authentication, and not wrapped in guarded, since nothing in it
        // throws Problem.
        res.set_content("<!doctype html><meta charset=utf-8><title>Approve a device</title>"
                        "<p>Open Cobaltine on a device where you are signed in and enter the code shown "
                        "on the new device.</p>",
                        "text/html; charset=utf-8");
    });

    // Without faultRoute the /_dev/faults routes are never registered at all.
    if (!options.faultRoute) return;

    s.Get("/_dev/faults", guarded([this](const httplib::Request& req, httplib::Response& res) {
              // Each fault route checks the loopback origin before touching any state.
              if (!fromLoopback(req)) throw Problem{403, "forbidden", "Fault control is for loopback only."};
              json list = json::array();
              std::lock_guard lock(m_mu);
              for (auto& f : faults)
                  list.push_back({{"method", f.rule.method},
                                  {"path", f.rule.path},
                                  {"status", f.rule.status},
                                  {"times", f.rule.times},
                                  {"delay_ms", f.rule.delayMs},
                                  {"close", f.rule.close},
                                  {"throttle_bps", f.rule.throttleBps},
                                  {"cut_after", f.rule.cutAfter},
                                  {"corrupt", f.rule.corrupt}});
              sendJson(res, {{"rules", list}});
          }));

    s.Delete("/_dev/faults", guarded([this](const httplib::Request& req, httplib::Response& res) {
                 if (!fromLoopback(req))
                     throw Problem{403, "forbidden", "Fault control is for loopback only."};
                 std::lock_guard lock(m_mu);
                 // Clears all rules and resets the import fault and the identity key. Sessions
                 // changed by expire_upload or forget_chunks stay as they are.
                 faults.clear();
                 importFault = ImportFault::None;
                 otherIdentityKey = false;
                 res.status = 204;
             }));

    s.Post("/_dev/faults", guarded([this](const httplib::Request& req, httplib::Response& res) {
               if (!fromLoopback(req)) throw Problem{403, "forbidden", "Fault control is for loopback only."};
               json body = parseBody(req);
               // action defaults to "rule". Exactly one branch runs, with m_mu held throughout.
               std::string action = body.value("action", "rule");
               std::lock_guard lock(m_mu);
               bool ok = true;
               if (action == "rule") {
                   FaultRule r;
                   // Missing fields fall back to the defaults written here. The path is compiled
                   // as a regex below.
                   r.method = body.value("method", "*");
                   r.path = body.value("path", ".*");
                   r.status = body.value("status", 0);
                   r.times = body.value("times", 1);
                   r.delayMs = body.value("delay_ms", 0);
                   r.close = body.value("close", false);
                   r.throttleBps = body.value("throttle_bps", int64_t(0));
                   r.cutAfter = body.value("cut_after", int64_t(-1));
                   r.corrupt = body.value("corrupt", false);
                   try {
                       // The regex is built before the push completes, so an invalid pattern
                       // answers 400 and adds no rule.
                       faults.push_back({r, std::regex(r.path)});
                   } catch (const std::regex_error&) {
                       throw Problem{400, "bad_pattern", "The path pattern is not a regular expression."};
                   }
               } else if (action == "expire_upload" || action == "forget_chunks") {
                   std::string id = body.value("id", "");
                   auto it = sessions.find(id);
                   // The id must pass validId as well as exist, before it becomes part of the
                   // directory removed below.
                   ok = validId(id) && it != sessions.end();
                   // Expiring only changes state; from then on the session lambda answers 404
                   // upload_expired for this id.
                   if (ok && action == "expire_upload") it->second.state = "expired";
                   if (ok && action == "forget_chunks") {
                       // Clears both the received set and the chunk files, so completion then
                       // reports the chunks as missing.
                       it->second.received.clear();
                       std::error_code ec;
                       fs::remove_all(data / "uploads" / id, ec);
                   }
                   if (ok) save();
               } else if (action == "other_identity_key") {
                   otherIdentityKey = body.value("on", true);
                   // The second key pair is generated once and kept for later toggles.
                   if (!otherKeys) otherKeys = KeyPair::generate();
               } else if (action == "import") {
                   std::string f = body.value("fault", "none");
                   // Any fault name other than "pause" or "fail" resets the import fault to None.
                   importFault = f == "pause"  ? ImportFault::Pause
                                 : f == "fail" ? ImportFault::Fail
                                               : ImportFault::None;
               } else if (action == "capabilities") {
                   Node* n = findNode(body.value("id", ""));
                   ok = n != nullptr;
                   if (ok) {
                       // Replaces the node's capability list. For example, "preview" alone makes
                       // the content route refuse download mode with 403.
                       n->capabilities = body.value("capabilities", "");
                       save();
                   }
               } else {
                   throw Problem{400, "unknown_action", "Unknown fault action."};
               }
               // A missing session or node answers 404 only after the branch has run.
               if (!ok) throw Problem{404, "not_found", "No such upload or node."};
               res.status = 204;
           }));
}

} // namespace cobaltine::devserver
