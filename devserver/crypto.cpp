/*
 * Supplies the dev server's hashing, Base64 and Base64url encodings, random bytes and ids, Ed25519
 * keys and six-digit one-time codes, all built on OpenSSL. Sha256 wraps one digest context that is
 * fed by update and closed by rawDigest; hexDigest and sha256Hex go through rawDigest, and
 * cloudKeyFor reads the raw digest directly. The Base64url pair converts to and from standard
 * Base64 and leans on base64 and base64Decode for the actual work. KeyPair stores only the 32-byte
 * seed and rebuilds the OpenSSL key from it on each publicKey or sign call.
 */
#include "crypto.h"

#include <fstream>
#include <memory>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <sys/stat.h>

namespace cobaltine::devserver {

Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx));
}

void Sha256::update(const void* data, size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, size);
}

std::string Sha256::rawDigest() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Finalising closes the context, so each Sha256 yields one digest.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
}

std::string Sha256::hexDigest() {
    static const char* digits = "0123456789abcdef";
    std::string raw = rawDigest();
    std::string hex;
    // Each byte becomes two lower-case digits, high nibble first: 0xa5 gives "a5".
    for (unsigned char c : raw) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string sha256Hex(const std::string& bytes) {
    Sha256 h;
    h.update(bytes.data(), bytes.size());
    return h.hexDigest();
}

std::string base64(const std::string& bytes) {
    // EVP_EncodeBlock writes a terminating NUL, hence the extra byte: 5 input bytes reserve 4 * 2
    // + 1 = 9 and get n = 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

std::string base64Decode(const std::string& text) {
    // EVP_DecodeBlock counts padding as decoded zero bytes, so trailing '=' are subtracted: "QQ=="
    // gives n = 3, pad 2, one byte.
    if (text.size() % 4 != 0) return {};
    std::string out(text.size() / 4 * 3 + 1, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad++;
    if (text.size() > 1 && text[text.size() - 2] == '=') pad++;
    out.resize(size_t(n) - pad);
    return out;
}

std::string base64Url(const std::string& bytes) {
    std::string s = base64(bytes);
    for (char& c : s) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    while (!s.empty() && s.back() == '=')
        s.pop_back();
    return s;
}

std::string base64UrlDecode(std::string text) {
    // Only the URL alphabet is accepted; a standard '+', '/' or '=' makes the whole text bad.
    for (char& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
        else if (c == '+' || c == '/' || c == '=')
            return {};
    }
    // Restores the padding that base64Url strips, e.g. "QQ" becomes "QQ==".
    while (text.size() % 4)
        text += '=';
    return base64Decode(text);
}

std::string randomBytes(size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), int(n)) != 1)
        throw std::runtime_error("no secure random source");
    return out;
}

std::string randomId() {
    return base64Url(randomBytes(16));
}

std::string cloudKeyFor(const std::string& publicKey) {
    // 32 symbols, so each character carries 5 bits.
    static const char* alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    Sha256 h;
    h.update(publicKey.data(), publicKey.size());
    std::string digest = h.rawDigest();
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | uint8_t(digest[size_t(i)]);
    // The top 64 bits of the digest are cut to 60, exactly twelve 5-bit characters, shaped as
    // XXXX-XXXX-XXXX by the dashes after the 4th and 8th.
    v >>= 4;
    std::string key;
    for (int i = 11; i >= 0; --i) {
        key += alphabet[(v >> (5 * i)) & 31];
        if (i == 8 || i == 4) key += '-';
    }
    return key;
}

// Only lower case passes, matching what hexDigest produces.
bool isHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

KeyPair KeyPair::generate() {
    KeyPair k;
    k.m_seed = randomBytes(32);
    return k;
}

KeyPair KeyPair::loadOrCreate(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (in) {
        KeyPair k;
        k.m_seed.assign(std::istreambuf_iterator<char>(in), {});
        // A file of the wrong length throws and is left in place rather than being replaced with a
        // new seed.
        if (k.m_seed.size() != 32) throw std::runtime_error("damaged key file: " + file.string());
        return k;
    }
    KeyPair k = generate();
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        ::chmod(tmp.c_str(), 0600);
        out.write(k.m_seed.data(), std::streamsize(k.m_seed.size()));
        if (!out.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, file);
    return k;
}

namespace {
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Throws when OpenSSL rejects the seed, so publicKey and sign fail loudly on a bad seed.
Pkey privateKey(const std::string& seed) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                          reinterpret_cast<const unsigned char*>(seed.data()), seed.size()));
    if (!key) throw std::runtime_error("bad Ed25519 seed");
    return key;
}
} // namespace

std::string KeyPair::publicKey() const {
    Pkey key = privateKey(m_seed);
    std::string out(32, '\0');
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    return out;
}

std::string KeyPair::sign(const std::string& message) const {
    Pkey key = privateKey(m_seed);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so no digest is named and the message is signed in one
    // EVP_DigestSign call.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
        throw std::runtime_error("signing failed");
    return sig;
}

namespace {
std::string base32Decode(const std::string& text) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    // Letters count in either case; the output keeps 8 bits whenever at least 8 have gathered, and
    // leftover bits under 8 are dropped. E.g. "ME": 12 then 4 give 10 bits, one byte 'a', 2 bits
    // left.
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a';
        else if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        else
            continue; // padding, blanks and dashes
        buffer = (buffer << 5) | uint32_t(v);
        bits += 5;
        if (bits >= 8) {
            out += char((buffer >> (bits - 8)) & 0xff);
            bits -= 8;
        }
    }
    return out;
}
} // namespace

std::string totpCode(const std::string& base32Secret, int64_t step) {
    std::string key = base32Decode(base32Secret);
    unsigned char msg[8];
    // The step goes in as 8 big-endian bytes.
    for (int i = 7; i >= 0; --i) {
        msg[i] = uint8_t(step & 0xff);
        step >>= 8;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), int(key.size()), msg, sizeof msg, mac, &len);
    // The last byte's low nibble picks 4 bytes of the 20-byte SHA-1 MAC (offset at most 15, so
    // index 18 is the last read), and the top bit is cleared to keep 31 bits.
    int offset = mac[len - 1] & 0x0f;
    uint32_t bin = (uint32_t(mac[offset] & 0x7f) << 24) | (uint32_t(mac[offset + 1]) << 16) |
                   (uint32_t(mac[offset + 2]) << 8) | uint32_t(mac[offset + 3]);
    std::string code = std::to_string(bin % 1000000);
    // Left-pads to six digits: 12345 becomes "012345".
    return std::string(6 - code.size(), '0') + code;
}

} // namespace cobaltine::devserver
