// Cloud keys: the short, typable fingerprint of a cloud's Ed25519 public key, and the checks of a
// server's proof that it holds the matching private key.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace cobaltine {

// No I, L, O or U: those are read as 1, 1, 0 or refused when typed.
inline constexpr char cloudKeyAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The Cloud key in grouped form (XXXX-XXXX-XXXX), or none when the text is not one.
std::optional<QString> normalizeCloudKey(const QString& text);

// The Cloud key of a raw public key. Hashing 32 bytes is cheap, so this does not wait.
QString cloudKeyFor(const QByteArray& publicKey);

// The bytes a server signs to prove its identity for one nonce.
QByteArray challengeMessage(const QString& cloudKey, const QString& nonce);

// True when the key is the one the Cloud key names and the signature over the challenge is valid.
// Never throws for bad input.
bool verifyIdentity(const QByteArray& publicKey, const QString& cloudKey, const QString& nonce,
                    const QByteArray& signature);

// 16 characters of URL-safe Base64 from 12 cryptographically secure random bytes.
QString randomNonce();

} // namespace cobaltine
