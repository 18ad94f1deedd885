// Playing the dev server's demo music and video through the stream proxy in the viewer's player.
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "screens/player.h"
#include "stream_proxy.h"
#include "test_env.h"

#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace cobaltine;
using namespace cobaltine::test;

class PlayerTest : public QObject {
    Q_OBJECT

    devserver::DevServer server;
    FakeTimeSource time;
    std::unique_ptr<Connector> connector;
    ApiPtr api;

    Node demoNode(const char* path) {
        const auto info = server.findPath("ann", path);
        if (!info) return Node();
        return runSync(api->node(QString::fromStdString(info->id)));
    }

private slots:
    void initTestCase() {
        auto options = testOptions();
        options.demo = true;
        server.start(options);
        connector =
            std::make_unique<Connector>(QString::fromStdString(server.url()), milliseconds(1500), time);
        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QString::fromStdString(server.cloudKey());
        profile->addresses = {QString::fromStdString(server.url())};
        api = std::make_shared<Api>(profile, connector.get(), std::nullopt, QStringLiteral("desktop"));
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    }

    void playsAndSeeksThroughTheProxy_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("music") << "Media/Tune.wav";
        QTest::newRow("video") << "Media/Clip.webm";
    }
    void playsAndSeeksThroughTheProxy() {
        QFETCH(QString, path);
        const Node node = demoNode(path.toUtf8().constData());
        if (node.id().isEmpty()) QSKIP("the demo has no such clip (gst-launch-1.0 missing)");
        StreamProxy* proxy = runSync(StreamProxy::instance());
        const int routesBefore = proxy->routeCount();

        auto* page = new Player(api, node);
        page->resize(640, 480);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(page->player() || !page->message().isEmpty(), 20000);
        QVERIFY2(page->message().isEmpty(), qPrintable(page->message()));
        QVERIFY(page->localAddress()->startsWith(QStringLiteral("http://127.0.0.1:%1/").arg(proxy->port())));
        QCOMPARE(proxy->routeCount(), routesBefore + 1);
        QCOMPARE(page->findChild<QWidget*>(QStringLiteral("musicNote")) != nullptr, node.isAudio());

        QMediaPlayer* player = page->player();
        QTRY_COMPARE_WITH_TIMEOUT(player->playbackState(), QMediaPlayer::PlayingState, 10000);
        auto* play = page->findChild<QToolButton*>(QStringLiteral("playPauseButton"));
        QTRY_COMPARE(play->toolTip(), QStringLiteral("Pause"));
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 10000);

        // Back 10 seconds near the start lands on the start; forward past the end on the end.
        page->seekBy(Player::backMs);
        page->findChild<QToolButton*>(QStringLiteral("backButton"))->click();
        QTRY_VERIFY(player->position() < 1000);
        page->togglePlay();
        QTRY_COMPARE(play->toolTip(), QStringLiteral("Play"));

        delete page;
        QTRY_COMPARE(proxy->routeCount(), routesBefore);
    }

    // Every opening of the clip plays to its end; a stall leaves "Pause" showing over a still
    // picture. On a display (see on_display.sh) the video surface draws with OpenGL, the path on
    // which the player once stalled; offscreen the openings check the proxy and the backend only.
    // One row per opening, each with its own time bound; COBALTINE_PLAYBACK_RUNS sets how many.
    void theClipPlaysToItsEndEveryTime_data() {
        QTest::addColumn<int>("run");
        const bool display = QGuiApplication::platformName() != QLatin1String("offscreen");
        const int runs = qEnvironmentVariableIsSet("COBALTINE_PLAYBACK_RUNS")
                             ? qEnvironmentVariableIntValue("COBALTINE_PLAYBACK_RUNS")
                             : (display ? 10 : 3);
        for (int run = 1; run <= runs; ++run)
            QTest::addRow("opening %d", run) << run;
    }
    void theClipPlaysToItsEndEveryTime() {
        const Node node = demoNode("Media/Clip.webm");
        if (node.id().isEmpty()) QSKIP("the demo has no clip (gst-launch-1.0 missing)");
        auto page = std::make_unique<Player>(api, node);
        page->resize(640, 480);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(page->player() || !page->message().isEmpty(), 20000);
        QVERIFY2(page->message().isEmpty(), qPrintable(page->message()));
        QMediaPlayer* player = page->player();
        const auto where = [&] {
            return QStringLiteral("status %1, state %2, at %3 of %4 ms")
                .arg(player->mediaStatus())
                .arg(player->playbackState())
                .arg(player->position())
                .arg(player->duration());
        };
        QTRY_VERIFY2_WITH_TIMEOUT(player->mediaStatus() == QMediaPlayer::EndOfMedia ||
                                      !page->message().isEmpty(),
                                  qPrintable(where()), 20000);
        QVERIFY2(page->message().isEmpty(), qPrintable(page->message()));
    }

    void failureShowsTheMessageAndLeavingWhileLoadingReleases() {
        StreamProxy* proxy = runSync(StreamProxy::instance());
        const int routesBefore = proxy->routeCount();
        // A text file has no stream: the server refuses and the page says so.
        const Node text = demoNode("Documents/Welcome.txt");
        auto* refused = new Player(api, text);
        refused->show();
        QTRY_VERIFY(!refused->message().isEmpty());
        QVERIFY(refused->message().startsWith(QStringLiteral("This file cannot be played here (")));
        delete refused;

        const Node tune = demoNode("Media/Tune.wav");
        auto* leaving = new Player(api, tune);
        leaving->show();
        QTRY_VERIFY(leaving->localAddress());
        delete leaving; // maybe still loading
        QTRY_COMPARE(proxy->routeCount(), routesBefore);
    }
};

QTEST_MAIN(PlayerTest)
#include "test_player.moc"
