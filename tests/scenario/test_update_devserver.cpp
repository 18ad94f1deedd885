// The update check against the dev server's feed: an offer, no offer, and a feed in trouble.
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "update_check.h"

#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

class UpdateDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;

    // A feed at a dev server offering the version; its own host is trusted, as only tests do.
    std::pair<std::unique_ptr<devserver::DevServer>, UpdateFeed> serverOffering(const std::string& version) {
        // serverOffering hands back the server together with its feed, so the caller's structured
        // binding keeps the server alive for the whole test body.
        auto server = std::make_unique<devserver::DevServer>();
        devserver::Options options = testOptions();
        options.updateOffer =
            devserver::UpdateOffer{version, "https://127.0.0.1/cobaltine.exe", "Faster uploads."};
        options.faultRoute = true;
        server->start(options);
        UpdateFeed feed;
        feed.base = QString::fromStdString(server->url());
        // The server listens on the loopback host, so the feed has to accept that host for the
        // offer's link to pass.
        feed.trustedSuffixes = {QStringLiteral("127.0.0.1")};
        feed.time = &time;
        return {std::move(server), feed};
    }

private slots:
    void aNewerVersionIsOffered() {
        auto [server, feed] = serverOffering("1.2.0");
        // runSync blocks until the check's result is ready, so the asserts below see the finished
        // UpdateResult.
        const UpdateResult result = runSync(checkUpdate(feed));
        QVERIFY(!result.failed);
        QVERIFY(result.info);
        QCOMPARE(result.info->version, QStringLiteral("1.2.0"));
        QCOMPARE(result.info->notes, QStringLiteral("Faster uploads."));
        QCOMPARE(result.info->url, std::optional<QString>(QStringLiteral("https://127.0.0.1/cobaltine.exe")));
    }

    void theSameVersionIsNoOffer() {
        // The test expects 1.1.1+3 to compare as not newer than the version the check holds, so
        // the check ends with neither an offer nor a failure.
        auto [server, feed] = serverOffering("1.1.1+3");
        const UpdateResult result = runSync(checkUpdate(feed));
        QVERIFY(!result.failed);
        QVERIFY(!result.info);
    }

    void aFeedInTroubleFails() {
        auto [server, feed] = serverOffering("2");
        devserver::FaultRule fail;
        fail.method = "GET";
        fail.path = "/cobaltine/update";
        fail.status = 500;
        // With -1 the rule is not spent by the first request, so the check meets the 500 even if
        // it asks again.
        fail.times = -1;
        server->addFault(fail);
        const UpdateResult result = runSync(checkUpdate(feed));
        QVERIFY(result.failed);
        // A failed check carries no info, so a caller cannot read a failure as an offer.
        QVERIFY(!result.info);
    }
};

QTEST_GUILESS_MAIN(UpdateDevServerTest)
#include "test_update_devserver.moc"
