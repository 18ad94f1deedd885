// Hashing, signatures, encodings and random texts for the dev server (OpenSSL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace cobaltine::devserver {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t size);
    std::string hexDigest(); // lower case; ends the hash
    std::string rawDigest();

private:
    void* m_ctx;
};

std::string sha256Hex(const std::string& bytes);
std::string base64(const std::string& bytes);
std::string base64Decode(const std::string& text); // empty on bad input
std::string base64Url(const std::string& bytes);   // without "="
std::string base64UrlDecode(std::string text);     // empty on bad input
std::string randomBytes(size_t n);
std::string randomId(); // 22 URL-safe characters
std::string cloudKeyFor(const std::string& publicKey);
bool isHex64(const std::string& text);

// An Ed25519 key pair kept as its raw 32-byte seed.
class KeyPair {
public:
    static KeyPair generate();
    // Loads the seed from the file, or makes one and writes it there (mode 0600).
    static KeyPair loadOrCreate(const std::filesystem::path& file);
    std::string publicKey() const;                      // 32 raw bytes
    std::string sign(const std::string& message) const; // 64 raw bytes

private:
    std::string m_seed;
};

// RFC 6238 code (SHA-1, 6 digits, 30-second steps) for a Base32 secret at the given step.
std::string totpCode(const std::string& base32Secret, int64_t step);

} // namespace cobaltine::devserver
