/*
 * Finds the files in watched folders that are new or changed since they were last copied, and
 * copies them into their cloud folders. Each folder's record of copied files (size, modification
 * time, content hash and cloud id per relative path) lives in a JSON state file; a pass turns it
 * into a WatchIndex of path fingerprints, walks the folder on the thread pool and gets back the
 * FileChange list that scan then hashes, checks against the cloud and uploads. WatchService keeps
 * the folder list in the preferences, holds a watcher per enabled folder, and runs passes through
 * scanAll after a settle delay on each change event and on a periodic timer. One pass runs at a
 * time; a request made during it makes it run once more.
 */
#include "transfer/desktop/watch_service.h"

#include "detached.h"
#include "errors.h"
#include "json.h"
#include "platform/files.h"
#include "transfer/transfer_gate.h"
#include "transfer/upload/byte_source.h"
#include "transfer/upload/uploader.h"

#include <QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QtConcurrent>
#include <algorithm>
#include <chrono>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace cobaltine {

const QString WatchService::preferenceKey = QStringLiteral("watched_folders");
const QString WatchService::upToDate = QStringLiteral("Up to date");
const QString WatchService::notAvailable = QStringLiteral("This folder is not available.");
// statusLine appends this to a folder's status while its watcher reports limited().
const QString WatchService::limitNote =
    QStringLiteral("Changes here are found by the check every 10 minutes: this PC's limit of watched "
                   "folders is reached.");
const QString WatchService::pausedStatus = QStringLiteral("Paused");

namespace {

// Shown by statusLine while a folder has no status yet, as after load.
const QString waitingForFirst = QStringLiteral("Waiting for the first check");

struct FileFacts {
    qint64 size = 0;
    qint64 modifiedMs = 0;
};

#ifdef Q_OS_UNIX
FileFacts factsOf(const struct stat& st) {
    // Nanoseconds are cut to microseconds, then floorMs rounds down: 1 s and 2,500,000 ns give
    // 1,002,500 µs and 1002 ms.
    const qint64 micros = qint64(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
    return {qint64(st.st_size), floorMs(micros)};
}
#endif

// Size and modification time of a regular file, without following a link; none when it cannot
// be read or is no regular file.
std::optional<FileFacts> statFile(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    // lstat reports a link as a link, so a link to a file is never a regular file here.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return factsOf(st);
#else
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile()) return std::nullopt;
    return FileFacts{info.size(), info.lastModified().toMSecsSinceEpoch()};
#endif
}

void consider(const QString& prefix, const QString& rel, const FileFacts& facts, const WatchIndex& state,
              QList<FileChange>& out) {
    const WatchIndex::Recorded* known = state.find(rel);
    // Unchanged only when the recorded size and millisecond time are exactly equal; any
    // difference, an older time too, yields a change.
    if (known && known->s == facts.size && known->m == facts.modifiedMs) return;
    // The first field is true when the path was recorded before, which later makes the upload
    // replace; the file is the absolute path, prefix plus rel.
    out.append({known != nullptr, prefix + rel, rel});
}

// The names never copied: shell and sync metadata, office lock files, temporary files. Compared
// without regard to case.
enum class Match { Whole, Start, End };
struct SkipRule {
    Match match;
    QLatin1StringView text;
};
// Every rule text is lower case, since skipAsciiName compares the lowered name bytes against it as
// they stand.
constexpr SkipRule skipRules[] = {
    {Match::Whole, QLatin1StringView("desktop.ini")}, {Match::Whole, QLatin1StringView("thumbs.db")},
    {Match::Whole, QLatin1StringView(".ds_store")},   {Match::Start, QLatin1StringView("~$")},
    {Match::End, QLatin1StringView(".tmp")},          {Match::End, QLatin1StringView(".part")},
    {Match::Start, QLatin1StringView(".dropbox")},    {Match::Whole, QLatin1StringView("icon\r")},
    {Match::End, QLatin1StringView(".lnk")},
};

// The walk asks this of every name, and nearly all are ASCII: compared byte by byte, without the
// general case folding (which agrees with it on ASCII).
bool skipAsciiName(const char* name, qsizetype length) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; };
    for (const SkipRule& rule : skipRules) {
        const qsizetype n = rule.text.size();
        // Whole needs the exact length, Start and End at least the rule's length. Example:
        // "Report.TMP" (10 bytes) matches End ".tmp" on its last 4 bytes once lowered; "tmp" (3
        // bytes) is too short for it.
        if (length < n || (rule.match == Match::Whole && length != n)) continue;
        const char* at = rule.match == Match::End ? name + length - n : name;
        qsizetype i = 0;
        while (i < n && lower(at[i]) == rule.text[i].toLatin1())
            ++i;
        if (i == n) return true;
    }
    return false;
}

#ifdef Q_OS_UNIX
// Walks below an open folder without following links: folders are opened with O_NOFOLLOW, files
// are read with lstat semantics. Sub-folders that cannot be opened are passed over.
//
// A pass over an unchanged folder of 100,000 files spends most of its time here, so a name costs
// no allocation: the relative path is one buffer that grows and shrinks with the walk, and ASCII
// names (nearly all) go into it without decoding.
class Walker {
public:
    Walker(const QString& root, const WatchIndex& state, QList<FileChange>& out)
        : m_root(root), m_state(state), m_out(out) {}

    void walk(int fd) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        const qsizetype base = m_rel.size();
        while (const dirent* entry = ::readdir(dir)) {
            const char* raw = entry->d_name;
            // Skips "." and "..".
            if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0))) continue;
            // Back to the parent's relative path, dropping the previous name and any sub-folder
            // tail.
            m_rel.truncate(base);
            // A skipped folder name skips everything below it.
            if (!appendName(raw)) continue;
            unsigned char type = entry->d_type;
            struct stat st;
            bool haveStat = false;
            // DT_REG still needs the stat for size and time; DT_UNKNOWN comes from file systems
            // that leave the type unfilled. A link found this way stays DT_UNKNOWN, and a DT_LNK
            // entry is never looked at, so both are passed over.
            if (type == DT_UNKNOWN || type == DT_REG) {
                if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                haveStat = true;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                // O_NOFOLLOW makes the open fail if the name is a link by now; such a folder is
                // passed over like an unreadable one.
                const int sub = ::openat(::dirfd(dir), raw, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                // The slash goes on before the descent so the child's names join under it; the
                // child truncates back to this length.
                m_rel.append(QLatin1Char('/'));
                // walk owns the descriptor: closedir closes it, or close when fdopendir fails.
                walk(sub);
            } else if (type == DT_REG && haveStat) {
                consider(m_root, m_rel, factsOf(st), m_state, m_out);
            }
        }
        // Leaves the path as the caller had it.
        m_rel.truncate(base);
        ::closedir(dir);
    }

private:
    // Adds the name to the relative path; false for a name that is never copied.
    bool appendName(const char* raw) {
        const size_t length = std::strlen(raw);
        // Pure ASCII names go in as Latin-1 without decoding; any other name is decoded by the
        // local encoding and checked with the general skipLocalFile.
        if (std::all_of(raw, raw + length, [](char c) { return uchar(c) < 0x80; })) {
            if (skipAsciiName(raw, qsizetype(length))) return false;
            m_rel.append(QLatin1StringView(raw, qsizetype(length)));
            return true;
        }
        const QString name = QFile::decodeName(raw);
        if (skipLocalFile(name)) return false;
        m_rel.append(name);
        return true;
    }

    // Held by reference: the Walker must not outlive the prefix, state and list it was given.
    const QString& m_root;
    const WatchIndex& m_state;
    QList<FileChange>& m_out;
    // The current relative path with "/" separators, without a leading slash.
    QString m_rel;
};
#endif

// The JSON string literal of a text.
void appendJsonString(QByteArray& out, const QString& text) {
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (uchar(c) < 0x20)
                out.append("\\u00").append(QByteArray::number(uchar(c), 16).rightJustified(2, '0'));
            else
                out.append(c);
        }
    }
    out.append('"');
}

struct Outcome {
    QList<FileChange> changes;
    WatchState state; // read only when there are changes
    // Shared with the m_known cache, so an unchanged state file is not parsed again.
    std::shared_ptr<const WatchIndex> index;
    // The state file's fileStamp as it was when the pass looked; empty when there was no file.
    QByteArray stamp;
    // The listing's error text, carried back from the pool thread instead of an exception.
    QString error;
};

} // namespace

qint64 floorMs(qint64 micros) {
    // Rounds toward minus infinity: 1999 gives 1, -1 gives -1 and -1001 gives -2.
    return micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
}

namespace {

// Reads the compact form that watchStateJson writes, several times faster than a general JSON
// reader on a state of 100,000 files. None for anything else (escaped characters included), which
// the general reader then takes.
std::optional<WatchState> parseOwnForm(const QByteArray& json) {
    const char* p = json.constData();
    const char* const end = p + json.size();
    const auto expect = [&](char c) {
        if (p == end || *p != c) return false;
        ++p;
        return true;
    };
    const auto literal = [&](const char* text) {
        const size_t n = std::strlen(text);
        if (size_t(end - p) < n || std::memcmp(p, text, n) != 0) return false;
        p += n;
        return true;
    };
    // A string without escapes; its bytes, without the quotes.
    const auto string = [&](QByteArrayView& out) {
        if (!expect('"')) return false;
        const char* start = p;
        while (p != end && *p != '"') {
            // A backslash or control byte means an escaped form, which this reader leaves to the
            // general one.
            if (*p == '\\' || uchar(*p) < 0x20) return false;
            ++p;
        }
        if (p == end) return false;
        out = QByteArrayView(start, p - start);
        ++p;
        return true;
    };
    const auto number = [&](qint64& out) {
        const char* start = p;
        if (p != end && *p == '-') ++p;
        const char* digits = p;
        // At most 18 digits are read, which always fits qint64; a nineteenth digit fails the next
        // test and the whole text goes to the general reader.
        while (p != end && *p >= '0' && *p <= '9' && p - digits < 18)
            ++p;
        // The number must end at a non-digit that is neither ".", "e" nor "E", so 1.5 or 1e3 is
        // refused here.
        if (p == digits || (p != end && ((*p >= '0' && *p <= '9') || *p == '.' || *p == 'e' || *p == 'E')))
            return false;
        bool ok = false;
        out = QByteArrayView(start, p - start).toLongLong(&ok);
        return ok;
    };
    WatchState state;
    if (!expect('{')) return std::nullopt;
    // "{}" is an empty state; any byte after the closing brace sends the text to the general
    // reader.
    if (expect('}')) return p == end ? std::optional<WatchState>(state) : std::nullopt;
    do {
        QByteArrayView key, h, n;
        WatchEntry entry;
        // The fields must come in the order s, m, h with no whitespace, exactly as watchStateJson
        // writes them.
        if (!string(key) || !expect(':') || !literal("{\"s\":") || !number(entry.s) || !literal(",\"m\":") ||
            !number(entry.m) || !literal(",\"h\":") || !string(h))
            return std::nullopt;
        entry.h = QString::fromUtf8(h);
        // "n" is optional and, when present, comes last.
        if (literal(",\"n\":")) {
            if (!string(n)) return std::nullopt;
            entry.n = QString::fromUtf8(n);
        }
        if (!expect('}')) return std::nullopt;
        state.insert(QString::fromUtf8(key), std::move(entry));
    } while (expect(','));
    // The last entry must be followed by the closing brace and nothing more.
    if (!expect('}') || p != end) return std::nullopt;
    return state;
}

} // namespace

WatchState parseWatchState(const QByteArray& json) {
    if (std::optional<WatchState> own = parseOwnForm(json)) return std::move(*own);
    WatchState state;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // A text that cannot be read, or is no object, yields an empty state, so every file in the
    // folder then counts as new.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return state;
    const QJsonObject object = doc.object();
    state.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonObject entry = it.value().toObject();
        const auto s = wholeNumber(entry.value(QLatin1String("s")));
        const auto m = wholeNumber(entry.value(QLatin1String("m")));
        const QJsonValue h = entry.value(QLatin1String("h"));
        // An entry missing s, m or a string h is dropped, and its file becomes a change again.
        if (!s || !m || !h.isString()) continue;
        WatchEntry e{*s, *m, h.toString(), std::nullopt};
        const QJsonValue n = entry.value(QLatin1String("n"));
        if (n.isString()) e.n = n.toString();
        state.insert(it.key(), std::move(e));
    }
    return state;
}

QByteArray watchStateJson(const WatchState& state) {
    QByteArray out;
    // 120 bytes per entry is an estimate; the buffer grows beyond it when needed.
    out.reserve(state.size() * 120 + 2);
    out.append('{');
    bool first = true;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        if (!first) out.append(',');
        first = false;
        appendJsonString(out, it.key());
        out.append(":{\"s\":").append(QByteArray::number(it->s));
        out.append(",\"m\":").append(QByteArray::number(it->m));
        out.append(",\"h\":");
        appendJsonString(out, it->h);
        // "n" is written only when present and last, the shape parseOwnForm expects.
        if (it->n) {
            out.append(",\"n\":");
            appendJsonString(out, *it->n);
        }
        out.append('}');
    }
    out.append('}');
    return out;
}

namespace {

// Two hashes of one text under unrelated seeds: a false match of both among 100,000 paths is
// about as likely as a disk returning the wrong sector unnoticed.
WatchIndex::Recorded fingerprint(QStringView rel) {
    WatchIndex::Recorded r;
    r.a = qHash(rel, size_t(0x9e3779b97f4a7c15ULL));
    r.b = qHash(rel, size_t(0xc2b2ae3d27d4eb4fULL));
    // A zero pair marks an empty slot in WatchIndex, so no real fingerprint may be both zeros.
    if (r.a == 0 && r.b == 0) r.a = 1;
    return r;
}

} // namespace

WatchIndex::WatchIndex(const WatchState& state) {
    size_t size = 16;
    // A power of two of at least 16 and at least twice the entries, so the table is never more
    // than half full: 100 entries give 256 slots.
    while (size < size_t(state.size()) * 2)
        size *= 2;
    m_slots.resize(size);
    m_mask = size - 1;
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        Recorded r = fingerprint(it.key());
        r.s = it->s;
        r.m = it->m;
        // Linear probing from the low bits of the first hash; the mask stands in for a modulo
        // because the size is a power of two.
        size_t at = r.a & m_mask;
        // The half-empty table guarantees a free slot, so this loop and the one in find always
        // end.
        while (m_slots[at].a || m_slots[at].b)
            at = (at + 1) & m_mask;
        m_slots[at] = r;
    }
}

const WatchIndex::Recorded* WatchIndex::find(QStringView rel) const {
    if (m_slots.empty()) return nullptr;
    const Recorded wanted = fingerprint(rel);
    // Only the two hashes are compared; the path text itself is not kept.
    for (size_t at = wanted.a & m_mask; m_slots[at].a || m_slots[at].b; at = (at + 1) & m_mask)
        if (m_slots[at].a == wanted.a && m_slots[at].b == wanted.b) return &m_slots[at];
    return nullptr;
}

QList<FileChange> changedFiles(const QString& directory, const WatchState& state) {
    return changedFiles(directory, WatchIndex(state));
}

QList<FileChange> changedFiles(const QString& directory, const WatchIndex& index) {
    QList<FileChange> out;
    const QFileInfo root(directory);
    // A folder that does not exist gives no changes and no error, which scan then reports as up to
    // date.
    if (!root.exists()) return out;
    const QString absolute = root.absoluteFilePath();
    // The prefix ends in one slash, so "/data/Photos" gives "/data/Photos/" and prefix plus rel is
    // the file's path.
    const QString prefix = absolute.endsWith(QLatin1Char('/')) ? absolute : absolute + QLatin1Char('/');
    const auto cannotList = [&](const QString& why) {
        return FileError(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(directory), why));
    };
#ifdef Q_OS_UNIX
    // The folder itself may be a link the user chose; links below it are never followed.
    const int fd = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The system's error text goes into the message.
    if (fd < 0) throw cannotList(QString::fromLocal8Bit(std::strerror(errno)));
    Walker(prefix, index, out).walk(fd);
#else
    if (!root.isDir() || !root.isReadable()) throw cannotList(QStringLiteral("The folder cannot be listed."));
    QDirIterator it(absolute, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        // Backslashes become "/", so the relative paths and state keys take the same form as on
        // Unix.
        const QString rel = file.mid(prefix.size()).replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QStringList segments = rel.split(QLatin1Char('/'));
        // A skipped name in any segment skips the file, as the Unix walk skips a whole folder with
        // such a name.
        if (std::any_of(segments.begin(), segments.end(), skipLocalFile)) continue;
        // Links to files are left alone; links to folders are not entered without FollowSymlinks.
        if (it.fileInfo().isSymLink()) continue;
        const auto facts = statFile(file);
        if (!facts) continue;
        consider(prefix, rel, *facts, index, out);
    }
#endif
    // A fixed order by relative path, independent of the order the listing returned.
    std::sort(out.begin(), out.end(), [](const FileChange& a, const FileChange& b) { return a.rel < b.rel; });
    return out;
}

bool skipLocalFile(const QString& name) {
    // The general form, used for names that are not pure ASCII and for the segments on Windows.
    return std::any_of(std::begin(skipRules), std::end(skipRules), [&](const SkipRule& rule) {
        switch (rule.match) {
        case Match::Whole:
            return name.compare(rule.text, Qt::CaseInsensitive) == 0;
        case Match::Start:
            return name.startsWith(rule.text, Qt::CaseInsensitive);
        case Match::End:
            return name.endsWith(rule.text, Qt::CaseInsensitive);
        }
        return false;
    });
}

QString pcHostName() {
    return QHostInfo::localHostName();
}

QStringList pcBackupPath(const QString& path, const QString& hostName) {
    // Example: "D:\Photos\Trips" on host "PC1" gives Backups, PC1, D, Photos, Trips; an empty
    // hostName takes the local host name.
    QStringList names{QStringLiteral("Backups"), hostName.isEmpty() ? pcHostName() : hostName};
    for (QString segment :
         QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'))) {
        if (segment.isEmpty()) continue;
        // The drive's colon is dropped, so "D:" names a folder "D".
        if (segment.endsWith(QLatin1Char(':'))) segment.chop(1);
        // A bare "C:" leaves nothing to name a folder with.
        if (!segment.isEmpty()) names.append(segment);
    }
    return names;
}

// --- WatchService ---

WatchService::WatchService(std::shared_ptr<PreferenceStore> preferences,
                           std::shared_ptr<SupportDirectory> support, TimeSource& time,
                           FolderWatcherFactory watch, QObject* parent)
    : QObject(parent), m_preferences(std::move(preferences)), m_support(std::move(support)), m_time(time),
      m_watch(std::move(watch)) {}

WatchService::~WatchService() = default;

QString WatchService::statusLine(const WatchedFolder& folder) const {
    QString line = folder.status.isEmpty() ? waitingForFirst : folder.status;
    const auto it = m_watchers.find(folder.id);
    // A watcher that reports limited() adds the note after whatever status the folder has.
    if (it != m_watchers.end() && it->second && it->second->limited())
        line += QStringLiteral(" · ") + limitNote;
    return line;
}

QString WatchService::stateFile(const QString& id) const {
    // The support folder is looked up once.
    if (m_supportPath.isEmpty()) m_supportPath = m_support->path();
    return QDir(m_supportPath).filePath(QStringLiteral("watch_") + id + QStringLiteral(".json"));
}

QString WatchService::_newId(qint64 micros) {
    // Base 36 keeps the id short: 35 gives "z", 36 gives "10".
    return QString::number(micros, 36);
}

void WatchService::load() {
    m_folders.clear();
    // A missing key reads as an empty list, and text that is no JSON array gives an empty array.
    const QString text = m_preferences->getString(preferenceKey).value_or(QStringLiteral("[]"));
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    for (const QJsonValue& value : array) {
        const QJsonObject o = value.toObject();
        WatchedFolder folder;
        folder.id = o.value(QLatin1String("id")).toString();
        folder.path = o.value(QLatin1String("path")).toString();
        folder.remoteId = o.value(QLatin1String("remoteId")).toString();
        folder.remoteLabel = o.value(QLatin1String("remoteLabel")).toString();
        // Only an explicit false disables; a missing or other value keeps the folder enabled.
        folder.enabled = o.value(QLatin1String("enabled")) != QJsonValue(false);
        // Entries without id or path are dropped, and the next _save leaves them out.
        if (folder.id.isEmpty() || folder.path.isEmpty()) continue;
        m_folders.append(folder);
    }
    emit changed();
}

void WatchService::_save() {
    // Status is not saved, so after load every folder shows the waiting text again.
    QByteArray out = "[";
    for (const WatchedFolder& f : std::as_const(m_folders)) {
        if (out.size() > 1) out.append(',');
        JsonMembers members;
        members.add(QStringLiteral("id"), f.id)
            .add(QStringLiteral("path"), f.path)
            .add(QStringLiteral("remoteId"), f.remoteId)
            .add(QStringLiteral("remoteLabel"), f.remoteLabel)
            .add(QStringLiteral("enabled"), f.enabled);
        out.append(members.toJson());
    }
    out.append(']');
    m_preferences->setString(preferenceKey, QString::fromUtf8(out));
}

void WatchService::add(const QString& path, const QString& remoteId, const QString& remoteLabel) {
    using namespace std::chrono;
    // Microseconds, kept apart from an id made in the same microsecond.
    const qint64 micros = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Ids only increase: two adds in microsecond 1000 get 1000 and 1001.
    m_lastId = std::max(micros, m_lastId + 1);
    WatchedFolder folder;
    folder.id = _newId(m_lastId);
    folder.path = path;
    folder.remoteId = remoteId;
    folder.remoteLabel = remoteLabel;
    m_folders.append(folder);
    _save();
    emit changed();
    // Once started, start subscribes the new folder and runs a pass.
    if (m_api) start(m_api);
}

void WatchService::remove(const QString& id) {
    const auto it =
        std::find_if(m_folders.begin(), m_folders.end(), [&](const WatchedFolder& f) { return f.id == id; });
    if (it == m_folders.end()) return;
    m_folders.erase(it);
    // Erasing destroys the watcher and with it its signals; the cached index goes too.
    m_watchers.erase(id);
    m_known.erase(id);
    _save();
    QFile::remove(stateFile(id)); // a failure leaves a file nobody reads
    emit changed();
}

void WatchService::start(ApiPtr api) {
    m_api = std::move(api);
    for (const WatchedFolder& folder : std::as_const(m_folders))
        if (folder.enabled && m_watchers.find(folder.id) == m_watchers.end()) _subscribe(folder);
    // Armed only once; _armPeriodic re-arms itself after that.
    if (!m_periodic) _armPeriodic();
    runDetached(scanAll());
}

void WatchService::stop() {
    // Destroying the watchers and the periodic context ends their events; m_api stays set, so a
    // pass asked for later still runs.
    m_watchers.clear();
    m_periodic.reset();
}

void WatchService::_subscribe(const WatchedFolder& folder) {
    const QString id = folder.id;
    try {
        std::unique_ptr<FolderWatcher> watcher = m_watch(folder.path);
        // Without a watcher the folder's changes are found only by the periodic pass; no status is
        // set.
        if (!watcher) return;
        connect(watcher.get(), &FolderWatcher::changed, this, [this, id] { _changeEvent(id); });
        // Refreshes the views so that statusLine's limit note appears.
        connect(watcher.get(), &FolderWatcher::limitReached, this, &WatchService::changed);
        m_watchers[id] = std::move(watcher);
    } catch (const Error&) {
        // Nothing is stored in m_watchers, so a later start tries this folder again.
        _setStatus(id, notAvailable);
    }
}

void WatchService::_changeEvent(const QString& id) {
    // A new context cancels the folder's pending timer: one pass 5 s after the last event.
    auto& timer = m_settle[id];
    timer = std::make_unique<QObject>();
    // Events at 0 s and 3 s give one pass 5 s after the second. The pass scans every enabled
    // folder; one already running takes it as a request to run again.
    m_time.singleShot(settleTime, timer.get(), [this] { runDetached(scanAll()); });
}

void WatchService::_armPeriodic() {
    // Deleting the object at once would destroy the context of the callback that is running;
    // deleteLater waits until it returns.
    if (m_periodic) m_periodic.release()->deleteLater(); // the timer that fires now belongs to it
    m_periodic = std::make_unique<QObject>();
    m_time.singleShot(period, m_periodic.get(), [this] {
        // Re-armed before the pass, so the next period counts from this firing and not from the
        // pass's end.
        _armPeriodic();
        runDetached(scanAll());
    });
}

WatchedFolder* WatchService::_find(const QString& id) {
    // The pointer is good only until m_folders changes, so callers look a folder up again after
    // each await.
    for (WatchedFolder& f : m_folders)
        if (f.id == id) return &f;
    return nullptr;
}

void WatchService::_setStatus(const QString& id, const QString& text) {
    if (WatchedFolder* f = _find(id)) {
        f->status = text;
        emit changed();
    }
}

QCoro::Task<void> WatchService::scanAll() {
    if (!m_api) co_return;
    // A pass already running marks another round instead of starting a second pass beside it.
    if (m_busy) {
        m_runAgain = true;
        co_return;
    }
    QPointer<WatchService> self(this);
    m_busy = true;
    try {
        do {
            m_runAgain = false;
            ++m_passes;
            // A snapshot: folders added during the round wait for the next one, and removed ones
            // are passed over by scan.
            QStringList ids;
            for (const WatchedFolder& f : std::as_const(m_folders))
                if (f.enabled) ids.append(f.id);
            for (const QString& id : std::as_const(ids)) {
                // scan gets its own reference, so the api outlives a change of m_api during the
                // await.
                ApiPtr api = m_api;
                co_await scan(api, id);
                // The service is gone: nothing more of it may be touched.
                if (!self) co_return;
            }
        } while (m_runAgain);
    } catch (...) {
        // A listing or state-write error from scan ends the whole pass; the flag is reset and the
        // end reported before it propagates.
        if (self) {
            m_busy = false;
            emit passEnded();
        }
        throw;
    }
    m_busy = false;
    emit passEnded();
}

namespace {

// What tells one version of a state file from another: every write replaces the file, so its
// inode changes too. Empty when there is no file.
QByteArray fileStamp(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    // No file gives an empty stamp, which scan never takes as a match.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QByteArray();
    // Inode, size, and modification and change times to the nanosecond; each write replaces the
    // file, so a new inode alone tells a new version.
    return QByteArray::number(qulonglong(st.st_ino)) + ' ' + QByteArray::number(qlonglong(st.st_size)) + ' ' +
           QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ' ' +
           QByteArray::number(qlonglong(st.st_ctim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
#else
    const QFileInfo info(path);
    if (!info.exists()) return QByteArray();
    // Size, modification time and creation time in milliseconds.
    return QByteArray::number(info.size()) + ' ' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + ' ' +
           QByteArray::number(info.birthTime().toMSecsSinceEpoch());
#endif
}

} // namespace

QCoro::Task<void> WatchService::_saveState(QString id, WatchState state) {
    const QString path = stateFile(id);
    // Written whole and synced: a crash leaves the old or the new file.
    QFuture<QString> writing = QtConcurrent::run([path, state = std::move(state)] {
        try {
            writeFileAtomically(path, watchStateJson(state));
        } catch (const Error& e) {
            // The error crosses back as text and is thrown again on the service's side.
            return e.message();
        }
        return QString();
    });
    QPointer<WatchService> self(this);
    const QString error = co_await writing;
    // Thrown before the self test, so it reaches the awaiting scan even when the service is gone.
    if (!error.isEmpty()) throw FileError(error);
    if (!self) co_return;
    ++m_stateWrites;
    // The next pass reads what was written.
    m_known.erase(id);
    // Removed while the write ran: the file goes with the folder.
    if (!_find(id)) QFile::remove(path);
}

QCoro::Task<void> WatchService::scan(ApiPtr api, QString id) {
    QPointer<WatchService> self(this);
    // The pointer is used only before the first await; path and remoteId are copied for later.
    const WatchedFolder* folder = _find(id);
    if (!folder) co_return;
    const QString path = folder->path;
    const QString remoteId = folder->remoteId;

    const QString stored = stateFile(id);
    const auto cached = m_known.find(id);
    // A copy of the cached entry goes to the pool thread, so the cache itself can change
    // meanwhile.
    const KnownState known = cached != m_known.end() ? cached->second : KnownState();
    // The listing and the comparisons run on the thread pool: a first pass over a big folder
    // leaves the window responsive. The state file is read only when it changed since the last
    // pass, or when there is something to copy.
    QFuture<Outcome> listing = QtConcurrent::run([path, stored, known] {
        const auto readState = [&] {
            QFile file(stored);
            return file.open(QIODevice::ReadOnly) ? parseWatchState(file.readAll()) : WatchState();
        };
        Outcome o;
        o.stamp = fileStamp(stored);
        std::optional<WatchState> read;
        // The cached index is reused only when the state file still has the same non-empty stamp.
        if (known.index && !o.stamp.isEmpty() && o.stamp == known.stamp) {
            o.index = known.index;
        } else {
            read = readState();
            // A missing state file reads as an empty state, so every file becomes a new change.
            o.index = std::make_shared<const WatchIndex>(*read);
        }
        try {
            o.changes = changedFiles(path, *o.index);
        } catch (const Error& e) {
            o.error = e.message();
        }
        // The full state is needed only to copy: it holds the hashes; with a cached index the file
        // is read only now.
        if (!o.changes.isEmpty()) o.state = read ? std::move(*read) : readState();
        return o;
    });
    Outcome outcome = co_await listing;
    if (!self) co_return;
    // Cached even after a listing error, but not for a folder removed during the listing.
    if (_find(id)) m_known[id] = KnownState{outcome.index, outcome.stamp};
    if (!outcome.error.isEmpty()) throw FileError(outcome.error);
    WatchState state = std::move(outcome.state);
    const QList<FileChange> changes = std::move(outcome.changes);
    // Releases what is left of the outcome before the long copy loop.
    outcome = Outcome();
    if (changes.isEmpty()) {
        _setStatus(id, upToDate);
        co_return;
    }

    QHash<QString, QString> folderIds; // relative folder path -> cloud folder id
    // The empty relative path is the watched folder itself, whose cloud id is remoteId.
    folderIds.insert(QString(), remoteId);
    QHash<QString, QList<Node>> listings; // cloud folder id -> its entries
    int done = 0;
    const int total = int(changes.size());
    for (const FileChange& change : changes) {
        // Removed while its pass ran: what is copied stays, nothing more is done.
        if (!self || !_find(id)) co_return;
        _setStatus(id, QStringLiteral("Copying %1 of %2: %3").arg(done + 1).arg(total).arg(change.rel));
        std::optional<QString> stopped;
        try {
            // Paused: the pass holds before its next file, and goes on from there on the resume.
            if (TransferGate* gate = api->gate(); gate && gate->paused()) {
                _setStatus(id, pausedStatus);
                co_await gate->whenOpen();
                if (!self || !_find(id)) co_return;
                _setStatus(id,
                           QStringLiteral("Copying %1 of %2: %3").arg(done + 1).arg(total).arg(change.rel));
            }
            const auto facts = statFile(change.file);
            if (!facts)
                throw FileError(
                    QStringLiteral("Could not read %1").arg(QDir::toNativeSeparators(change.file)));
            FileByteSource source(change.file);
            const QString hash = co_await source.hash();
            if (!self) co_return;
            const auto known = state.constFind(change.rel);
            if (known != state.cend() && known->h == hash) {
                // Touched but not changed.
                state.insert(change.rel, WatchEntry{facts->size, facts->modifiedMs, hash, std::nullopt});
                ++done;
                continue;
            }
            // Example: rel "a/b/c.txt" gives name "c.txt" and segments "a" and "b"; "a" is looked
            // for inside remoteId and "b" inside the id found for "a", and each id is kept for the
            // rest of the pass.
            const qsizetype slash = change.rel.lastIndexOf(QLatin1Char('/'));
            const QString name = slash < 0 ? change.rel : change.rel.mid(slash + 1);
            QString target = remoteId;
            if (slash >= 0) {
                const QStringList segments = change.rel.left(slash).split(QLatin1Char('/'));
                QString prefix;
                for (const QString& segment : segments) {
                    prefix = prefix.isEmpty() ? segment : prefix + QLatin1Char('/') + segment;
                    const auto cached = folderIds.constFind(prefix);
                    if (cached != folderIds.cend()) {
                        target = *cached;
                        continue;
                    }
                    const Node made = co_await api->ensureFolder(target, segment);
                    if (!self) co_return;
                    target = made.id();
                    folderIds.insert(prefix, target);
                }
            }
            // Only files not recorded before get the duplicate check; a recorded file that changed
            // always uploads with replace.
            if (!change.changed) {
                // Each cloud folder's entries are fetched once per pass and reused for its other
                // new files.
                if (!listings.contains(target)) {
                    QList<Node> entries = co_await api->children(target);
                    if (!self) co_return;
                    listings.insert(target, std::move(entries));
                }
                bool sameNameAndSize = false;
                // A match needs a file, not a folder, of the same size whose name differs at most
                // in case.
                for (const Node& node : listings.value(target))
                    if (!node.isFolder() && node.size() == facts->size &&
                        node.name().compare(name, Qt::CaseInsensitive) == 0)
                        sameNameAndSize = true;
                if (sameNameAndSize) {
                    QStringList asked;
                    asked.append(hash);
                    const QSet<QString> present = co_await api->hashesPresent(asked);
                    if (!self) co_return;
                    // The server already has the content, so the file is recorded without an
                    // upload.
                    if (present.contains(hash)) {
                        state.insert(change.rel,
                                     WatchEntry{facts->size, facts->modifiedMs, hash, std::nullopt});
                        ++done;
                        continue;
                    }
                }
            }
            auto job = std::make_shared<UploadJob>();
            job->source = change.file;
            job->name = name;
            job->size = facts->size;
            job->parentId = target;
            job->sha256 = hash;
            job->modifiedAt = facts->modifiedMs;
            // Replace only for a path recorded before, as consider set the changed flag.
            job->replace = change.changed;
            job->deleteSourceAfter = false;
            job->skipDuplicates = false;
            co_await runJob(api, job);
            if (!self) co_return;
            // Any other end state leaves the file unrecorded and uncounted, so it is a change
            // again on the next pass.
            if (job->state == UploadState::Done) {
                state.insert(change.rel, WatchEntry{facts->size, facts->modifiedMs, hash, job->nodeId});
                ++done;
            }
        } catch (const QueueStop& stop) {
            // A stop saves what the pass recorded, shows the message and ends the pass for this
            // folder.
            stopped = stop.message();
        } catch (const Error&) {
            // Locked, unreadable, offline or refused: tried again on a later pass.
        }
        if (!self) co_return;
        if (stopped) {
            _setStatus(id, *stopped);
            if (_find(id)) co_await _saveState(id, state);
            co_return;
        }
        // Saved each time done is a multiple of saveEvery, so an interrupted pass keeps most of
        // what it recorded.
        if (done % saveEvery == 0 && _find(id)) {
            co_await _saveState(id, state);
            if (!self) co_return;
        }
    }
    if (!_find(id)) co_return;
    co_await _saveState(id, state);
    if (!self) co_return;
    // Example: 10 changes with 7 done give "3 files are waiting (locked or offline)."
    _setStatus(id, done == total
                       ? upToDate
                       : QStringLiteral("%1 files are waiting (locked or offline).").arg(total - done));
}

} // namespace cobaltine
