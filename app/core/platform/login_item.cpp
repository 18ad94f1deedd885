/*
 * Builds the autostart entry and the Run key value, and keeps the autostart desktop entry in the
 * user's config folder. enabled reports only whether that file exists, whatever it contains.
 */
#include "platform/login_item.h"

#include "errors.h"
#include "platform/files.h"
#include "transfer/desktop/send_to.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace cobaltine {

QByteArray autostartEntry(const QString& program) {
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Cobaltine\n"
                          "Comment=Keeps uploads and watched folders going while you are logged in\n"
                          "Exec=%1\n"
                          "Icon=cobaltine\n"
                          "Terminal=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(desktopExecArgument(program))
        .toUtf8();
}

QString runKeyCommand(const QString& program) {
    // Windows separators whatever the build: Qt hands the program's path over with forward ones.
    return QLatin1Char('"') + QString(program).replace(QLatin1Char('/'), QLatin1Char('\\')) +
           QLatin1Char('"');
}

AutostartFile::AutostartFile(QString configHome, QString program)
    : m_configHome(std::move(configHome)), m_program(std::move(program)) {}

QString AutostartFile::path() const {
    return QDir(m_configHome).filePath(QStringLiteral("autostart/cobaltine.desktop"));
}

bool AutostartFile::enabled() const {
    return QFileInfo::exists(path());
}

void AutostartFile::setEnabled(bool on) {
    const QString file = path();
    if (!on) {
        // Turning off an entry that does not exist succeeds without doing anything. Only a failed
        // removal of an existing entry throws.
        if (QFileInfo::exists(file) && !QFile::remove(file))
            throw FileError(QStringLiteral("Cobaltine could not remove %1, so it still starts at login.")
                                .arg(QDir::toNativeSeparators(file)));
        return;
    }
    const QString folder = QFileInfo(file).absolutePath();
    // mkpath also creates a missing config home, and it succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("Cobaltine could not create the folder %1 to start at login.")
                            .arg(QDir::toNativeSeparators(folder)));
    // The entry is written atomically, so a session manager never reads a half-written one. An
    // existing entry is rewritten with the current program path.
    writeFileAtomically(file, autostartEntry(m_program));
}

} // namespace cobaltine
