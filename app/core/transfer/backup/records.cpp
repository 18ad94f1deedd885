/*
 * Turns backup settings, run status, ledger entries and the whole ledger to and from JSON, and
 * writes the text shown for a run's result. Settings are read strictly and fail on text that is
 * not an object, while status falls back to defaults. The ledger keeps its keys in file order,
 * reads a damaged file member by member so every complete record survives, keeps entries it cannot
 * decode byte-for-byte in JSON, and reads and writes its file on the thread pool. put, remove and
 * parse keep m_order, m_entries and m_unreadable consistent: each key is in m_order once and in at
 * most one of the two maps.
 */
#include "transfer/backup/records.h"

#include "errors.h"
#include "platform/files.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent>

namespace cobaltine {

namespace {

// An absent value is written as JSON null, so toJson always writes the key.
QJsonValue orNull(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}
QJsonValue orNull(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

// Stored flags are true only when stored as true; those whose default is true are false only when
// stored as false.
bool isTrue(const QJsonObject& o, const QString& key) {
    return o.value(key) == QJsonValue(true);
}
// A missing key reads as undefined, which is not false, so a missing switch defaults to on.
bool notFalse(const QJsonValue& value) {
    return value != QJsonValue(false);
}

std::optional<QString> optionalText(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    // Any non-string, numbers and null included, reads as absent.
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

// With nothing stored every field takes its default; strict turns unparsable text into a
// FormatError, otherwise the defaults are used as if nothing were stored.
QJsonObject objectOf(const std::optional<QString>& stored, const QString& what, bool strict) {
    if (!stored) return {};
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8(), &error);
    if (doc.isObject()) return doc.object();
    if (strict) throw FormatError(QStringLiteral("The %1 could not be read.").arg(what));
    return {};
}

// One member of the ledger's top-level object, in file order.
struct Member {
    QString key;
    QJsonValue value;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A JSON string's text; the common case, without escapes, is taken as it is.
QString keyOf(const QByteArray& quoted) {
    // Slices off the two quotes; only a key with escapes goes through a full parse as a
    // one-element array so its escapes are decoded.
    if (!quoted.contains('\\')) return QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
    return QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString();
}

QByteArray quotedKey(const QString& key) {
    const QByteArray utf8 = key.toUtf8();
    // A quote, backslash or control character needs escaping; Qt's compact writer produces it
    // inside ["…"], and the brackets are cut off, so a"b becomes "a\"b".
    for (const char c : utf8)
        if (c == '"' || c == '\\' || uchar(c) < 0x20)
            return QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    return '"' + utf8 + '"';
}

// Reads the members of a JSON object one by one, keeping file order, and stops at the first one
// that is not complete and well formed. True when the whole text was one well-formed object.
// Without values, only the keys are read (the values' extent is still checked).
bool readMembers(const QByteArray& text, QList<Member>& members, bool withValues = true) {
    const char* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    auto skip = [&] {
        while (i < n && isSpace(p[i]))
            ++i;
    };
    // The end of the string that starts at i (on its opening quote), past its closing quote.
    auto stringEnd = [&](qsizetype at) -> qsizetype {
        // A backslash skips the next byte, so an escaped quote does not end the string; -1 when
        // the text ends first.
        for (qsizetype j = at + 1; j < n; ++j) {
            if (p[j] == '\\')
                ++j;
            else if (p[j] == '"')
                return j + 1;
        }
        return -1;
    };
    auto valueEnd = [&](qsizetype at) -> qsizetype {
        if (at >= n) return -1;
        if (p[at] == '"') return stringEnd(at);
        // Counts nesting depth, jumping over strings so brackets inside them are not counted; the
        // --j offsets the loop's ++j, which would otherwise skip the byte after the closing quote.
        if (p[at] == '{' || p[at] == '[') {
            int depth = 0;
            for (qsizetype j = at; j < n; ++j) {
                if (p[j] == '"') {
                    j = stringEnd(j);
                    if (j < 0) return -1;
                    --j;
                } else if (p[j] == '{' || p[j] == '[') {
                    ++depth;
                } else if (p[j] == '}' || p[j] == ']') {
                    if (--depth == 0) return j + 1;
                }
            }
            return -1;
        }
        // Numbers, true, false and null end at a comma, a closing brace or whitespace; in {"a":1}
        // the value at offset 5 ends at offset 6.
        qsizetype j = at;
        while (j < n && p[j] != ',' && p[j] != '}' && !isSpace(p[j]))
            ++j;
        // A bare value at the very end may be cut short.
        return j < n ? j : -1;
    };

    skip();
    if (i >= n || p[i] != '{') return false;
    ++i;
    skip();
    // The empty object {} is whole only if nothing but whitespace follows.
    if (i < n && p[i] == '}') {
        ++i;
        skip();
        return i == n;
    }
    for (;;) {
        skip();
        if (i >= n || p[i] != '"') return false;
        const qsizetype keyEnd = stringEnd(i);
        if (keyEnd < 0) return false;
        const QByteArray keyText = text.mid(i, keyEnd - i);
        i = keyEnd;
        skip();
        if (i >= n || p[i] != ':') return false;
        ++i;
        skip();
        const qsizetype end = valueEnd(i);
        if (end < 0) return false;
        if (withValues) {
            // Parsing key and value together as a two-element array validates the value and
            // unescapes the key at once; a bad value such as tru stops the read here.
            const QByteArray wrapped = '[' + keyText + ',' + text.mid(i, end - i) + ']';
            const QJsonDocument pair = QJsonDocument::fromJson(wrapped);
            if (!pair.isArray() || pair.array().size() != 2) return false;
            members.append({pair.array().at(0).toString(), pair.array().at(1)});
        } else {
            // The value stays undefined; parse fills it from the full document.
            members.append({keyOf(keyText), QJsonValue()});
        }
        i = end;
        skip();
        // The text ended without a closing brace: the members already read are kept but the text
        // does not count as whole.
        if (i >= n) return false;
        if (p[i] == '}') {
            ++i;
            skip();
            return i == n;
        }
        if (p[i] != ',') return false;
        ++i;
    }
}

qint64 requiredNumber(const QJsonObject& o, const QString& key) {
    // A missing, non-numeric or otherwise rejected value makes the entry unreadable with a
    // FormatError that names the key.
    const std::optional<qint64> n = wholeNumber(o.value(key));
    if (!n) throw FormatError(QStringLiteral("A backup ledger entry has no \"%1\".").arg(key));
    return *n;
}

} // namespace

// --- BackupFolder

QJsonObject BackupFolder::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("uri"), uri);
    o.insert(QStringLiteral("name"), name);
    return o;
}

BackupFolder BackupFolder::fromJson(const QJsonValue& value) {
    // A non-object value becomes an empty object and so fails the check below.
    const QJsonObject o = value.toObject();
    const QJsonValue uri = o.value(QStringLiteral("uri"));
    const QJsonValue name = o.value(QStringLiteral("name"));
    if (!uri.isString() || !name.isString())
        throw FormatError(
            QStringLiteral("A backed-up folder in the backup settings has no address or name."));
    return {uri.toString(), name.toString()};
}

// --- BackupSettings

JsonMembers BackupSettings::toJson() const {
    QJsonArray list;
    for (const BackupFolder& folder : folders)
        list.append(folder.toJson());
    // Written under the same keys fromText reads, with folders as an array in the settings' order.
    return JsonMembers{
        {QStringLiteral("enabled"), enabled},   {QStringLiteral("media"), media},
        {QStringLiteral("wifiOnly"), wifiOnly}, {QStringLiteral("chargingOnly"), chargingOnly},
        {QStringLiteral("newOnly"), newOnly},   {QStringLiteral("startedAt"), startedAt},
        {QStringLiteral("keepDays"), keepDays}, {QStringLiteral("deviceLabel"), deviceLabel},
        {QStringLiteral("folders"), list},
    };
}

BackupSettings BackupSettings::fromText(const std::optional<QString>& stored) {
    // Strict: settings that exist but are not an object stop the caller instead of silently
    // resetting every switch.
    const QJsonObject o = objectOf(stored, QStringLiteral("backup settings"), true);
    BackupSettings s;
    s.enabled = isTrue(o, QStringLiteral("enabled"));
    // Settings from before "media" existed kept the same switch under "camera".
    const QJsonValue media = o.contains(QStringLiteral("media")) ? o.value(QStringLiteral("media"))
                                                                 : o.value(QStringLiteral("camera"));
    s.media = notFalse(media);
    s.wifiOnly = notFalse(o.value(QStringLiteral("wifiOnly")));
    s.chargingOnly = notFalse(o.value(QStringLiteral("chargingOnly")));
    // With nothing stored: enabled false, media, wifiOnly and chargingOnly true, newOnly false,
    // startedAt and keepDays 0, and the label "Phone".
    s.newOnly = isTrue(o, QStringLiteral("newOnly"));
    s.startedAt = wholeNumber(o.value(QStringLiteral("startedAt"))).value_or(0);
    s.keepDays = wholeNumber(o.value(QStringLiteral("keepDays"))).value_or(0);
    s.deviceLabel = optionalText(o, QStringLiteral("deviceLabel")).value_or(QStringLiteral("Phone"));
    // One malformed folder fails the whole read, since BackupFolder::fromJson throws.
    for (const QJsonValue& folder : o.value(QStringLiteral("folders")).toArray())
        s.folders.append(BackupFolder::fromJson(folder));
    return s;
}

QCoro::Task<BackupSettings> BackupSettings::load(std::shared_ptr<PreferenceStore> store) {
    co_return fromText(store->getString(QString::fromLatin1(key)));
}

QCoro::Task<void> BackupSettings::save(std::shared_ptr<PreferenceStore> store) const {
    store->setString(QString::fromLatin1(key), QString::fromUtf8(toJson().toJson()));
    co_return;
}

// --- BackupStatus

JsonMembers BackupStatus::toJson() const {
    return JsonMembers{
        {QStringLiteral("lastRun"), orNull(lastRun)},
        {QStringLiteral("lastSuccess"), orNull(lastSuccess)},
        {QStringLiteral("message"), orNull(message)},
        {QStringLiteral("verified"), verified},
        {QStringLiteral("left"), left},
        {QStringLiteral("uploaded"), uploaded},
        {QStringLiteral("duplicates"), duplicates},
        {QStringLiteral("failed"), failed},
        {QStringLiteral("errors"), QJsonArray::fromStringList(errors)},
    };
}

BackupStatus BackupStatus::fromText(const std::optional<QString>& stored) {
    // Lenient: an unreadable status shows as all defaults rather than blocking the screen.
    const QJsonObject o = objectOf(stored, QStringLiteral("backup status"), false);
    BackupStatus s;
    s.lastRun = optionalText(o, QStringLiteral("lastRun"));
    s.lastSuccess = optionalText(o, QStringLiteral("lastSuccess"));
    s.message = optionalText(o, QStringLiteral("message"));
    s.verified = wholeNumber(o.value(QStringLiteral("verified"))).value_or(0);
    s.left = wholeNumber(o.value(QStringLiteral("left"))).value_or(0);
    s.uploaded = wholeNumber(o.value(QStringLiteral("uploaded"))).value_or(0);
    s.duplicates = wholeNumber(o.value(QStringLiteral("duplicates"))).value_or(0);
    s.failed = wholeNumber(o.value(QStringLiteral("failed"))).value_or(0);
    for (const QJsonValue& line : o.value(QStringLiteral("errors")).toArray())
        if (line.isString()) s.errors.append(line.toString());
    return s;
}

QCoro::Task<BackupStatus> BackupStatus::load(std::shared_ptr<PreferenceStore> store) {
    co_return fromText(store->getString(QString::fromLatin1(key)));
}

QCoro::Task<void> BackupStatus::save(std::shared_ptr<PreferenceStore> store) const {
    store->setString(QString::fromLatin1(key), QString::fromUtf8(toJson().toJson()));
    co_return;
}

// --- BackupResult

QString BackupResult::text() const {
    // A message replaces the counts; otherwise copied 5, placed 2, failed 0 and left 3 give "5
    // copied, 2 already in your cloud (placed without uploading), 3 left for the next run".
    if (message) return *message;
    QStringList parts{QStringLiteral("%1 copied").arg(copied)};
    if (placed > 0)
        parts << QStringLiteral("%1 already in your cloud (placed without uploading)").arg(placed);
    if (failed > 0) parts << QStringLiteral("%1 could not be copied").arg(failed);
    if (left > 0) parts << QStringLiteral("%1 left for the next run").arg(left);
    return parts.join(QStringLiteral(", "));
}

// --- LedgerEntry

JsonMembers LedgerEntry::toJson() const {
    // One- and two-letter keys keep a ledger of many entries small; fromJson reads the same keys.
    return JsonMembers{
        {QStringLiteral("s"), size},
        {QStringLiteral("m"), modified},
        {QStringLiteral("h"), sha256},
        {QStringLiteral("n"), orNull(nodeId)},
        {QStringLiteral("v"), verified},
        {QStringLiteral("f"), freed},
        {QStringLiteral("fa"), orNull(freedAt)},
        {QStringLiteral("nm"), name},
        {QStringLiteral("p"), path},
        {QStringLiteral("mt"), mime},
        {QStringLiteral("t"), orNull(taken)},
        {QStringLiteral("d"), duplicate},
    };
}

LedgerEntry LedgerEntry::fromJson(const QJsonObject& o) {
    LedgerEntry e;
    // Size, modified time and hash are required; every other field has a default, so an entry
    // missing them stays readable.
    e.size = requiredNumber(o, QStringLiteral("s"));
    e.modified = requiredNumber(o, QStringLiteral("m"));
    const QJsonValue h = o.value(QStringLiteral("h"));
    if (!h.isString()) throw FormatError(QStringLiteral("A backup ledger entry has no \"h\"."));
    e.sha256 = h.toString();
    e.nodeId = optionalText(o, QStringLiteral("n"));
    e.verified = isTrue(o, QStringLiteral("v"));
    e.freed = isTrue(o, QStringLiteral("f"));
    e.freedAt = wholeNumber(o.value(QStringLiteral("fa")));
    e.name = optionalText(o, QStringLiteral("nm")).value_or(QString());
    e.path = optionalText(o, QStringLiteral("p")).value_or(QString());
    e.mime = optionalText(o, QStringLiteral("mt")).value_or(QString());
    e.taken = wholeNumber(o.value(QStringLiteral("t")));
    e.duplicate = isTrue(o, QStringLiteral("d"));
    return e;
}

// --- Ledger

QCoro::Task<Ledger> Ledger::open(std::shared_ptr<SupportDirectory> support) {
    const QString path = QDir(support->path()).filePath(QString::fromLatin1(fileName));
    // Read and parsed on the thread pool: a ledger of many thousand entries is megabytes.
    QFuture<std::pair<Ledger, QString>> reading = QtConcurrent::run([path] {
        // The second member carries a fatal message out of the worker thread, where it is thrown
        // on the caller's side after the await.
        std::pair<Ledger, QString> opened{Ledger(path), QString()};
        Ledger& ledger = opened.first;
        // No file yet means an empty ledger, not an error.
        if (!QFileInfo::exists(path)) return opened;
        QFile file(path);
        QByteArray text;
        bool readWhole = file.open(QIODevice::ReadOnly);
        if (readWhole) {
            text = file.readAll();
            // A read error counts like damage: the text goes through the member-by-member reading.
            readWhole = file.error() == QFileDevice::NoError;
        }
        file.close();
        qsizetype records = 0;
        // parse fills the ledger even when it returns false, so the recovered records are kept.
        const bool whole = readWhole && ledger.parse(text, &records);
        if (whole) return opened;
        // The damaged file is moved aside before anything can be saved over it; when that fails
        // the open fails, so no later save overwrites it.
        const QString kept = keepAside(path);
        if (kept.isEmpty()) {
            opened.second =
                QStringLiteral("The backup ledger at %1 cannot be read, and it could not be moved "
                               "aside. Nothing is saved over it.")
                    .arg(QDir::toNativeSeparators(path));
            return opened;
        }
        // records counts every member read, including those kept as unreadable.
        ledger.m_problem =
            QStringLiteral("The backup ledger was damaged; %1 of its records were recovered and "
                           "the file was kept as %2.")
                .arg(records)
                .arg(QDir::toNativeSeparators(kept));
        return opened;
    });
    std::pair<Ledger, QString> opened = co_await reading;
    if (!opened.second.isEmpty()) throw FileError(opened.second);
    co_return std::move(opened.first);
}

bool Ledger::parse(const QByteArray& text, qsizetype* records) {
    QList<Member> members;
    // A whole file is parsed at once, its keys read apart for their order; a damaged one member
    // by member, keeping every complete one.
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    bool whole = false;
    if (doc.isObject() && readMembers(text, members, false)) {
        const QJsonObject all = doc.object();
        for (Member& member : members)
            member.value = all.value(member.key);
        whole = true;
    } else {
        members.clear();
        whole = readMembers(text, members);
    }
    for (Member& member : members) {
        // A key that appears twice keeps its first place in the order, and its later value
        // replaces the earlier one.
        if (!m_entries.contains(member.key) && !m_unreadable.contains(member.key)) m_order.append(member.key);
        try {
            // A non-object value goes to the unreadable map below, like an entry that fails to
            // decode.
            if (!member.value.isObject()) throw FormatError(QString());
            m_entries.insert(member.key, LedgerEntry::fromJson(member.value.toObject()));
            m_unreadable.remove(member.key);
        } catch (const FormatError&) {
            // Kept as it is: it may record an item that was freed.
            m_entries.remove(member.key);
            m_unreadable.insert(member.key, member.value);
        }
    }
    if (records) *records = members.size();
    return whole;
}

QByteArray Ledger::toJson() const {
    QByteArray data = "{";
    bool first = true;
    for (const QString& uri : m_order) {
        if (!first) data += ',';
        first = false;
        data += quotedKey(uri);
        data += ':';
        // Readable entries are written in the current format; unreadable ones are written back
        // unchanged, in compact form, through the one-element-array trick.
        const auto entry = m_entries.constFind(uri);
        if (entry != m_entries.cend()) {
            data += entry->toJson().toJson();
        } else {
            data += QJsonDocument(QJsonArray{m_unreadable.value(uri)})
                        .toJson(QJsonDocument::Compact)
                        .mid(1)
                        .chopped(1);
        }
    }
    data += '}';
    return data;
}

QCoro::Task<void> Ledger::save() const {
    // Serialized on the caller's thread, so later changes to the ledger do not reach this write.
    const QByteArray data = toJson();
    QFuture<QString> writing = QtConcurrent::run([path = m_path, data] {
        try {
            writeFileAtomically(path, data);
        } catch (const FileError& e) {
            // The error travels back as text and is rethrown as FileError on the awaiting side.
            return e.message();
        }
        return QString();
    });
    const QString failure = co_await writing;
    if (!failure.isEmpty()) throw FileError(failure);
}

bool Ledger::done(const PhoneItem& item) const {
    const auto entry = m_entries.constFind(item.uri());
    if (entry == m_entries.cend()) return false;
    // A missing device time counts as 0; an item rewritten with the same size but a new modified
    // time is not done, so it is backed up again.
    return entry->verified && entry->size == item.size() && entry->modified == item.modified().value_or(0);
}

const LedgerEntry* Ledger::entry(const QString& uri) const {
    const auto found = m_entries.constFind(uri);
    return found == m_entries.cend() ? nullptr : &*found;
}

void Ledger::put(const QString& uri, LedgerEntry entry) {
    // A new uri is appended to the order; one that replaces an unreadable record keeps its place.
    if (!m_entries.contains(uri) && !m_unreadable.contains(uri)) m_order.append(uri);
    m_unreadable.remove(uri);
    m_entries.insert(uri, std::move(entry));
}

void Ledger::remove(const QString& uri) {
    // Dropped from the order and from both maps, so toJson no longer writes it.
    m_order.removeAll(uri);
    m_entries.remove(uri);
    m_unreadable.remove(uri);
}

int Ledger::verifiedCount() const {
    int count = 0;
    // Counts readable entries only; records kept as unreadable never count.
    for (const LedgerEntry& entry : m_entries)
        if (entry.verified) ++count;
    return count;
}

} // namespace cobaltine
