// Runs one pass of the watched-folder service over the folders of a "watched_folders" list and
// exits; the crash test kills it midway. Arguments: address, token, support folder, the list's
// JSON.
#include "connect.h"
#include "transfer/desktop/watch_service.h"

#include <QCoreApplication>

using namespace cobaltine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 5) return 2;
    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {args[1]};
    auto api = std::make_shared<Api>(profile, &connector, args[2], QStringLiteral("desktop"));
    auto preferences = std::make_shared<MemoryPreferenceStore>();
    preferences->setString(WatchService::preferenceKey, args[4]);
    WatchService service(preferences, SupportDirectory::at(args[3]), TimeSource::system(),
                         [](const QString&) -> std::unique_ptr<FolderWatcher> { return nullptr; });
    service.load();
    int code = 1;
    [](WatchService& s, ApiPtr a, int& result) -> QCoro::Task<void> {
        for (const WatchedFolder& folder : s.folders())
            co_await s.scan(a, folder.id);
        result = 0;
        QCoreApplication::quit();
    }(service, api, code);
    if (code != 0) app.exec();
    return code;
}
