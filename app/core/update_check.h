// Asking the maker's update feed whether a newer version exists, at most once a day on its own
// and whenever the user asks; an offer is opened in the browser only from a trusted https host.
#pragma once

#include "platform/preferences.h"
#include "time_source.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace cobaltine {

struct UpdateInfo {
    QString version;
    QString notes;              // empty when the feed gave none
    std::optional<QString> url; // the first trusted address of "url" and "page"
};

struct UpdateResult {
    std::optional<UpdateInfo> info;
    bool failed = false;
};

// Where the feed is and whom to trust; the built-in settings unless a test says otherwise.
struct UpdateFeed {
    QString base;
    QStringList trustedSuffixes;
    TimeSource* time = nullptr;

    static UpdateFeed fromSettings(TimeSource& time);
};

inline constexpr milliseconds updateRequestLimit{15'000};
inline constexpr qint64 updateCheckInterval = 86'400'000;
inline constexpr auto updateCheckedKey = "update_checked_ms";

// "windows" or "linux": the download the feed offers must fit the platform the program runs on.
QString updateTarget();

// Positive when version is newer than `current`, 0 when equal, negative when older. Build ("+")
// and pre-release ("-") parts are ignored.
int compareVersions(const QString& version, const QString& current);
int compareVersions(const QString& version);

// True only for an https address whose host is one of the suffixes or below one of them.
bool trustedUpdateUrl(const QString& text, const QStringList& suffixes);

// The offer in a feed answer, or none. Throws FormatError for a bad status or body.
std::optional<UpdateInfo> parseUpdateAnswer(int status, const QByteArray& body, const QStringList& trusted);

// One check with a client of its own; any failure gives failed.
QCoro::Task<UpdateResult> checkUpdate(UpdateFeed feed);

// The check at most once in 24 hours: a successful one is remembered in the preference store.
QCoro::Task<std::optional<UpdateInfo>> dailyUpdateCheck(UpdateFeed feed,
                                                        std::shared_ptr<PreferenceStore> prefs);

// Opens the offer's address with `open` when it is trusted; otherwise does nothing.
void openUpdate(const UpdateInfo& info, const QStringList& trusted,
                const std::function<void(const QUrl&)>& open);

} // namespace cobaltine
