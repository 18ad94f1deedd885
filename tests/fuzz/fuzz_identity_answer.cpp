// The key directory's record and a server's identity answer, read for a fixed key and nonce: each
// is read or refused with FormatError or ConnectError, and a trusted profile always belongs to the
// Cloud key its public key names.
//
// Input: a selector byte (which reader), then the answer's body.
#include "cloud_key.h"
#include "errors.h"
#include "fuzz_support.h"
#include "identity_answer.h"

#include <cstdint>

using namespace cobaltine;

namespace {

// The cloud of the seed corpus: Ed25519 seed of 32 bytes 0x07, and the nonce its answers sign.
const QString publicKey = QStringLiteral("6kpsY+KcUgq+9VB7Ey7F+ZVHdq6+vnuSQh7qaRRG0iw=");
const QString nonce = QStringLiteral("fuzz-nonce-0123");
const QString address = QStringLiteral("https://cloud.example:8443");

void checkTrusted(const ProfilePtr& profile) {
    FUZZ_CHECK(profile, QString());
    const QByteArray key = QByteArray::fromBase64(profile->publicKey.toLatin1());
    FUZZ_CHECK(key.size() == 32 && cloudKeyFor(key) == profile->cloudKey, profile->cloudKey);
    FUZZ_CHECK(!profile->addresses.isEmpty() || profile->current == std::nullopt, profile->cloudKey);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray body(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    static const QString cloudKey = cloudKeyFor(QByteArray::fromBase64(publicKey.toLatin1()));
    try {
        switch (data[0] % 3) {
        case 0: {
            const ProfilePtr profile = directoryProfile(body, cloudKey);
            checkTrusted(profile);
            FUZZ_CHECK(profile->cloudKey == cloudKey && !profile->current, profile->cloudKey);
            break;
        }
        case 1: {
            const ProfilePtr profile = identityProfile(body, address, nonce);
            checkTrusted(profile);
            FUZZ_CHECK(profile->addresses == QStringList{address} && profile->current == address,
                       profile->cloudKey);
            break;
        }
        default: {
            CloudProfile profile;
            profile.cloudKey = cloudKey;
            profile.publicKey = publicKey;
            profile.addresses = {address};
            const QString before = profile.productName;
            if (!identityProves(body, nonce, profile))
                FUZZ_CHECK(profile.productName == before, profile.productName);
            break;
        }
        }
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
    } catch (const ConnectError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
    }
    return 0;
}
