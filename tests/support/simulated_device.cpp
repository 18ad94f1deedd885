/*
 * A simulated phone for platform-channel tests: it registers itself as the channel's handler and
 * answers calls from files kept under a root folder. Media items and picked folder trees map
 * content URIs to real paths in m_files, which the read, hash and delete calls resolve. Public
 * fields shape the answers: declared sizes, injected errors, device conditions, permission and
 * saving switches. A method named in m_held suspends its calls until release() is called.
 */
#include "simulated_device.h"

#include "errors.h"
#include "platform/method_channel.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace cobaltine::test {

namespace {

const QString channel = QString::fromLatin1(Transfer::channelName);

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A write failure stops the test process at once, because every later answer would depend on
    // this file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("The simulated device could not write %s", qPrintable(path));
}

} // namespace

SimulatedDevice::SimulatedDevice(QString folder, QObject* parent) : QObject(parent), m_root(folder) {
    m_root.mkpath(QStringLiteral("."));
    // The handler captures this, which is why the destructor replaces it.
    MethodChannel::setHandler(channel, [this](const QString& method, const QVariant& arguments) {
        return handle(method, arguments);
    });
}

SimulatedDevice::~SimulatedDevice() {
    // The registered lambda points at this object, so it is swapped for an empty handler before
    // the object goes.
    MethodChannel::setHandler(channel, {});
}

QString SimulatedDevice::addMedia(const QString& name, const QByteArray& bytes, const Media& meta) {
    const int n = m_next++;
    const QString uri = QStringLiteral("content://media/%1/file/%2").arg(meta.volume).arg(n);
    // The number in front keeps items of the same name apart; the listing gives the name alone.
    const QString path =
        m_root.filePath(QStringLiteral("media/%1/%2/%3-%4").arg(meta.volume, meta.rel).arg(n).arg(name));
    writeFile(path, bytes);
    Media stored = meta;
    stored.name = name;
    stored.size = bytes.size();
    // Missing dates default from the item number: for n = 3, added is 3 and modified is
    // 1,600,000,003,000 ms, so items added later sort later.
    if (!stored.added) stored.added = n;
    if (!stored.modified) stored.modified = 1'600'000'000'000 + qint64(n) * 1000;
    // The item becomes readable through m_files and listable through m_media, and its metadata is
    // kept under the same URI.
    m_files.insert(uri, path);
    m_media.append(uri);
    m_meta.insert(uri, stored);
    return uri;
}

void SimulatedDevice::pickFolder(const QString& treeUri, const QString& dir) {
    const QString path = m_root.filePath(dir);
    QDir().mkpath(path);
    m_trees.insert(treeUri, path);
}

QString SimulatedDevice::addToFolder(const QString& treeUri, const QString& rel, const QByteArray& bytes,
                                     std::optional<qint64> modifiedMs) {
    // The tree must have been picked first; an unknown URI gives an empty base folder.
    const QString path = QDir(m_trees.value(treeUri)).filePath(rel);
    writeFile(path, bytes);
    if (modifiedMs) {
        QFile file(path);
        // The file is reopened only so that it can be given the set modification time.
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::fromMSecsSinceEpoch(*modifiedMs, Qt::UTC),
                         QFileDevice::FileModificationTime);
    }
    const QString uri =
        treeUri + QStringLiteral("/document/") + QString::fromLatin1(QUrl::toPercentEncoding(rel));
    m_files.insert(uri, path);
    return uri;
}

bool SimulatedDevice::exists(const QString& uri) const {
    // Requires both the mapping and the file on disk, so deleted media drop out of listings.
    return m_files.contains(uri) && QFileInfo::exists(m_files.value(uri));
}

void SimulatedDevice::release() {
    // Clearing the held name before emitting resumes every suspended call, and later calls with
    // that method are no longer held.
    m_held.clear();
    emit released();
}

QVariantMap SimulatedDevice::mediaMap(const QString& uri) const {
    const Media& meta = m_meta[uri];
    const QString path = m_files.value(uri);
    QVariantMap map;
    map.insert(QStringLiteral("uri"), uri);
    map.insert(QStringLiteral("name"), meta.name);
    // A size in declaredSizes replaces the true one, letting a test report a size that does not
    // match the bytes.
    map.insert(QStringLiteral("size"), declaredSizes.value(uri, meta.size));
    map.insert(QStringLiteral("modified"), *meta.modified);
    // An absent taken time is sent as a null value rather than left out.
    map.insert(QStringLiteral("taken"), meta.taken ? QVariant(*meta.taken) : QVariant());
    // Seconds as a floating-point number, as some devices send them.
    map.insert(QStringLiteral("added"), double(*meta.added));
    map.insert(QStringLiteral("mime"), meta.mime);
    // rel and volume are included only when set, so tests can cover answers without them.
    if (!meta.rel.isEmpty()) map.insert(QStringLiteral("rel"), meta.rel);
    if (meta.sendVolume) map.insert(QStringLiteral("volume"), meta.volume);
    return map;
}

QVariantList SimulatedDevice::listTree(const QString& treeUri) {
    const QString base = m_trees.value(treeUri);
    QVariantList items;
    QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(base).relativeFilePath(path);
        const QString uri =
            treeUri + QStringLiteral("/document/") + QString::fromLatin1(QUrl::toPercentEncoding(rel));
        // Every listed file is registered, so files a test wrote straight to disk can be read and
        // hashed after a listing.
        m_files.insert(uri, path);
        QVariantMap map;
        map.insert(QStringLiteral("uri"), uri);
        map.insert(QStringLiteral("name"), info.fileName());
        map.insert(QStringLiteral("size"), declaredSizes.value(uri, info.size()));
        map.insert(QStringLiteral("modified"), info.lastModified().toMSecsSinceEpoch());
        map.insert(QStringLiteral("mime"), QStringLiteral("application/octet-stream"));
        map.insert(QStringLiteral("rel"), rel);
        items.append(map);
    }
    return items;
}

QCoro::Task<QVariant> SimulatedDevice::handle(QString method, QVariant arguments) {
    // The call is counted before any hold, so a test can see that a call arrived while it is still
    // suspended.
    m_calls[method] += 1;
    if (!m_held.isEmpty() && method == m_held) {
        emit holding(method);
        // Stays suspended until release(), letting a test act while the call is in flight.
        co_await qCoro(this, &SimulatedDevice::released);
    }
    const QVariantMap args = arguments.toMap();
    const QString uri = args.value(QStringLiteral("uri")).toString();

    if (method == QStringLiteral("listMedia")) {
        const qint64 since = args.value(QStringLiteral("since")).toLongLong();
        QVariantList items;
        for (const QString& item : std::as_const(m_media))
            if (exists(item) && *m_meta[item].added >= since) items.append(mediaMap(item));
        co_return items;
    }
    if (method == QStringLiteral("listTree")) {
        if (listErrors.contains(uri)) throw PlatformException(listErrors.value(uri));
        if (!m_trees.contains(uri)) throw PlatformException(QStringLiteral("No access to %1").arg(uri));
        co_return listTree(uri);
    }
    if (method == QStringLiteral("sha256") || method == QStringLiteral("read")) {
        // With hashing off the answer is null, as on a device that cannot hash.
        if (method == QStringLiteral("sha256") && !hashing) co_return QVariant();
        if (method == QStringLiteral("sha256") && hashErrors.contains(uri))
            throw PlatformException(hashErrors.value(uri));
        QFile file(m_files.value(uri));
        if (!m_files.contains(uri) || !file.open(QIODevice::ReadOnly))
            throw PlatformException(QStringLiteral("The item %1 is gone").arg(uri));
        if (method == QStringLiteral("read")) {
            // A read returns length bytes from offset, or fewer where the file ends.
            file.seek(args.value(QStringLiteral("offset")).toLongLong());
            co_return file.read(args.value(QStringLiteral("length")).toLongLong());
        }
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        QVariantMap answer;
        answer.insert(QStringLiteral("sha256"), QString::fromLatin1(hash.result().toHex()));
        answer.insert(QStringLiteral("size"), file.size());
        co_return answer;
    }
    if (method == QStringLiteral("conditions")) {
        bool connected = conditions.connected;
        // connectedAnswers above zero counts down the answers that still report
        // conditions.connected; at zero the answer is always disconnected; below zero it has no
        // effect. With 2, two answers follow conditions, then every later one says disconnected.
        if (connectedAnswers == 0) connected = false;
        if (connectedAnswers > 0) --connectedAnswers;
        QVariantMap answer;
        answer.insert(QStringLiteral("connected"), connected);
        answer.insert(QStringLiteral("unmetered"), conditions.unmetered);
        answer.insert(QStringLiteral("charging"), conditions.charging);
        co_return answer;
    }
    if (method == QStringLiteral("hasMediaPermission") || method == QStringLiteral("requestMediaPermission"))
        co_return permission;
    if (method == QStringLiteral("deviceName")) co_return QStringLiteral("Simulated phone");
    if (method == QStringLiteral("takeShared")) co_return QVariantList();
    // Without confirmation nothing is deleted and the answer is false.
    if (method == QStringLiteral("deleteMedia") && !confirmDeletion) co_return false;
    if (method == QStringLiteral("deleteDocuments") || method == QStringLiteral("deleteMedia")) {
        int deleted = 0;
        for (const QString& item : args.value(QStringLiteral("uris")).toStringList())
            if (m_files.contains(item) && QFile::remove(m_files.value(item))) ++deleted;
        // deleteDocuments answers how many files were removed; deleteMedia answers only whether
        // any were.
        if (method == QStringLiteral("deleteDocuments")) co_return deleted;
        co_return deleted > 0;
    }
    if (method == QStringLiteral("saveToMedia")) {
        // The path is recorded even when saving is off, so tests can check the attempt.
        savedFrom << args.value(QStringLiteral("path")).toString();
        if (!saving) co_return QVariant();
        QFile source(args.value(QStringLiteral("path")).toString());
        if (!source.open(QIODevice::ReadOnly))
            throw PlatformException(QStringLiteral("The file cannot be read"));
        Media meta;
        meta.rel = args.value(QStringLiteral("rel")).toString();
        meta.mime = args.value(QStringLiteral("mime")).toString();
        // The saved copy becomes a new media item and its URI is the answer.
        co_return addMedia(args.value(QStringLiteral("name")).toString(), source.readAll(), meta);
    }
    // Any method not handled above raises MissingPluginException with its name.
    throw MissingPluginException(method);
}

} // namespace cobaltine::test
