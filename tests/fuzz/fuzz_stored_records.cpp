// The program's own state files after a crash or a full disk: the stored profile, the records of
// "upload_queue.json", a watched folder's state, the device backup's settings, status and ledger.
// A record is read or refused (FormatError), and one that is read is written back and read again
// unchanged.
//
// Input: a selector byte (which record), then the file's text.
#include "errors.h"
#include "fuzz_support.h"
#include "store.h"
#include "transfer/backup/records.h"
#include "transfer/desktop/watch_service.h"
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

void watchState(const QByteArray& text) {
    // Text that is not whole UTF-16 (a lone surrogate) is written as what UTF-8 can hold, so the
    // written file, not the first reading, is what must read back the same. Keys come in the
    // map's order, so states are compared, not bytes.
    const WatchState written = parseWatchState(watchStateJson(parseWatchState(text)));
    const QByteArray again = watchStateJson(written);
    FUZZ_CHECK(parseWatchState(again) == written, QString::fromUtf8(again));
}

template <typename Record> void preference(const QByteArray& text) {
    Record read;
    try {
        read = Record::fromText(QString::fromUtf8(text));
    } catch (const FormatError& e) {
        FUZZ_CHECK(!e.message().isEmpty(), QString());
        return;
    }
    const QByteArray written = read.toJson().toJson();
    Record again;
    try {
        again = Record::fromText(QString::fromUtf8(written));
    } catch (const FormatError& e) {
        fuzz::broken("a written record reads back",
                     e.message() + QStringLiteral(": ") + QString::fromUtf8(written));
    }
    FUZZ_CHECK(again == read, QString::fromUtf8(written));
}

void ledger(const QByteArray& text) {
    // Whole or torn, what was read is written as a whole ledger that reads back and is written
    // again byte for byte, records that are not entries included. (As with the watch state, a
    // lone surrogate is written as what UTF-8 can hold.)
    Ledger read;
    read.parse(text);
    const QByteArray written = read.toJson();
    Ledger again;
    FUZZ_CHECK(again.parse(written), QString::fromUtf8(written));
    FUZZ_CHECK(again.toJson() == written, QString::fromUtf8(written));
    FUZZ_CHECK(again.size() <= read.size(), QString::fromUtf8(written));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const QByteArray text(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0:
        profile(text);
        break;
    case 1:
        queue(text);
        break;
    case 2:
        watchState(text);
        break;
    case 3:
        preference<BackupSettings>(text);
        break;
    case 4:
        preference<BackupStatus>(text);
        break;
    default:
        ledger(text);
        break;
    }
    return 0;
}
