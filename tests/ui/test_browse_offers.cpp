// The browse screen's offers in the real window: the drive banner with its two answers and both
// import messages, and the update dialog and messages; screenshots of the banner and the dialog.
#include "dev_server.h"
#include "devserver_client.h"
#include "kit/theme.h"
#include "main.h"
#include "run_sync.h"
#include "screens/browse.h"
#include "screens/browse_actions.h"
#include "screens/browse_offers.h"
#include "scripted_server.h"
#include "test_env.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Drives the test plugs in and pulls out between polls; each has a folder standing in for it.
class FakeVolumes : public VolumeSource {
public:
    // Each call to present() returns this list as it stands, so changing it between polls is how
    // drives appear and vanish.
    QStringList drives;
    // Both are keyed by drive id. An id missing from labels gives an empty label, which the first
    // test expects to lead to the fallback name. An id missing from roots gives an empty root.
    QHash<QString, QString> labels, roots;
    QStringList present() const override { return drives; }
    QCoro::Task<QString> label(QString id) override { co_return labels.value(id); }
    QString root(const QString& id) const override { return roots.value(id); }
    // Turns "F" into "F:", the part the banner shows in brackets, as in "BACKUP 2 (F:)".
    QString place(const QString& id) const override { return id + QLatin1Char(':'); }
    // Turns "G" into "Drive G". That name appears in the banner, in the import message and in the
    // failure message.
    QString fallbackName(const QString& id) const override { return QStringLiteral("Drive ") + id; }
};

// Gives a JSON object as a compact body for a scripted update answer.
QByteArray offer(const QJsonObject& members) {
    return QJsonDocument(members).toJson(QJsonDocument::Compact);
}

// The banner text after the drive's name and place; tests compare the banner against that name
// plus this tail.
const QString tail =
    QStringLiteral(" was plugged in. Copy its photos and files to your cloud? Nothing on the "
                   "drive is changed.");

} // namespace

// Each test gets a fresh dev server, environment, fake volumes and scripted update feed from
// init(). The app is built later by openSignedIn.
class BrowseOffersTest : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::DevServer> server;
    // Built in init and reset last in cleanup, after the app, feed and server.
    std::unique_ptr<TestEnvironment> env;
    // Shared because both the test and the app environment hold the same fake. Changes the test
    // makes are then what the app's drive watcher sees.
    std::shared_ptr<FakeVolumes> volumes;
    std::unique_ptr<CloudApp> app;
    std::unique_ptr<ScriptedServer> feed;
    // Points into the browse screen's actions, so it is valid only while app lives.
    BrowseOffers* offers = nullptr;
    // Collects every address the offers would open, instead of opening it.
    QList<QUrl> opened;

    // Sets up a signed-in start: it stores a cloud profile that points at the dev server, signs in
    // as ann to get a token, and writes that token under "token:" plus the cloud key. With both in
    // place the app opens straight on the browse screen. It must run before any use of offers,
    // which it sets at the end.
    void openSignedIn(QSize size = QSize(1280, 800)) {
        CloudProfile p;
        p.cloudKey = QString::fromStdString(server->cloudKey());
        p.publicKey = QString::fromStdString(server->publicKey());
        p.addresses = {QString::fromStdString(server->url())};
        env->preferences->setString(QStringLiteral("cloud_profile"), QString::fromUtf8(p.toJson().toJson()));
        Client client(server->url());
        const QString token = QString::fromStdString(client.signIn("ann", "secret"));
        runSync(env->secure->write(QStringLiteral("token:") + p.cloudKey, token));
        AppEnvironment appEnv = env->app();
        appEnv.volumes = volumes;
        app = std::make_unique<CloudApp>(QStringList{}, appEnv);
        app->resize(size);
        app->show();
        // The sign-in at start can be slow, hence the 20 second wait.
        QTRY_COMPARE_WITH_TIMEOUT(app->rootKind(), RootKind::Browse, 20000);
        // Waits until the drive watcher reports it has started before the test plugs drives in.
        QTRY_VERIFY(app->state().drives().started());
        // The browse screen's own offers, fed from the test's feed and opener.
        auto* browse = qobject_cast<BrowseScreen*>(app->rootPage());
        // Fails the test here if the root page is not a browse screen.
        QVERIFY(browse);
        offers = &browse->actions().offers();
        UpdateFeed f;
        f.base = feed->base();
        // The first scripted offer's address, on get.cobaltine.app, ends in a listed suffix. The
        // test expects "Download" to open it.
        f.trustedSuffixes = {QStringLiteral("cobaltine.app"), QStringLiteral("127.0.0.1")};
        // The feed runs on the test's fake clock, the same one the daily check time follows.
        f.time = &env->time;
        offers->setUpdateFeed(f);
        // Records the address instead of opening it, so the test can check what "Download" chose.
        offers->setAddressOpener([this](const QUrl& url) { opened.append(url); });
    }

    // Looks the label up by object name and reads it without a null check, so the snack bar must
    // already exist.
    QString snackText() const { return app->findChild<QLabel*>(QStringLiteral("snackBarText"))->text(); }
    bool bannerShown() const { return app->findChild<QWidget*>(QStringLiteral("banner"))->isVisible(); }
    // Matches only visible banner buttons, by accessible name. It returns nullptr when no such
    // button is shown.
    QPushButton* bannerButton(const QString& label) const {
        for (auto* button : app->findChildren<QPushButton*>())
            if (button->objectName().startsWith(QStringLiteral("bannerButton")) && button->isVisible() &&
                button->accessibleName() == label)
                return button;
        return nullptr;
    }
    // Sets the drive list, then advances the fake clock by one poll period so the watcher polls
    // once and sees it.
    void plugIn(const QStringList& drives) {
        volumes->drives = drives;
        env->time.advance(DriveWatcher::pollPeriod);
    }
    // Counts the dialog only while it is visible, so QTRY_VERIFY(!updateDialog()) waits for it to
    // close even if the object lingers.
    QDialog* updateDialog() const {
        auto* dialog = app->findChild<QDialog*>(QStringLiteral("updateDialog"));
        return dialog && dialog->isVisible() ? dialog : nullptr;
    }
    // Expects an open dialog and a label with that object name in it.
    QString dialogText(const char* name) const {
        return updateDialog()->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    // Paints the update dialog, a window of its own, over the grab of the main window. It places
    // the dialog at its offset from the window: a window at (10,10) and a dialog at (400,300) draw
    // it at (390,290).
    void save(const QString& name) {
        const QDir out(QStringLiteral(COBALTINE_SCREENSHOT_DIR));
        QVERIFY(out.mkpath(QStringLiteral(".")));
        QImage image = app->grab().toImage();
        QPainter p(&image);
        if (QDialog* dialog = updateDialog())
            p.drawPixmap(dialog->geometry().topLeft() - app->geometry().topLeft(), dialog->grab());
        p.end();
        // Writes, for example, drive-banner-1280.png into the screenshot folder.
        QVERIFY(image.save(out.filePath(name + QStringLiteral(".png"))));
    }

private slots:
    // Every test starts from a fresh dev server, environment, fake drives and update feed.
    void init() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        env = std::make_unique<TestEnvironment>();
        volumes = std::make_shared<FakeVolumes>();
        feed = std::make_unique<ScriptedServer>();
        // By default the feed answers 204 with no body. As the manual check shows, that yields the
        // "newest version" message, so tests that script nothing get no offer.
        feed->script("GET", "/cobaltine/update", ScriptedAnswer::json(204, QByteArray()));
        opened.clear();
    }
    // The app goes first, while the feed and server it talks to still exist.
    void cleanup() {
        app.reset();
        feed.reset();
        server.reset();
        env.reset();
    }

    void aNewDriveIsOfferedAndImported() {
        QTemporaryDir stick;
        QVERIFY(QDir(stick.path()).mkpath(QStringLiteral("Photos/2024")));
        // Writes two files, each holding its own path as its bytes, one of them two folders down.
        for (const char* name : {"Photos/2024/a.jpg", "notes.txt"}) {
            QFile file(stick.filePath(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(name);
        }
        // E is present before the watcher starts. F will have a label, and G has the folder with
        // the files as its root.
        volumes->drives = {QStringLiteral("E")};
        volumes->labels.insert(QStringLiteral("F"), QStringLiteral("BACKUP 2"));
        volumes->roots.insert(QStringLiteral("G"), stick.path());
        openSignedIn();
        offers->start();

        // Present at start: no banner. A new drive: its label names it.
        plugIn({"E"});
        // E was already present at start, so it gets no banner.
        QVERIFY(!bannerShown());
        plugIn({"E", "F"});
        QTRY_VERIFY(bannerShown());
        // The label followed by the place in brackets, then the tail.
        QCOMPARE(app->banner().text(), QStringLiteral("BACKUP 2 (F:)") + tail);
        QVERIFY(app->findChild<QLabel*>(QStringLiteral("bannerIcon"))->isVisible());
        QTest::mouseClick(bannerButton(QStringLiteral("Not now")), Qt::LeftButton);
        QVERIFY(!bannerShown());
        // Answering "Not now" leaves no offer pending.
        QVERIFY(!app->state().drives().offered());

        // Without a label, the fallback name; importing queues every file and says so.
        plugIn({"E", "F", "G"});
        QTRY_VERIFY(bannerShown());
        QCOMPARE(app->banner().text(), QStringLiteral("Drive G (G:)") + tail);
        QTest::mouseClick(bannerButton(QStringLiteral("Import from this drive")), Qt::LeftButton);
        QVERIFY(!bannerShown());
        QVERIFY(!app->state().drives().offered());
        // The count of 2 covers both files, the nested one included.
        QTRY_COMPARE_WITH_TIMEOUT(
            snackText(),
            QStringLiteral("Copying 2 files from Drive G. Files already in your cloud are skipped."), 20000);
        // Into the folder dated by the run's clock.
        const QDate today = QDateTime::fromMSecsSinceEpoch(env->time.nowMs()).date();
        // The destination comes back as path parts, joined here with '/' to build the cloud paths
        // to look for.
        const QString dated = driveDestination(QStringLiteral("Drive G"), today).join(QLatin1Char('/'));
        QTRY_VERIFY_WITH_TIMEOUT(
            server->findPath("ann", (dated + QStringLiteral("/Photos/2024/a.jpg")).toStdString()), 20000);
        // The subfolder "Photos/2024" is kept under the dated folder.
        QVERIFY(server->findPath("ann", (dated + QStringLiteral("/notes.txt")).toStdString()));
    }

    void aDrivePulledOutBeforeTheAnswerCannotBeRead() {
        auto card = std::make_unique<QTemporaryDir>();
        const QString root = card->path();
        volumes->roots.insert(QStringLiteral("H"), root);
        openSignedIn();
        offers->start();
        plugIn({"H"});
        QTRY_VERIFY(bannerShown());
        // Deleting the temporary folder removes the drive's root before the offer is answered.
        card.reset();
        plugIn({});
        // The banner stays until answered; the import then fails and says why.
        QVERIFY(bannerShown());
        // The pending offer is cleared once the drive is gone, yet the banner stays shown.
        QVERIFY(!app->state().drives().offered());
        QTest::mouseClick(bannerButton(QStringLiteral("Import from this drive")), Qt::LeftButton);
        // The failure names the missing root with native separators.
        QTRY_COMPARE_WITH_TIMEOUT(snackText(),
                                  QStringLiteral("Could not read Drive H: %1 is not available.")
                                      .arg(QDir::toNativeSeparators(root)),
                                  20000);
        // A drive that cannot be read queues no upload jobs.
        QVERIFY(app->state().uploads().jobs().isEmpty());
    }

    void checkingForUpdatesByHand() {
        openSignedIn();
        // Four answers for four checks in turn: 204, 503, a full offer, then an offer with no
        // address and blank notes.
        feed->script("GET", "/cobaltine/update",
                     {ScriptedAnswer::json(204, QByteArray()), ScriptedAnswer::json(503, QByteArray()),
                      ScriptedAnswer::json(200, offer({{"version", "1.2.0"},
                                                       {"url", "https://get.cobaltine.app/setup.exe"},
                                                       {"notes", "Faster uploads."}})),
                      ScriptedAnswer::json(200, offer({{"version", "1.2.0"}, {"notes", "  "}}))});
        // A 204 gives the "newest version" message with the running version, 1.1.1.
        runSync(offers->_checkUpdatesNow());
        QCOMPARE(snackText(), QStringLiteral("Cobaltine 1.1.1 is the newest version."));
        // Lets the first message run its full time before the second check.
        env->time.advance(Navigator::snackBarTime);
        // A 503 gives the "try again later" message.
        runSync(offers->_checkUpdatesNow());
        QCOMPARE(snackText(), QStringLiteral("Could not check for updates. Please try again later."));

        // An offer: "Download" opens its address.
        offers->checkForUpdates();
        // checkForUpdates does not wait for the answer, so the test polls for the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(updateDialog(), 20000);
        QCOMPARE(updateDialog()->windowTitle(), QStringLiteral("Cobaltine 1.2.0 Is Available"));
        // The notes come first, then a blank line, then the running version.
        QCOMPARE(dialogText("updateText"), QStringLiteral("Faster uploads.\n\nYou have version 1.1.1."));
        QTest::mouseClick(updateDialog()->findChild<QPushButton*>(QStringLiteral("updateDownload")),
                          Qt::LeftButton);
        QTRY_COMPARE(opened, QList<QUrl>{QUrl(QStringLiteral("https://get.cobaltine.app/setup.exe"))});

        // Blank notes, no trusted address; "Later" only closes it.
        offers->checkForUpdates();
        QTRY_VERIFY_WITH_TIMEOUT(updateDialog(), 20000);
        // Notes that are only spaces are left out, leaving just the version line.
        QCOMPARE(dialogText("updateText"), QStringLiteral("You have version 1.1.1."));
        QTest::mouseClick(updateDialog()->findChild<QPushButton*>(QStringLiteral("updateLater")),
                          Qt::LeftButton);
        QTRY_VERIFY(!updateDialog());
        // Still one address, so "Later" opened nothing.
        QCOMPARE(opened.size(), 1);
        // The manual check neither reads nor writes the daily one's time.
        QVERIFY(!env->preferences->getString(updateCheckedKey));
    }

    void theDailyCheckOffersOnOpening() {
        // Starting the offers runs the daily check. That check finds this offer and stores its
        // time under updateCheckedKey.
        feed->script("GET", "/cobaltine/update", ScriptedAnswer::json(200, offer({{"version", "2"}})));
        openSignedIn();
        offers->start();
        QTRY_VERIFY_WITH_TIMEOUT(updateDialog(), 20000);
        QCOMPARE(updateDialog()->windowTitle(), QStringLiteral("Cobaltine 2 Is Available"));
        QVERIFY(env->preferences->getString(updateCheckedKey));
        // Dismissing the dialog closes it; the next line waits for it to go.
        updateDialog()->reject();
        QTRY_VERIFY(!updateDialog());
    }

    void screenshots_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("wide") << QSize(1280, 800);
        // A narrow width checks how the banner and dialog lay out in a small window.
        QTest::newRow("narrow") << QSize(480, 800);
    }
    void screenshots() {
        QFETCH(QSize, size);
        // Gives "-1280" or "-480", so the two rows save to different files.
        const QString suffix = QStringLiteral("-%1").arg(size.width());
        volumes->labels.insert(QStringLiteral("E"), QStringLiteral("BACKUP 2"));
        openSignedIn(size);
        offers->start();
        plugIn({"E"});
        QTRY_VERIFY(bannerShown());
        // Runs pending events so layout and painting settle before the grab.
        QTest::qWait(0);
        save(QStringLiteral("drive-banner") + suffix);

        UpdateInfo info{
            QStringLiteral("1.2.0"),
            QStringLiteral("Uploads resume faster after a lost connection, and photos from camera "
                           "cards keep their folders."),
            QStringLiteral("https://get.cobaltine.app/setup.exe")};
        // Starts the offer without waiting for it, because it stays busy until the dialog is
        // answered.
        auto offering = start(offers->_offerUpdate(info));
        QTRY_VERIFY(updateDialog());
        QTest::qWait(0);
        save(QStringLiteral("update-dialog") + suffix);
        updateDialog()->reject();
        // Rejecting the dialog lets the offer's task finish.
        QTRY_VERIFY(offering.done());
    }
};

QTEST_MAIN(BrowseOffersTest)
#include "test_browse_offers.moc"
