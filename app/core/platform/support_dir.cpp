/*
 * Resolves the folder for the application's files: platform() uses the per-user app data location,
 * at() any given folder, and both give an object whose path() asks for the folder to exist before
 * returning it, so file() joins names onto that folder.
 */
#include "platform/support_dir.h"

#include <QDir>
#include <QStandardPaths>

namespace cobaltine {

namespace {

class FixedSupportDirectory final : public SupportDirectory {
public:
    explicit FixedSupportDirectory(QString folder) : m_folder(std::move(folder)) {}
    QString path() const override {
        // mkpath also succeeds when the folder already exists, so this runs on every call.
        QDir().mkpath(m_folder);
        return m_folder;
    }

private:
    QString m_folder;
};

} // namespace

QString SupportDirectory::file(const QString& name) const {
    return QDir(path()).filePath(name);
}

std::shared_ptr<SupportDirectory> SupportDirectory::platform() {
    return at(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

std::shared_ptr<SupportDirectory> SupportDirectory::at(const QString& folder) {
    return std::make_shared<FixedSupportDirectory>(folder);
}

} // namespace cobaltine
