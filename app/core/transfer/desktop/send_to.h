// The file manager's "Send to" entry for this program: a shortcut in the SendTo folder on
// Windows; a desktop entry and the file managers' own script hooks on Linux.
#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

namespace cobaltine {

class SendTo {
public:
    virtual ~SendTo() = default;
    // Whether the entry exists (a synchronous test).
    virtual bool has() const = 0;
    // Creates the entry; true when it exists afterwards.
    virtual QCoro::Task<bool> add() = 0;
    // Deletes what add created, where it exists.
    virtual QCoro::Task<void> remove() = 0;
    // How the switch names the file manager's entry.
    virtual QString switchTitle() const = 0;

    // The platform's, for the running program.
    static std::shared_ptr<SendTo> platform();
};

// --- Windows: the SendTo shortcut made by PowerShell ---

// "APPDATA" + "\Microsoft\Windows\SendTo\Cobaltine.lnk"; empty when "APPDATA" is unset or empty.
QString sendToShortcutPath(const QProcessEnvironment& environment);
// A text for inside a single-quoted PowerShell string: every quote that ends such a string
// (the ASCII one and the typographic U+2018 to U+201B) is doubled.
QString powerShellQuoted(const QString& text);
// The one-line script that makes the shortcut.
QString sendToScript(const QString& shortcutPath, const QString& executable);
// The four arguments of powershell.exe.
QStringList sendToArguments(const QString& script);

// --- Linux: the desktop entry (%F: the file manager passes the selected paths), a Nautilus
// script and a Dolphin service menu, all in the user's data folder ---

// One argument of a desktop entry's Exec key: always quoted, with the characters that the quoting
// and the key's own string escaping reserve escaped, and "%" doubled.
QString desktopExecArgument(const QString& argument);

class DesktopSendTo : public SendTo {
public:
    DesktopSendTo(QString dataHome, QString executable);

    bool has() const override;
    QCoro::Task<bool> add() override;
    QCoro::Task<void> remove() override;
    QString switchTitle() const override;

    // The files add writes, in that order.
    QStringList files() const;
    // The Exec value that starts the program with the selected paths.
    QString execLine() const;

private:
    QString m_dataHome;
    QString m_executable;
};

} // namespace cobaltine
