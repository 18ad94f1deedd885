#include "platform/login_item.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace cobaltine {

std::shared_ptr<LoginItem> LoginItem::platform() {
    // XDG_CONFIG_HOME, or ~/.config without it: where session managers look for autostart entries.
    return std::make_shared<AutostartFile>(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QCoreApplication::applicationFilePath());
}

} // namespace cobaltine
