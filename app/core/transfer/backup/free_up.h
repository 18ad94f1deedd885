// Free up space: removes from the device items whose backup the cloud confirms once more, keeps
// them listed as recently freed for 30 days, and puts a freed item back from its cloud copy.
#pragma once

#include "api/api.h"
#include "time_source.h"
#include "transfer/backup/records.h"

#include <QCoroTask>
#include <QList>
#include <memory>

namespace cobaltine {

// A failure of free up space whose message stands alone (no cloud copy, no way to save).
class FreeUpError : public Error {
public:
    using Error::Error;
};

struct Freeable {
    QString uri;
    LedgerEntry entry;

    // An item of the device's media library (else of a picked folder).
    bool isLibrary() const;
};

struct FreeGroup {
    QString name;
    QList<Freeable> items;

    qint64 bytes() const;
};

// Shared by the screen and the operations below, which change it in place.
using LedgerPtr = std::shared_ptr<Ledger>;

constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;
constexpr qint64 recentlyFreedMs = 30 * dayMs;

// Verified, not yet freed entries, in ledger order, without those captured within keepDays
// before now (0: none kept back).
QList<Freeable> freeable(const Ledger& ledger, qint64 keepDays, qint64 nowMs);
// The non-empty groups in their fixed order; each item in the first group whose rule it meets.
QList<FreeGroup> freeGroups(const QList<Freeable>& items, qint64 nowMs);
// Freed entries of the last 30 days, newest first.
QList<std::pair<QString, LedgerEntry>> recentlyFreed(const Ledger& ledger, qint64 nowMs);

// How many items left the device. An item is deleted only when the cloud answers, now, that it
// holds a file of exactly the recorded SHA-256 and size; any other answer keeps it, and a failed
// lookup deletes nothing (the error reaches the caller).
QCoro::Task<int> freeUpSpace(ApiPtr api, LedgerPtr ledger, QList<Freeable> items,
                             TimeSource& time = TimeSource::system());

// Downloads the cloud copy into a "putback-" file of the temporary folder (the system's when
// empty), checks it against the recorded SHA-256 and hands it to the device's media library. The
// temporary file is removed in every outcome; FreeUpError for the outcomes the user can act on.
QCoro::Task<void> putBack(ApiPtr api, LedgerPtr ledger, QString uri, TimeSource& time = TimeSource::system(),
                          QString tempFolder = {});

} // namespace cobaltine
