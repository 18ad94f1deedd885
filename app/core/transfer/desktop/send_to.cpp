/*
 * Builds the "Send to" entries that start this program with the chosen files. On Windows the
 * functions are text builders only: sendToShortcutPath gives the shortcut's place, sendToScript
 * quotes both paths into one PowerShell line that makes the shortcut, and sendToArguments wraps
 * that line for powershell.exe; none of them runs it. Elsewhere DesktopSendTo writes a desktop
 * entry, a Nautilus script and a Dolphin service menu under the data folder, each starting the
 * same executable. The entry counts as present only while all three files exist.
 */
#include "transfer/desktop/send_to.h"

#include "platform/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace cobaltine {

// One argument of a desktop entry's Exec key: always quoted, with the characters that the
// quoting and the key's own string escaping reserve escaped, and "%" doubled.
QString desktopExecArgument(const QString& argument) {
    // Worked example: a"b% becomes "a\\"b%%" (quotes included); the string unescaping of the key
    // leaves \" for the Exec quoting, and %% stands for one literal percent.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : argument) {
        // Escaped for the quoting, then that backslash once more for the string.
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$'))
            quoted += QStringLiteral("\\\\");
        // Three backslashes are added before the backslash itself, four in all: the string
        // escaping halves them to two, which the quoting reads as one.
        if (c == QLatin1Char('\\')) quoted += QStringLiteral("\\\\\\");
        // A single "%" would start a field code such as %F.
        if (c == QLatin1Char('%')) quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted + QLatin1Char('"');
}

QString sendToShortcutPath(const QProcessEnvironment& environment) {
    const QString appData = environment.value(QStringLiteral("APPDATA"));
    // An empty result means there is no place for the shortcut; no other folder is tried.
    if (appData.isEmpty()) return QString();
    return appData + QStringLiteral("\\Microsoft\\Windows\\SendTo\\Cobaltine.lnk");
}

QString powerShellQuoted(const QString& text) {
    QString out;
    // Four is only a guess at the extra room the doubled quotes need; the string still grows past
    // it.
    out.reserve(text.size() + 4);
    for (const QChar c : text) {
        out.append(c);
        // Doubling is how a single-quoted PowerShell string holds its own quote: don't becomes
        // don''t, and a typographic quote is doubled the same way.
        if (c == QLatin1Char('\'') || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B)) out.append(c);
    }
    return out;
}

QString sendToScript(const QString& shortcutPath, const QString& executable) {
    // Both paths sit in single-quoted strings, where PowerShell expands nothing, so the quote
    // doubling is all the escaping they get.
    return QStringLiteral("$s = (New-Object -ComObject WScript.Shell).CreateShortcut('") +
           powerShellQuoted(shortcutPath) + QStringLiteral("'); $s.TargetPath = '") +
           powerShellQuoted(executable) +
           QStringLiteral("'; $s.Description = 'Copy to your Cobaltine cloud'; $s.Save()");
}

QStringList sendToArguments(const QString& script) {
    // -NoProfile keeps the user's profile script from running first, -NonInteractive keeps it from
    // waiting on a prompt, and the whole script is the one argument after -Command.
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-Command"),
            script};
}

namespace {

// The argument inside single quotes for a POSIX shell.
QString shellQuoted(const QString& argument) {
    // Each ' closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(argument).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

bool writeExecutable(const QString& path, const QByteArray& content, bool executable) {
    // The parent folders are made first; when that fails nothing is written.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    try {
        // writeFileAtomically reports failure by throwing; any std::exception turns into false.
        writeFileAtomically(path, content);
    } catch (const std::exception&) {
        return false;
    }
    // The owner's execute bits are added to whatever permissions the write left; the result of
    // setPermissions does not change the return value.
    if (executable)
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner | QFileDevice::ExeUser);
    return true;
}

} // namespace

DesktopSendTo::DesktopSendTo(QString dataHome, QString executable)
    : m_dataHome(std::move(dataHome)), m_executable(std::move(executable)) {}

// add writes these by index, so the order here is the order of entry, script and menu.
QStringList DesktopSendTo::files() const {
    const QDir home(m_dataHome);
    return {home.filePath(QStringLiteral("applications/cobaltine-send-to.desktop")),
            home.filePath(QStringLiteral("nautilus/scripts/Send to Cobaltine")),
            home.filePath(QStringLiteral("kio/servicemenus/cobaltine-send-to.desktop"))};
}

QString DesktopSendTo::execLine() const {
    return desktopExecArgument(m_executable) + QStringLiteral(" %F");
}

bool DesktopSendTo::has() const {
    const QStringList all = files();
    // A single missing or non-regular file makes the whole entry count as absent.
    return std::all_of(all.begin(), all.end(), [](const QString& f) { return QFileInfo(f).isFile(); });
}

QString DesktopSendTo::switchTitle() const {
    return QStringLiteral("\"Send to → Cobaltine\" in the file manager");
}

QCoro::Task<bool> DesktopSendTo::add() {
    const QStringList paths = files();
    const QByteArray exec = execLine().toUtf8();
    // NoDisplay keeps the entry out of application menus while its MimeType still offers it for
    // any file and for folders.
    const QByteArray entry = "[Desktop Entry]\nType=Application\nName=Cobaltine\n"
                             "Comment=Copy to your Cobaltine cloud\nExec=" +
                             exec +
                             "\nTerminal=false\nNoDisplay=true\n"
                             "MimeType=application/octet-stream;inode/directory;\n";
    // "$@" passes the script's own arguments on unchanged to the quoted executable.
    const QByteArray script =
        "#!/bin/sh\n# Copy to your Cobaltine cloud\nexec " + shellQuoted(m_executable).toUtf8() + " \"$@\"\n";
    const QByteArray menu = "[Desktop Entry]\nType=Service\nMimeType=all/all;\nActions=sendToCobaltine\n\n"
                            "[Desktop Action sendToCobaltine]\nName=Send to → Cobaltine\nExec=" +
                            exec + "\n";
    // && stops at the first failed write, so later files are not tried; those already written
    // stay.
    const bool written = writeExecutable(paths[0], entry, false) && writeExecutable(paths[1], script, true) &&
                         writeExecutable(paths[2], menu, true);
    // True only when every write succeeded and has() then finds all three files.
    co_return written&& has();
}

QCoro::Task<void> DesktopSendTo::remove() {
    // Each removal result is ignored, so missing files are no obstacle.
    for (const QString& path : files())
        QFile::remove(path);
    co_return;
}

#ifndef Q_OS_WIN
// The canonical path resolves links, so every entry points at the executable's real file.
std::shared_ptr<SendTo> SendTo::platform() {
    return std::make_shared<DesktopSendTo>(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}
#endif

} // namespace cobaltine
