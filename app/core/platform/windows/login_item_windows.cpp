#include "errors.h"
#include "platform/login_item.h"

#include <QCoreApplication>
#include <QSettings>

namespace cobaltine {

namespace {

const QString runKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

class RunKeyItem : public LoginItem {
public:
    bool enabled() const override {
        QSettings key(runKey, QSettings::NativeFormat);
        return key.contains(QLatin1String(runKeyName));
    }
    void setEnabled(bool on) override {
        QSettings key(runKey, QSettings::NativeFormat);
        if (on)
            key.setValue(QLatin1String(runKeyName), runKeyCommand(QCoreApplication::applicationFilePath()));
        else
            key.remove(QLatin1String(runKeyName));
        key.sync();
        if (key.status() != QSettings::NoError || enabled() != on)
            throw FileError(
                on ? QStringLiteral("Cobaltine could not add itself to the programs that start at login.")
                   : QStringLiteral("Cobaltine could not remove itself from the programs that start at "
                                    "login."));
    }
};

} // namespace

std::shared_ptr<LoginItem> LoginItem::platform() {
    return std::make_shared<RunKeyItem>();
}

} // namespace cobaltine
