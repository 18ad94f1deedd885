// What the user types on the connect screen: a Cloud key is normalised to its grouped form or
// refused, and an address to a base (scheme, host, port) or refused. Both results are fixed
// points: normalising them again changes nothing.
//
// Input: a selector byte (UTF-8 or UTF-16 text), then the text.
#include "cloud_key.h"
#include "connect.h"
#include "fuzz_support.h"

#include <QUrl>
#include <cstdint>

using namespace cobaltine;

namespace {

bool groupedKey(const QString& key) {
    if (key.size() != 14 || key[4] != QLatin1Char('-') || key[9] != QLatin1Char('-')) return false;
    for (qsizetype i = 0; i < key.size(); ++i)
        if (i != 4 && i != 9 && !QLatin1String(cloudKeyAlphabet).contains(key[i])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const qsizetype length = qsizetype(size - 1);
    const QString typed = data[0] & 1 ? QString(reinterpret_cast<const QChar*>(text), length / 2)
                                      : QString::fromUtf8(text, length);

    if (const std::optional<QString> key = normalizeCloudKey(typed)) {
        FUZZ_CHECK(groupedKey(*key), *key);
        FUZZ_CHECK(normalizeCloudKey(*key) == key, *key);
    }

    if (const std::optional<QString> base = baseFromAddress(typed)) {
        const QUrl url(*base, QUrl::StrictMode);
        FUZZ_CHECK(url.isValid() && !url.host().isEmpty(), *base);
        FUZZ_CHECK(url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"), *base);
        FUZZ_CHECK(url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() && !url.hasFragment(),
                   *base);
        FUZZ_CHECK(baseFromAddress(*base) == base, *base);
        (void)isHomeAddress(*base);
    }
    (void)isHomeAddress(typed);
    return 0;
}
