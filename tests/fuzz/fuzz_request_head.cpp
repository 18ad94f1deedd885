// A request head from any local program, through the loopback server's parser and the stream
// proxy's routing: refused with 400 or 505, or a request whose every part is clean, and forwarded
// only when it names this proxy, a known route and a method the proxy serves.
#include "fuzz_support.h"
#include "net/http_server.h"
#include "stream_route.h"

#include <cstdint>
#include <variant>

using namespace cobaltine;

namespace {

const QString prefix = QStringLiteral("pRe-fix_9");
const QStringList routes = {QStringLiteral("abc"), QStringLiteral("r0")};

bool cleanValue(const QByteArray& value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray head(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::variant<net::HttpRequest, int> parsed = net::parseRequestHead(head);
    if (const int* status = std::get_if<int>(&parsed)) {
        FUZZ_CHECK(*status == 400 || *status == 505, QString::number(*status));
        return 0;
    }
    const net::HttpRequest& request = std::get<net::HttpRequest>(parsed);
    const QString shown = QString::fromLatin1(request.method + ' ' + request.target);
    FUZZ_CHECK(!request.method.isEmpty() && cleanValue(request.method) && !request.method.contains(' '),
               shown);
    FUZZ_CHECK(request.target.startsWith('/') && cleanValue(request.target) && !request.target.contains(' '),
               shown);
    FUZZ_CHECK(request.target.startsWith(request.path) && !request.path.contains('?'), shown);
    FUZZ_CHECK(request.version == "HTTP/1.1" || request.version == "HTTP/1.0", shown);
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
        FUZZ_CHECK(!name.isEmpty() && name == name.toLower() && cleanValue(name) && !name.contains(':'),
                   shown);
        // A value goes on into the request to the cloud: a line break in it would add headers.
        FUZZ_CHECK(cleanValue(value) && value == value.trimmed(), shown);
        hosts += name == "host";
    }
    FUZZ_CHECK(hosts <= 1 && (hosts == 1 || request.version == "HTTP/1.0"), shown);

    const StreamRoute route =
        routeRequest(request, 8080, prefix, [](const QString& id) { return routes.contains(id); });
    if (route.status != 0) {
        FUZZ_CHECK(route.status == 404 || route.status == 405, shown);
        return 0;
    }
    FUZZ_CHECK(request.method == "GET" || request.method == "HEAD", shown);
    FUZZ_CHECK(request.header("host") == QByteArray("127.0.0.1:8080"), shown);
    FUZZ_CHECK(routes.contains(route.id) &&
                   request.path == "/" + prefix.toLatin1() + "/" + route.id.toLatin1(),
               shown);
    for (const auto& [name, value] : route.forwarded)
        FUZZ_CHECK((name == "range" || name == "if-range") && cleanValue(value), shown);
    return 0;
}
