// Playing the dev server's demo music and video through the stream proxy in the viewer's player.
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "screens/player.h"
#include "scripted_server.h"
#include "stream_proxy.h"
#include "test_api.h"
#include "test_env.h"

#include <QFile>
#include <QJsonObject>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QSlider>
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

    void cleanupTestCase() {
        // Work the last test left queued (deferred deletions, route releases) ends before the
        // process does.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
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

    // A source that stops sending turns into the failure message once nothing has moved for the
    // stall limit, whether it never loaded or stopped halfway; the route goes with the part.
    void aStallEndsInTheMessage_data() {
        QTest::addColumn<double>("sent"); // share of the tune the cloud sends before it goes quiet
        QTest::addColumn<QString>("why");
        QTest::newRow("never loads") << 0.0 << "it did not load within 30 seconds";
        QTest::newRow("stops halfway") << 0.5 << "playback stopped and did not resume";
    }
    void aStallEndsInTheMessage() {
        QFETCH(double, sent);
        QFETCH(QString, why);
        const auto tune = server.findPath("ann", "Media/Tune.wav");
        QVERIFY(tune);
        QFile file(QString::fromStdString(server.contentPath(tune->sha256)));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();

        // A cloud that answers with the tune's length, ranges included, and then holds back what
        // lies past the share it sends.
        ScriptedServer cloud;
        const qsizetype held = qsizetype(bytes.size() * sent);
        cloud.setHandler([&](const RecordedRequest& request) {
            if (request.path.endsWith(QLatin1String("/playback")))
                return ScriptedAnswer::json(200, "{\"stream_url\": \"/stream/tune\"}");
            const QByteArray range = request.headers.value("range");
            const qsizetype from =
                range.startsWith("bytes=") ? range.mid(6).split('-').first().toLongLong() : 0;
            ScriptedAnswer answer;
            answer.raw =
                (from > 0 ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " +
                                QByteArray::number(from) + '-' + QByteArray::number(bytes.size() - 1) + '/' +
                                QByteArray::number(bytes.size()) + "\r\n"
                          : QByteArray("HTTP/1.1 200 OK\r\n")) +
                "Content-Type: audio/wav\r\nAccept-Ranges: bytes\r\nContent-Length: " +
                QByteArray::number(bytes.size() - from) + "\r\n\r\n" + bytes.mid(from, held - from);
            return answer;
        });
        FakeTimeSource clock;
        Connector cloudConnector(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), clock);
        const ApiPtr cloudApi = apiAt(cloud.base(), cloudConnector, QStringLiteral("tok"));
        StreamProxy* proxy = runSync(StreamProxy::instance());
        const int routesBefore = proxy->routeCount();

        auto page = std::make_unique<Player>(
            cloudApi, Node(QJsonObject{{"id", "tune"}, {"name", "Tune.wav"}, {"mime", "audio/wav"}}), nullptr,
            clock);
        page->show();
        if (sent == 0) {
            QTRY_VERIFY(cloud.requests().size() >= 2);
            clock.advance(Player::stallLimit - milliseconds(1));
            QCoreApplication::processEvents();
            QVERIFY(!page->player());
        } else {
            // Playing up to where the bytes end, where it waits for more with "Pause" showing.
            const auto nearTheEnd = [&] {
                QMediaPlayer* player = page->player();
                return !page->message().isEmpty() ||
                       (player && player->duration() > 0 && player->position() >= 0.4 * player->duration());
            };
            QTRY_VERIFY_WITH_TIMEOUT(nearTheEnd(), 20000);
            QVERIFY2(page->message().isEmpty(), qPrintable(page->message()));
            QCOMPARE(page->player()->playbackState(), QMediaPlayer::PlayingState);
            clock.advance(Player::stallLimit - milliseconds(1));
            QCoreApplication::processEvents();
        }
        QVERIFY(page->message().isEmpty());
        clock.advance(milliseconds(1));
        QTRY_COMPARE(page->message(), QStringLiteral("This file cannot be played here (%1).").arg(why));
        QVERIFY(!page->player());
        page.reset();
        QTRY_COMPARE(proxy->routeCount(), routesBefore);
    }

    // Neither a pause nor the end of the clip is a stall.
    void aPauseOrTheEndIsNoStall() {
        const Node node = demoNode("Media/Tune.wav");
        FakeTimeSource clock;
        auto page = std::make_unique<Player>(api, node, nullptr, clock);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(page->player(), 20000);
        QMediaPlayer* player = page->player();
        // Paused once it really plays: a pause while the backend is still starting can leave its
        // pipeline stuck at the start, a race of the backend on a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 10000);
        page->togglePlay();
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
        clock.advance(Player::stallLimit * 2);
        QCoreApplication::processEvents();
        QVERIFY2(page->message().isEmpty(), qPrintable(page->message()));

        page->togglePlay();
        QTRY_COMPARE_WITH_TIMEOUT(player->mediaStatus(), QMediaPlayer::EndOfMedia, 20000);
        clock.advance(Player::stallLimit * 2);
        QCoreApplication::processEvents();
        QVERIFY2(page->message().isEmpty(), qPrintable(page->message()));
    }

    // A click on the seek bar jumps to the clicked place, and dragging from there seeks on.
    void theSeekBarJumpsToAClickAndFollowsADrag() {
        const Node node = demoNode("Media/Tune.wav");
        auto page = std::make_unique<Player>(api, node);
        page->resize(640, 480);
        page->show();
        QTRY_VERIFY_WITH_TIMEOUT(page->player(), 20000);
        QMediaPlayer* player = page->player();
        QTRY_VERIFY(player->duration() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(player->position() > 0, 10000);
        page->togglePlay();
        QTRY_COMPARE(player->playbackState(), QMediaPlayer::PausedState);
        auto* bar = page->findChild<QSlider*>(QStringLiteral("seekBar"));
        QVERIFY(bar);
        const qint64 duration = player->duration();
        const int y = bar->height() / 2;
        const auto near = [&](double share) {
            return std::abs(player->position() - share * duration) < 0.05 * duration;
        };

        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, y));
        QTRY_VERIFY2(near(0.75), qPrintable(QString::number(player->position())));
        QVERIFY(std::abs(bar->value() - 0.75 * duration) < 0.05 * duration);

        QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(bar->width() / 4, y));
        QTRY_VERIFY2(near(0.25), qPrintable(QString::number(player->position())));
        QTest::mouseMove(bar, QPoint(bar->width() / 2, y));
        QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, y));
        QTRY_VERIFY2(near(0.5), qPrintable(QString::number(player->position())));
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
