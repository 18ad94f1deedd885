// Runs the upload queue of a support folder against a cloud address until the queue is done;
// the crash tests kill it midway. Arguments: address, support folder, and the token ("tok" when
// left out).
#include "connect.h"
#include "transfer/upload/upload_queue.h"

#include <QCoreApplication>

using namespace cobaltine;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 && args.size() != 4) return 2;
    const QString token = args.size() == 4 ? args[3] : QStringLiteral("tok");
    Connector connector(QStringLiteral("http://127.0.0.1:9"));
    auto profile = std::make_shared<CloudProfile>();
    profile->addresses = {args[1]};
    auto api = std::make_shared<Api>(profile, &connector, token, QStringLiteral("desktop"));
    UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(args[2]));
    int code = 1;
    [](UploadQueue& q, ApiPtr a, int& result) -> QCoro::Task<void> {
        co_await q.run(a);
        result = 0;
        QCoreApplication::quit();
    }(queue, api, code);
    if (code != 0) app.exec();
    return code;
}
