/*
 * Finds the local folders of cloud sync clients by trying candidate paths in a fixed priority
 * order. Found ignores empty paths, drops repeats of the same folder (ignoring case and slash
 * direction) and keeps only paths the DirectoryExists check accepts. The order of add calls
 * therefore decides both the list order and which label a folder shown by several candidates gets.
 * Checking folders and reading files go through injected functions; directoryExists and
 * readSmallFile do the real work.
 */
#include "transfer/desktop/provider_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace cobaltine {

namespace {

// Accepts candidates in order; the first label for a folder wins.
class Found {
public:
    explicit Found(DirectoryExists exists) : m_exists(std::move(exists)) {}

    void add(const QString& label, const QString& path) {
        if (path.isEmpty()) return;
        const QString key = path.toLower().replace(QLatin1Char('/'), QLatin1Char('\\'));
        if (m_keys.contains(key)) return;
        // A missing folder is not remembered, so a later candidate with the same path is checked
        // again.
        if (!m_exists(path)) return;
        m_keys.insert(key);
        m_list.append({label, path});
    }
    // The "personal" and "business" folders named in a Dropbox settings file.
    void addDropbox(const ReadFile& read, const QString& settingsFile) {
        const std::optional<QByteArray> bytes = read(settingsFile);
        if (!bytes) return;
        const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
        if (!doc.isObject()) return;
        const QJsonObject settings = doc.object();
        const std::pair<const char*, const char*> accounts[] = {{"personal", "Dropbox"},
                                                                {"business", "Dropbox (business)"}};
        for (const auto& [key, label] : accounts) {
            // A missing account or "path" reads as undefined and is skipped.
            const QJsonValue path =
                settings.value(QLatin1String(key)).toObject().value(QLatin1String("path"));
            if (path.isString()) add(QString::fromLatin1(label), path.toString());
        }
    }
    QList<ProviderFolder> list() const { return m_list; }

private:
    DirectoryExists m_exists;
    QSet<QString> m_keys;
    QList<ProviderFolder> m_list;
};

} // namespace

std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // Settings files are small; a huge one is not one of them.
    constexpr qint64 limit = 1 << 20;
    // Reading one byte past the limit tells a file of exactly 1 MiB, which is accepted, from any
    // larger one.
    QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit) return std::nullopt;
    return bytes;
}

bool directoryExists(const QString& path) {
    return QFileInfo(path).isDir();
}

QList<ProviderFolder> windowsProviderFolders(const QProcessEnvironment& environment, DirectoryExists exists,
                                             ReadFile read) {
    Found found(std::move(exists));
    const QString home = environment.value(QStringLiteral("USERPROFILE"));
    // Consumer and work variables come before the plain one, so a folder named by both keeps the
    // more specific label.
    found.add(QStringLiteral("OneDrive"), environment.value(QStringLiteral("OneDriveConsumer")));
    found.add(QStringLiteral("OneDrive (work or school)"),
              environment.value(QStringLiteral("OneDriveCommercial")));
    found.add(QStringLiteral("OneDrive"), environment.value(QStringLiteral("OneDrive")));
    // G to Z first, then D, E and F; C is never tried. Every letter with a My Drive folder is
    // listed, not only the first.
    for (const QChar letter : QStringLiteral("GHIJKLMNOPQRSTUVWXYZDEF"))
        found.add(QStringLiteral("Google Drive"), letter + QStringLiteral(":\\My Drive"));
    found.add(QStringLiteral("Google Drive"), home + QStringLiteral("\\My Drive"));
    found.add(QStringLiteral("Google Drive"), home + QStringLiteral("\\Google Drive"));
    for (const QString& variable : {QStringLiteral("APPDATA"), QStringLiteral("LOCALAPPDATA")}) {
        const QString base = environment.value(variable);
        // APPDATA is read before LOCALAPPDATA, and both before the default home\Dropbox, so paths
        // from settings files win.
        if (!base.isEmpty()) found.addDropbox(read, base + QStringLiteral("\\Dropbox\\info.json"));
    }
    found.add(QStringLiteral("Dropbox"), home + QStringLiteral("\\Dropbox"));
    found.add(QStringLiteral("iCloud Drive"), home + QStringLiteral("\\iCloudDrive"));
    found.add(QStringLiteral("iCloud Photos"), home + QStringLiteral("\\Pictures\\iCloud Photos\\Photos"));
    return found.list();
}

QList<ProviderFolder> linuxProviderFolders(const QProcessEnvironment& environment, DirectoryExists exists,
                                           ReadFile read) {
    Found found(std::move(exists));
    const QString home = environment.value(QStringLiteral("HOME"));
    // Without a home folder there are no usual places to look at.
    if (home.isEmpty()) return {};
    const QDir dir(home);
    // filePath joins with "/", and Found's key treats that like a backslash.
    found.add(QStringLiteral("OneDrive"), dir.filePath(QStringLiteral("OneDrive")));
    found.add(QStringLiteral("Google Drive"), dir.filePath(QStringLiteral("Google Drive")));
    found.add(QStringLiteral("Google Drive"), dir.filePath(QStringLiteral("GoogleDrive")));
    found.addDropbox(read, dir.filePath(QStringLiteral(".dropbox/info.json")));
    found.add(QStringLiteral("Dropbox"), dir.filePath(QStringLiteral("Dropbox")));
    return found.list();
}

QList<ProviderFolder> findProviderFolders(DirectoryExists exists) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
#ifdef Q_OS_WIN
    return windowsProviderFolders(environment, std::move(exists));
#else
    return linuxProviderFolders(environment, std::move(exists));
#endif
}

} // namespace cobaltine
