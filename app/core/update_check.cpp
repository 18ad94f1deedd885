/*
 * Asks a remote update feed whether a newer version exists and turns the answer into an offer.
 * checkUpdate builds the request from the feed's base and reads the whole reply under a time
 * limit. It hands the status and body to parseUpdateAnswer, which keeps an answer only when its
 * version is newer than the running one, together with the first address trustedUpdateUrl accepts.
 * dailyUpdateCheck wraps checkUpdate with a timestamp in the preference store, written only after
 * a check that did not fail, so a failed check is tried again on the next call. openUpdate checks
 * the address again before handing it on.
 */
#include "update_check.h"

#include "errors.h"
#include "net/whole_answer.h"
#include "reply_ptr.h"
#include "settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QUrlQuery>

namespace cobaltine {

namespace {

// The build part after "+" is cut first, then the pre-release part after "-", and the rest is
// split on dots; a part that is not a decimal number counts as 0. Example: " 1.4.2-beta+7 " gives
// [1, 4, 2], and "1.x" gives [1, 0].
QList<qint64> versionParts(const QString& version) {
    QString core = version.trimmed();
    core = core.section(QLatin1Char('+'), 0, 0);
    core = core.section(QLatin1Char('-'), 0, 0);
    QList<qint64> parts;
    for (const QString& part : core.split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = part.trimmed().toLongLong(&ok, 10);
        parts.append(ok ? n : 0);
    }
    return parts;
}

// A member that is not a text, or only blanks, counts as missing.
QString textMember(const QJsonObject& object, const char* name) {
    const QJsonValue value = object.value(QLatin1String(name));
    return value.isString() ? value.toString().trimmed() : QString();
}

// Lets a unique_ptr hand its object to deleteLater, so the deletion waits for the event loop
// instead of happening while the coroutine unwinds.
struct LaterDeleter {
    void operator()(QObject* object) const {
        if (object) object->deleteLater();
    }
};

} // namespace

// Only a pointer to time is kept, so the TimeSource must outlive the feed and every check made
// with it.
UpdateFeed UpdateFeed::fromSettings(TimeSource& time) {
    UpdateFeed feed;
    feed.base = settings::updateBase();
    for (const char* suffix : settings::updateTrustedHostSuffixes)
        feed.trustedSuffixes.append(QString::fromLatin1(suffix));
    feed.time = &time;
    return feed;
}

// Every build that is not for Windows reports "linux".
QString updateTarget() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#else
    return QStringLiteral("linux");
#endif
}

// Parts are compared as numbers, and missing trailing parts count as 0. So "1.2" equals "1.2.0",
// and "1.10" is newer than "1.9" because 10 > 9.
int compareVersions(const QString& version, const QString& current) {
    const QList<qint64> a = versionParts(version), b = versionParts(current);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        const qint64 x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}

int compareVersions(const QString& version) {
    return compareVersions(version, QString::fromLatin1(settings::version));
}

// The suffix must match the whole host or follow a dot. With suffix "example.org",
// "dl.example.org" passes but "badexample.org" fails. Empty suffixes are skipped so they cannot
// match every host.
bool trustedUpdateUrl(const QString& text, const QStringList& suffixes) {
    if (text.isEmpty()) return false;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https")) return false;
    const QString host = url.host().toLower();
    if (host.isEmpty()) return false;
    for (const QString& suffix : suffixes) {
        const QString s = suffix.toLower();
        if (s.isEmpty()) continue;
        if (host == s || host.endsWith(QLatin1Char('.') + s)) return true;
    }
    return false;
}

// 204 means no offer, and any other status outside 2xx throws. When neither "url" nor "page" is
// trusted, the offer is still returned, only without an address.
std::optional<UpdateInfo> parseUpdateAnswer(int status, const QByteArray& body, const QStringList& trusted) {
    if (status == 204) return std::nullopt;
    if (status < 200 || status > 299)
        throw FormatError(QStringLiteral("update feed answered %1").arg(status));
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) throw FormatError(QStringLiteral("update feed: not a JSON object"));
    const QJsonObject answer = doc.object();
    const QString version = textMember(answer, "version");
    if (version.isEmpty() || compareVersions(version) <= 0) return std::nullopt;
    UpdateInfo info;
    info.version = version;
    info.notes = textMember(answer, "notes");
    for (const char* member : {"url", "page"}) {
        const QString address = textMember(answer, member);
        if (trustedUpdateUrl(address, trusted)) {
            info.url = address;
            break;
        }
    }
    return info;
}

QCoro::Task<UpdateResult> checkUpdate(UpdateFeed feed) {
    UpdateResult result;
    try {
        // The feed's own query replaces any the base carries.
        QUrl url(feed.base);
        url.setPath(url.path() + QStringLiteral("/cobaltine/update"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("current"), QString::fromLatin1(settings::version));
        query.addQueryItem(QStringLiteral("target"), updateTarget());
        url.setQuery(query);
        QNetworkRequest request(url);
        prepareRequest(request, Redirects::SameOrigin);
        request.setRawHeader("Cache-Control", "no-store");
        // A client of its own, closed when the check ends: nothing of it is kept between checks.
        const std::unique_ptr<QNetworkAccessManager, LaterDeleter> client(new QNetworkAccessManager);
        // Any Error thrown here or during parsing only sets failed; the result's info then stays
        // empty.
        const ReplyPtr reply(client->get(request));
        const WholeAnswer answer = co_await readWhole(reply.get(), updateRequestLimit, *feed.time);
        std::optional<UpdateInfo> info = parseUpdateAnswer(answer.status, answer.body, feed.trustedSuffixes);
        result.info = std::move(info);
    } catch (const Error&) {
        result.failed = true;
    }
    co_return result;
}

// The check is skipped only when the stored time reads as a number, is not later than now, and
// lies less than a day back. Example: a check stored at 10:00 and now 09:00 the next day is 23
// hours back, so it is skipped. A time in the future or an unreadable one never blocks a check.
QCoro::Task<std::optional<UpdateInfo>> dailyUpdateCheck(UpdateFeed feed,
                                                        std::shared_ptr<PreferenceStore> prefs) {
    const qint64 now = feed.time->nowMs();
    const QString key = QString::fromLatin1(updateCheckedKey);
    if (const std::optional<QString> stored = prefs->getString(key)) {
        bool ok = false;
        const qint64 last = stored->toLongLong(&ok);
        if (ok && now >= last && now - last < updateCheckInterval) co_return std::optional<UpdateInfo>();
    }
    UpdateResult result = co_await checkUpdate(std::move(feed));
    // The start time of the check is stored, not its end.
    if (!result.failed) prefs->setString(key, QString::number(now));
    co_return std::move(result.info);
}

// The address is checked against the given list again, so an offer that gained its address some
// other way cannot open an untrusted host.
void openUpdate(const UpdateInfo& info, const QStringList& trusted,
                const std::function<void(const QUrl&)>& open) {
    if (!info.url || !trustedUpdateUrl(*info.url, trusted)) return;
    open(QUrl(*info.url));
}

} // namespace cobaltine
