// Start-up, the session's transitions and the root screen chosen from them, without a window.
#include "app_state.h"
#include "detached.h"
#include "platform/device_info.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "scripted_server.h"
#include "test_cloud.h"
#include "test_env.h"
#include "vesp_transfer/transfer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Records what the application state asks of the background services.
class RecordingServices : public BackgroundServices {
public:
    // Filled in call order with "load", "start:<token>" and "stop", so tests can assert both which
    // services were asked for and in what sequence.
    QStringList calls;
    QCoro::Task<void> loadWatched() override {
        calls << QStringLiteral("load");
        co_return;
    }
    // Dereferences the api's token, so the shown flows only reach start once a token is set. The
    // token text lands in the log.
    void start(ApiPtr api) override { calls << QStringLiteral("start:") + *api->token(); }
    void stopWatched() override { calls << QStringLiteral("stop"); }
};

// Builds a channel handler from a table of method names. QHash::value yields an empty
// std::function for an unlisted method, which then throws MissingPluginException. Any call a test
// did not list therefore fails as if no plugin answered.
MethodChannel::Handler answering(QHash<QString, std::function<QVariant()>> answers) {
    return [answers](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
        const auto fn = answers.value(method);
        if (!fn) throw MissingPluginException(method);
        co_return fn();
    };
}

// The application state started as the root window starts it.
class StartedState {
public:
    // Launch paths are added before start runs. start is run detached, so the constructor returns
    // while start-up continues, and tests poll with QTRY_* for its effects.
    StartedState(const QStringList& arguments, AppEnvironment environment) : m_state(std::move(environment)) {
        m_state.addLaunchPaths(arguments);
        runDetached(m_state.start());
    }
    AppState& state() { return m_state; }
    // Recomputed from the live state on each call, so polling picks up transitions as start-up
    // advances.
    RootKind rootKind() const { return chooseRoot(m_state); }

private:
    AppState m_state;
};

} // namespace

class AppStateTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;
    // Kept as a shared pointer so the test can still read the recorded calls after AppState holds
    // its own copy through the environment.
    std::shared_ptr<RecordingServices> services;

    // Copies the test environment's app settings and swaps in the recording services, so every
    // AppState sees the same log.
    AppEnvironment appEnv() {
        AppEnvironment app = env->app();
        app.services = services;
        return app;
    }

    // Stores the profile as JSON under "cloud_profile". When a token is given, it also writes it
    // to secure storage under "token:" plus the cloud key. Start-up and sign-out in these tests
    // look in those same two places.
    void saveProfile(const QStringList& addresses, std::optional<QString> token) {
        CloudProfile p;
        p.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        p.publicKey = QStringLiteral("cHVi");
        p.addresses = addresses;
        env->preferences->setString(QStringLiteral("cloud_profile"), QString::fromUtf8(p.toJson().toJson()));
        if (token) runSync(env->secure->write(QStringLiteral("token:K7QM-2XPA-9DTR"), *token));
    }

private slots:
    // Both channels get an empty handler before each test, so answers installed by one test cannot
    // reach the next. Environment and services are rebuilt fresh.
    void init() {
        env = std::make_unique<TestEnvironment>();
        services = std::make_shared<RecordingServices>();
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName), {});
        MethodChannel::setHandler(QString::fromLatin1(Transfer::channelName), {});
    }

    // Before start runs, the root is Waiting. With nothing saved, start ends at Connect, and
    // services are loaded but never started because there is no token.
    void nothingSavedShowsWaitingThenConnect() {
        QCOMPARE(chooseRoot(AppState(appEnv())), RootKind::Waiting);
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        QVERIFY(!app.state().profile());
        QVERIFY(!app.state().initialKey());
        QCOMPARE(services->calls, QStringList{QStringLiteral("load")});
    }

    // Every address refuses connections, yet a saved profile and token still lead to Browse
    // without reaching the server. The api uses the single saved address as its base and the
    // desktop client profile, and services are started with the saved token.
    void savedProfileAndTokenWithEveryAddressDownGoesToBrowse() {
        const QString down = refusingAddress();
        saveProfile({down}, QStringLiteral("tok"));
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        QCOMPARE(app.state().api()->base(), down);
        QCOMPARE(app.state().api()->clientProfile(), QStringLiteral("desktop"));
        QTRY_COMPARE(services->calls, (QStringList{QStringLiteral("load"), QStringLiteral("start:tok")}));
        // The main upload queue ran over its file in the support folder.
        QVERIFY(app.state().uploads().loaded());
        QTRY_VERIFY(!app.state().uploads().running());
        QTRY_VERIFY(QFile::exists(env->folder.filePath(QStringLiteral("upload_queue.json"))));
    }

    // Without a saved token, start stops at SignIn and the services are only loaded.
    void savedProfileWithoutTokenGoesToSignIn() {
        saveProfile({refusingAddress()}, std::nullopt);
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
        QTRY_COMPARE(services->calls, QStringList{QStringLiteral("load")});
    }

    // A token containing CR LF cannot go into a header, so the api ends up with no token. The
    // session lands in SignIn exactly as if none were saved.
    void savedTokenThatCannotBeSentGoesToSignIn() {
        saveProfile({refusingAddress()}, QStringLiteral("tok\r\nX-Injected: 1"));
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
        QVERIFY(!app.state().api()->token());
        QTRY_COMPARE(services->calls, QStringList{QStringLiteral("load")});
    }

    // A key from the launch link wins over the saved profile. The profile is still loaded, but no
    // api is built and the root is Connect.
    void launchLinkKeyGoesToConnectEvenWithASavedProfile() {
        saveProfile({refusingAddress()}, QStringLiteral("tok"));
        MethodChannel::setHandler(
            QString::fromLatin1(DeviceInfo::channelName),
            answering({{QStringLiteral("initialLink"),
                        [] { return QVariant(QStringLiteral("cobaltine://connect?key=ABCD-EFGH-JKMN")); }}}));
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        QCOMPARE(app.state().initialKey(), QStringLiteral("ABCD-EFGH-JKMN"));
        QVERIFY(app.state().profile());
        QVERIFY(!app.state().api());
    }

    // An invalid QVariant makes the handler throw; an empty expected key means none is found.
    void initialLink_data() {
        QTest::addColumn<QVariant>("answer"); // invalid: the call fails
        QTest::addColumn<QString>("key");     // empty: none
        QTest::newRow("key present") << QVariant(QStringLiteral("cobaltine://open?x=1&key=K7QM-2XPA-9DTR"))
                                     << "K7QM-2XPA-9DTR";
        QTest::newRow("key missing") << QVariant(QStringLiteral("cobaltine://open?x=1")) << "";
        // The malformed IPv6 host makes the link unparsable, so its key query is ignored.
        QTest::newRow("unparsable link")
            << QVariant(QStringLiteral("http://[::1:bad/?key=K7QM-2XPA-9DTR")) << "";
        QTest::newRow("nothing") << QVariant::fromValue(nullptr) << "";
        QTest::newRow("failing call") << QVariant() << "";
    }
    // The handler gives the same answer to every method name. has_value must match a non-empty
    // key, so an empty string is never returned as a found key.
    void initialLink() {
        QFETCH(QVariant, answer);
        QFETCH(QString, key);
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName),
                                  [answer](const QString&, const QVariant&) -> QCoro::Task<QVariant> {
                                      if (!answer.isValid()) throw PlatformException(QStringLiteral("boom"));
                                      co_return answer;
                                  });
        const auto found = runSync(DeviceInfo::initialCloudKey());
        QCOMPARE(found.value_or(QString()), key);
        QCOMPARE(found.has_value(), !key.isEmpty());
    }

    // Only isTv is answered; any other device-info call throws MissingPluginException, yet start
    // still reaches SignIn. The TV flag also switches the api's client profile to "tv".
    void tvSaysTv() {
        saveProfile({refusingAddress()}, std::nullopt);
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName),
                                  answering({{QStringLiteral("isTv"), [] { return QVariant(true); }}}));
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
        QVERIFY(app.state().isTv());
        QCOMPARE(app.state().api()->clientProfile(), QStringLiteral("tv"));
    }

    // The Photos folder expands to its files, each with its folder relative to the launch path:
    // Photos, or Photos/2024. A plain file gets an empty folder, and the missing path yields
    // nothing. Of the shared items, only the one with a local "path" is kept, marked with true in
    // the third field. That makes 3 + 1 = 4. The first three are sorted because the thread-pool
    // listing order is not fixed. takePending returns all four and leaves the list empty.
    void launchPathsAndSharedItemsBecomePending() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath(QStringLiteral("Photos/2024"));
        for (const QString& name : {QStringLiteral("Photos/a.jpg"), QStringLiteral("Photos/2024/b.jpg"),
                                    QStringLiteral("note.txt")}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        MethodChannel::setHandler(
            QString::fromLatin1(Transfer::channelName),
            answering({{QStringLiteral("takeShared"), [] {
                            return QVariant(QVariantList{
                                QVariantMap{{QStringLiteral("uri"), QStringLiteral("content://1")},
                                            {QStringLiteral("path"), QStringLiteral("/tmp/shared.jpg")}},
                                QVariantMap{{QStringLiteral("uri"), QStringLiteral("content://2")}}});
                        }}}));
        StartedState app({dir.filePath(QStringLiteral("Photos")), dir.filePath(QStringLiteral("note.txt")),
                          dir.filePath(QStringLiteral("missing"))},
                         appEnv());
        // The launch paths are listed on the thread pool; they still come before the shared items.
        QTRY_COMPARE(app.state().pending().size(), 4);
        QList<LocalItem> launch = app.state().pending().mid(0, 3);
        std::sort(launch.begin(), launch.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        QCOMPARE(launch, (QList<LocalItem>{
                             {dir.filePath(QStringLiteral("Photos/2024/b.jpg")),
                              QStringLiteral("Photos/2024"), false},
                             {dir.filePath(QStringLiteral("Photos/a.jpg")), QStringLiteral("Photos"), false},
                             {dir.filePath(QStringLiteral("note.txt")), QString(), false}}));
        QCOMPARE(app.state().pending().size(), 4);
        QCOMPARE(app.state().pending().last(),
                 (LocalItem{QStringLiteral("/tmp/shared.jpg"), QString(), true}));
        QCOMPARE(app.state().takePending().size(), 4);
        QVERIFY(app.state().pending().isEmpty());
    }

    void sessionTransitions() {
        // The scripted server answers only the logout call, and the profile points at it, so
        // sign-out's request and header can be inspected.
        ScriptedServer server;
        server.script("POST", "/api/v1/auth/logout", ScriptedAnswer::json(204, {}));
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);

        // A cloud whose token is still saved opens straight into browse, without starting transfers.
        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile->addresses = {server.base()};
        runSync(env->secure->write(QStringLiteral("token:K7QM-2XPA-9DTR"), QStringLiteral("old")));
        runSync(app.state().connected(profile));
        QCOMPARE(app.rootKind(), RootKind::Browse);
        QVERIFY(env->preferences->getString(QStringLiteral("cloud_profile")));
        QCOMPARE(services->calls, QStringList{QStringLiteral("load")});

        // signOut sends the old token as its bearer and removes the secure token. The saved
        // profile stays, so the root is SignIn rather than Connect.
        runSync(app.state().signOut());
        QCOMPARE(app.rootKind(), RootKind::SignIn);
        QCOMPARE(server.requests().last().path, QStringLiteral("/api/v1/auth/logout"));
        QCOMPARE(server.requests().last().headers.value("authorization"), QByteArray("Bearer old"));
        QVERIFY(env->secure->entries().isEmpty());
        QVERIFY(env->preferences->getString(QStringLiteral("cloud_profile")));

        // The api token is set before signedIn. signedIn then stores "new" under the cloud's token
        // key and starts services with it.
        app.state().api()->setToken(QStringLiteral("new"));
        runSync(app.state().signedIn(QStringLiteral("new")));
        QCOMPARE(app.rootKind(), RootKind::Browse);
        QCOMPARE(env->secure->entries().value(QStringLiteral("token:K7QM-2XPA-9DTR")), QStringLiteral("new"));
        QCOMPARE(services->calls.last(), QStringLiteral("start:new"));

        // forgetCloud drops the profile, api, saved preference and secure token, stops services,
        // and returns the root to Connect.
        runSync(app.state().forgetCloud());
        QCOMPARE(app.rootKind(), RootKind::Connect);
        QVERIFY(!app.state().profile() && !app.state().api());
        QVERIFY(!env->preferences->getString(QStringLiteral("cloud_profile")));
        QVERIFY(env->secure->entries().isEmpty());
        QCOMPARE(services->calls.last(), QStringLiteral("stop"));
    }

    // Logout cannot reach the refusing address, but the local session still ends: the token is
    // cleared and secure storage emptied.
    void signOutWithTheServerDownStillEndsTheSession() {
        saveProfile({refusingAddress()}, QStringLiteral("tok"));
        StartedState app({}, appEnv());
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        runSync(app.state().signOut());
        QCOMPARE(app.rootKind(), RootKind::SignIn);
        QVERIFY(!app.state().api()->token());
        QVERIFY(env->secure->entries().isEmpty());
    }
};

QTEST_GUILESS_MAIN(AppStateTest)
#include "test_app_state.moc"
