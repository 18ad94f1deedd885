/*
 * Turns an Ed25519 public key into a 12-character Cloud key taken from its SHA-256 digest, brings
 * typed keys into the same grouped XXXX-XXXX-XXXX text, and checks a server's signed identity
 * answer. verifyIdentity recomputes the Cloud key from the public key and compares it as text with
 * the claimed one before verifying the signature over challengeMessage, so the claimed key must
 * already be grouped; randomNonce supplies the nonce that message carries.
 */
#include "cloud_key.h"

#include "errors.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace cobaltine {

namespace {

constexpr int keyLength = 12;

QString grouped(const QString& characters) {
    return characters.left(4) + QLatin1Char('-') + characters.mid(4, 4) + QLatin1Char('-') +
           characters.mid(8, 4);
}

} // namespace

std::optional<QString> normalizeCloudKey(const QString& text) {
    const QString upper = text.toUpper();
    const QLatin1String alphabet(cloudKeyAlphabet);
    QString collected;
    for (QChar c : upper) {
        // Separators are dropped wherever they appear and lookalike letters are mapped, so "k7qm
        // 2xpa.9dtr" and "K7QM-2XPA-9DTR" both give K7QM-2XPA-9DTR; U is not mapped and fails the
        // alphabet check.
        if (c == QLatin1Char('-') || c == QLatin1Char(' ') || c == QLatin1Char('.')) continue;
        if (c == QLatin1Char('O'))
            c = QLatin1Char('0');
        else if (c == QLatin1Char('I') || c == QLatin1Char('L'))
            c = QLatin1Char('1');
        // Surrogate halves are never in the alphabet, so walking UTF-16 units refuses the same
        // texts as walking code points.
        if (!alphabet.contains(c)) return std::nullopt;
        collected.append(c);
        // Stops at the 13th character instead of collecting an arbitrarily long text.
        if (collected.size() > keyLength) return std::nullopt;
    }
    if (collected.size() != keyLength) return std::nullopt;
    return grouped(collected);
}

QString cloudKeyFor(const QByteArray& publicKey) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(publicKey.constData(), size_t(publicKey.size()), digest, &digestLength, EVP_sha256(),
                   nullptr) != 1)
        throw Error(QStringLiteral("The system could not compute a SHA-256 digest."));
    // The first 8 digest bytes are read big-endian; shifting off the low 4 bits leaves 60 bits,
    // exactly 12 groups of 5.
    quint64 value = 0;
    for (int i = 0; i < 8; ++i)
        value = (value << 8) | digest[i];
    value >>= 4;
    QString characters(keyLength, Qt::Uninitialized);
    // Filled from the right, so the lowest 5 bits give the last character and the digest's first 5
    // bits the first; each group indexes the 32-character alphabet.
    for (int i = keyLength - 1; i >= 0; --i) {
        characters[i] = QLatin1Char(cloudKeyAlphabet[value & 31]);
        value >>= 5;
    }
    return grouped(characters);
}

QByteArray challengeMessage(const QString& cloudKey, const QString& nonce) {
    return QByteArrayLiteral("privatecloud-identity-v1\n") + cloudKey.toUtf8() + '\n' + nonce.toUtf8();
}

bool verifyIdentity(const QByteArray& publicKey, const QString& cloudKey, const QString& nonce,
                    const QByteArray& signature) {
    // Ed25519 keys are 32 bytes and signatures 64, so other sizes are refused before any key is
    // built.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    // An exact text comparison, so a lowercase or ungrouped Cloud key never verifies.
    if (cloudKeyFor(publicKey) != cloudKey) return false;

    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
        &EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) return false;
    // Ed25519 takes no digest of its own: plain RFC 8032, without pre-hashing or context.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    const QByteArray message = challengeMessage(cloudKey, nonce);
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

QString randomNonce() {
    // Twelve bytes encode to exactly 16 Base64 characters without padding, and the URL-safe
    // alphabet lets the nonce go into a query string unescaped.
    QByteArray bytes(12, Qt::Uninitialized);
    // A predictable challenge would let a recorded proof be replayed, so there is no fallback.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1)
        throw Error(QStringLiteral("The system's secure random source failed."));
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace cobaltine
