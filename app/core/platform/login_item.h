// Starting the program when the user logs in: an autostart desktop entry in the user's config
// folder on Linux, a value of the current user's Run key on Windows.
#pragma once

#include <QString>
#include <memory>

namespace cobaltine {

class LoginItem {
public:
    virtual ~LoginItem() = default;
    virtual bool enabled() const = 0;
    // Throws FileError, with a message for the user, when the entry cannot be written or removed.
    virtual void setEnabled(bool on) = 0;

    // The platform's, starting the running program.
    static std::shared_ptr<LoginItem> platform();
};

// The autostart desktop entry that starts the program.
QByteArray autostartEntry(const QString& program);

// The Run key's value for the program: its path with backslashes, in the quotes a path with spaces
// needs.
QString runKeyCommand(const QString& program);
// The name of the program's value under the Run key.
inline constexpr char runKeyName[] = "Cobaltine";

// "<config home>/autostart/cobaltine.desktop".
class AutostartFile : public LoginItem {
public:
    AutostartFile(QString configHome, QString program);
    QString path() const;
    bool enabled() const override;
    void setEnabled(bool on) override;

private:
    QString m_configHome;
    QString m_program;
};

} // namespace cobaltine
