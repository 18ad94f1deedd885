// The program's own state files after a crash or a full disk: the stored profile and the records
// of "upload_queue.json". A record is read or refused (FormatError for a job), and one that is
// read is written back to the same record and read again unchanged.
//
// Input: a selector byte (profile or queue file), then the file's text.
#include "errors.h"
#include "fuzz_support.h"
#include "store.h"
#include "transfer/upload/upload_job.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <cstdint>

using namespace cobaltine;

namespace {

void profile(const QByteArray& text) {
    const std::optional<CloudProfile> read = CloudProfile::fromText(QString::fromUtf8(text));
    if (!read) return;
    const QByteArray written = read->toJson().toJson();
    const std::optional<CloudProfile> again = CloudProfile::fromText(QString::fromUtf8(written));
    FUZZ_CHECK(again, QString::fromUtf8(written));
    FUZZ_CHECK(again->cloudKey == read->cloudKey && again->publicKey == read->publicKey &&
                   again->addresses == read->addresses && again->productName == read->productName &&
                   again->current == read->current,
               QString::fromUtf8(written));
}

void queue(const QByteArray& text) {
    // As the queue reads its file: an array of records, each read on its own.
    const QJsonArray records = QJsonDocument::fromJson(text).array();
    for (const QJsonValue& record : records) {
        UploadJob job;
        try {
            job = UploadJob::fromJson(record);
        } catch (const FormatError& e) {
            FUZZ_CHECK(!e.message().isEmpty(), QString());
            continue;
        }
        const QByteArray written = job.toJson().toJson();
        UploadJob again;
        try {
            again = UploadJob::fromJson(QJsonDocument::fromJson(written).object());
        } catch (const FormatError& e) {
            fuzz::broken("a written job reads back",
                         e.message() + QStringLiteral(": ") + QString::fromUtf8(written));
        }
        FUZZ_CHECK(again.toJson().toJson() == written, QString::fromUtf8(written));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1)
        queue(text);
    else
        profile(text);
    return 0;
}
