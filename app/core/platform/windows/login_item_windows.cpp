/*
 * Turns starting at login on or off through a value named runKeyName in the current user's Run
 * key; a non-empty value means on, and a failure to write or remove it throws a FileError with a
 * message for the user.
 */
#include "errors.h"
#include "platform/login_item.h"
#include "platform/windows/run_key.h"

#include <QCoreApplication>

namespace cobaltine {

namespace {

class RunKeyItem : public LoginItem {
public:
    bool enabled() const override { return !win::runValue(name()).empty(); }
    void setEnabled(bool on) override {
        if (on) {
            // The command line is built by runKeyCommand from this executable's path.
            const QString command = runKeyCommand(QCoreApplication::applicationFilePath());
            if (!win::setRunValue(name(), command.toStdWString()))
                throw FileError(
                    QStringLiteral("Cobaltine could not add itself to the programs that start at login."));
        } else if (!win::removeRunValue(name())) {
            throw FileError(
                QStringLiteral("Cobaltine could not remove itself from the programs that start at login."));
        }
    }

private:
    static std::wstring name() { return QString::fromLatin1(runKeyName).toStdWString(); }
};

} // namespace

std::shared_ptr<LoginItem> LoginItem::platform() {
    return std::make_shared<RunKeyItem>();
}

} // namespace cobaltine
