// The application signed in to an in-process dev server as ann, shown at a given size, and small
// helpers to read what the window shows: the snack bar and the pages pushed over the root.
#pragma once

#include "dev_server.h"
#include "devserver_client.h"
#include "main.h"
#include "navigator.h"
#include "run_sync.h"
#include "screens/browse.h"
#include "test_env.h"

#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace cobaltine::test {

struct DevCloudApp {
    TestEnvironment env;
    std::unique_ptr<CloudApp> app;

    DevCloudApp(devserver::DevServer& server, QStringList launchPaths = {}, QSize size = QSize(1280, 800)) {
        CloudProfile p;
        p.cloudKey = QString::fromStdString(server.cloudKey());
        p.publicKey = QString::fromStdString(server.publicKey());
        p.addresses = {QString::fromStdString(server.url())};
        env.preferences->setString(QStringLiteral("cloud_profile"), QString::fromUtf8(p.toJson().toJson()));
        Client client(server.url());
        const QString token = QString::fromStdString(client.signIn("ann", "secret"));
        runSync(env.secure->write(Store::tokenKey(p), token));
        app = std::make_unique<CloudApp>(launchPaths, env.app());
        app->resize(size);
        app->show();
    }

    // Uploads under way end first, so no file is left half written when the next test starts.
    ~DevCloudApp() {
        if (!QTest::qWaitFor([&] { return !app->state().uploads().running(); }, 20000))
            qWarning("The upload queue was still running at the end of the test.");
    }

    // The browse screen once its first listing is on screen; null when it does not come.
    BrowseScreen* browse() {
        if (!QTest::qWaitFor([&] { return app->rootKind() == RootKind::Browse; }, 20000)) return nullptr;
        auto* screen = qobject_cast<BrowseScreen*>(app->rootPage());
        if (!screen || !QTest::qWaitFor([&] { return screen->listing() || screen->errorText(); }, 20000))
            return nullptr;
        return screen;
    }

    // The snack bar's message on show, empty when none.
    QString snackText() const {
        auto* bar = app->findChild<SnackBar*>();
        auto* label = bar ? bar->findChild<QLabel*>(QStringLiteral("snackBarText")) : nullptr;
        return bar && bar->isVisible() && label ? label->text() : QString();
    }
    QString snackAction() const {
        auto* button = app->findChild<QPushButton*>(QStringLiteral("snackBarAction"));
        return button && button->isVisible() ? button->text() : QString();
    }
    void dismissSnack() {
        if (auto* bar = app->findChild<SnackBar*>()) bar->dismiss();
    }
};

// Opens the folder of that name in the listing on screen and waits for its listing.
inline bool openFolder(BrowseScreen* screen, const QString& name) {
    if (!screen->listing()) return false;
    for (const Node& node : *screen->listing()) {
        if (node.name() != name) continue;
        screen->_open(node);
        return QTest::qWaitFor([&] { return screen->listing() && screen->folderStack().last().name == name; },
                               20000);
    }
    return false;
}

inline QByteArray fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace cobaltine::test
