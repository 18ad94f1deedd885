// A JSON answer of the cloud, with any content type and status, through the readers of the API:
// the body's value, a node record, the problem details of an error, an upload session and an
// import record; and the same body as the update feed's answer. Each reads its answer or throws
// FormatError; nothing else escapes, and what is read is consistent.
//
// Input: the body, then (taken from the end) a status and a content type.
#include "api/api.h"
#include "errors.h"
#include "fuzz_support.h"
#include "update_check.h"

#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

using namespace cobaltine;

namespace {

const char* const types[] = {
    "application/json",
    "application/problem+json",
    "application/json; charset=utf-8",
    "application/json; charset=iso-8859-1",
    "application/json; charset=utf-16",
    "text/plain",
    "",
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    ApiResponse response;
    response.status = input.ConsumeIntegralInRange<int>(100, 599);
    const auto typeChoice = input.ConsumeIntegralInRange<size_t>(0, std::size(types));
    const QByteArray type = typeChoice < std::size(types)
                                ? QByteArray(types[typeChoice])
                                : QByteArray::fromStdString(input.ConsumeRandomLengthString(48));
    if (!type.isEmpty()) response.headers.append({QByteArrayLiteral("Content-Type"), type});
    const std::string body = input.ConsumeRemainingBytesAsString();
    response.body = QByteArray(body.data(), qsizetype(body.size()));

    (void)Api::decodeBody(response);
    QJsonValue value;
    try {
        value = Api::parseBody(response);
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
        return 0;
    }

    for (const auto kind : {Api::Answering::Request, Api::Answering::Chunk}) {
        const ApiError error = Api::errorFrom(response.status, value, kind);
        FUZZ_CHECK(error.status() == response.status && !error.message().isEmpty(), error.message());
    }

    try {
        const Node node = Node::fromAnswer(value);
        FUZZ_CHECK(node.size() >= 0, node.id());
        (void)node.isFolder(), (void)node.isText(), (void)node.can(QStringLiteral("rename"));
        (void)node.name(), (void)node.sha256(), (void)node.mime();
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
    }

    try {
        const UploadSession session = UploadSession::fromAnswer(value);
        FUZZ_CHECK(!session.id.isEmpty(), session.id);
        FUZZ_CHECK(session.chunkCount >= 0 && (session.chunkCount == 0 || session.chunkSize > 0), session.id);
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
    }

    try {
        const ImportRecord record = ImportRecord::fromAnswer(value);
        FUZZ_CHECK(record.map == value.toObject(), record.id);
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
    }

    // The feed's offer: only an address below a trusted host is ever kept.
    const QStringList trusted{QStringLiteral("example.org")};
    try {
        const std::optional<UpdateInfo> offer = parseUpdateAnswer(response.status, response.body, trusted);
        if (offer && offer->url) FUZZ_CHECK(trustedUpdateUrl(*offer->url, trusted), *offer->url);
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
    }
    return 0;
}
