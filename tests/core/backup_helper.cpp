// A second process for the backup lock tests.
//   lock SUPPORT: takes the backup lock, prints "locked" or "busy", and holds it until its standard
//     input closes.
//   run SUPPORT ADDRESS TOKEN DEVICE: runs a backup of an (empty) simulated device kept in the
//     folder DEVICE, and prints the result's text.
//   background SUPPORT ADDRESS CLOUDKEY PUBLICKEY TOKEN DEVICE: stores that cloud profile and
//     token, runs the background backup of an (empty) simulated device, and prints its text.
#include "connect.h"
#include "simulated_device.h"
#include "store.h"
#include "transfer/backup/background.h"
#include "transfer/backup/engine.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <iostream>

using namespace cobaltine;

namespace {

QCoro::Task<void> takeLock(QString support, int& code) {
    BackupEngine engine(nullptr, std::make_shared<MemoryPreferenceStore>(), SupportDirectory::at(support));
    const std::optional<QString> lock = co_await engine._lock();
    std::cout << (lock ? "locked" : "busy") << std::endl;
    // Held until the test lets go.
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    if (lock) QFile::remove(*lock);
    code = 0;
    QCoreApplication::quit();
}

QCoro::Task<void> runBackup(QStringList args, int& code) {
    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {args[3]};
    auto api = std::make_shared<Api>(profile, &connector, args[4], QStringLiteral("desktop"));
    test::SimulatedDevice device(args[5]);
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    BackupSettings settings;
    settings.enabled = true;
    co_await settings.save(preferences);
    BackupEngine engine(api, preferences, SupportDirectory::at(args[2]));
    try {
        const BackupResult result = co_await engine.run();
        std::cout << result.text().toStdString() << std::endl;
        code = 0;
    } catch (const Error& e) {
        std::cout << "error: " << e.message().toStdString() << std::endl;
        code = 1;
    }
    QCoreApplication::quit();
}

QCoro::Task<void> runBackground(QStringList args, int& code) {
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {args[3]};
    profile->cloudKey = args[4];
    profile->publicKey = args[5];
    BackgroundEnvironment env;
    env.preferences = std::make_shared<MemoryPreferenceStore>();
    env.secure = std::make_shared<MemorySecureStore>();
    env.support = SupportDirectory::at(args[2]);
    env.directoryBase = QStringLiteral("http://127.0.0.1:9");
    Store store(env.preferences, env.secure);
    co_await store.saveProfile(profile);
    co_await store.saveToken(profile, args[6]);
    BackupSettings settings;
    settings.enabled = true;
    co_await settings.save(env.preferences);
    test::SimulatedDevice device(args[7]);
    BackgroundBackup backup(env);
    try {
        const QString text = co_await backup.run();
        std::cout << text.toStdString() << std::endl;
        code = 0;
    } catch (const Error& e) {
        std::cout << "error: " << e.message().toStdString() << std::endl;
        code = 1;
    }
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int code = 3;
    if (args.size() == 3 && args[1] == QStringLiteral("lock"))
        takeLock(args[2], code);
    else if (args.size() == 6 && args[1] == QStringLiteral("run"))
        runBackup(args, code);
    else if (args.size() == 8 && args[1] == QStringLiteral("background"))
        runBackground(args, code);
    else
        return 2;
    if (code == 3) app.exec();
    return code;
}
