// Downloads against the dev server: whole files byte for byte, names claimed by simultaneous
// downloads, refusals, a transfer cut midway, progress at most five times a second, and target
// folders that vanished or cannot be written to.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "downloads.h"
#include "fake_time.h"
#include "run_sync.h"
#include "test_api.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Repeatable bytes for a given seed: i * 131 alone repeats its low byte every 256 positions, and
// the i >> 12 term makes bytes 4096 positions apart differ, so misplaced blocks show up as a
// content mismatch.
std::string pattern(qint64 size, int seed) {
    std::string bytes(size_t(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        bytes[size_t(i)] = char((i * 131 + seed) ^ (i >> 12));
    return bytes;
}

// Returns an empty array when the file cannot be opened, so a missing file never equals non-empty
// content.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// A clock that moves on by a step each time it is read: every block the download takes reads it.
class TickingTime : public FakeTimeSource {
public:
    qint64 step = 50;
    // Uses the comma operator: it advances the tick count first and then returns the base time
    // plus all ticks so far; with step 50 the first read is base + 50 and the second is base +
    // 100.
    qint64 nowMs() const override { return m_ticks += step, FakeTimeSource::nowMs() + m_ticks; }

private:
    // Mutable because nowMs is const but must still move the clock on each read.
    mutable qint64 m_ticks = 0;
};

} // namespace

// init gives each test a fresh temporary folder, a server, and an Api signed in as the seeded
// user; Downloads takes its target folder from the "download_folder" preference, which init points
// at that temporary folder.
class DownloadsDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<QTemporaryDir> folder;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    std::shared_ptr<MemoryPreferenceStore> preferences;
    ApiPtr api;
    std::string root;

    // Seeds the file under the user's root unless a parent is given, then reads it back through
    // the Api so that the Node carries the server's fields.
    Node addFile(const std::string& name, const std::string& bytes, const std::string& parent = {}) {
        const std::string id = server->addFile(parent.empty() ? root : parent, name, bytes);
        return runSync(api->node(QString::fromStdString(id)));
    }
    // Lists hidden files too, so a leftover temporary whose name starts with a dot would also be
    // counted.
    QStringList savedFiles() const { return QDir(folder->path()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void init() {
        folder = std::make_unique<QTemporaryDir>();
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        root = server->rootId("ann");
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        preferences = std::make_shared<MemoryPreferenceStore>();
        preferences->setString(QStringLiteral("download_folder"), folder->path());
    }
    void cleanup() {
        api.reset();
        server.reset();
    }

    void aFileArrivesByteForByte() {
        // Slightly more than 5 MiB, so the size is not a round number.
        const std::string bytes = pattern(5 * 1024 * 1024 + 17, 1);
        const Node node = addFile("Holiday: part 1.bin", bytes);
        Downloads downloads(preferences, time);
        const DownloadPtr d = runSync(downloads.start(api, node));
        QVERIFY(d);
        QVERIFY2(!d->error, qPrintable(d->error.value_or(QString())));
        QCOMPARE(d->name, QStringLiteral("Holiday: part 1.bin"));
        // The colon is replaced by an underscore in the saved file name, while d->name keeps the
        // cloud's name unchanged.
        QCOMPARE(*d->path, QDir::toNativeSeparators(folder->filePath(QStringLiteral("Holiday_ part 1.bin"))));
        QCOMPARE(contentOf(*d->path), QByteArray::fromStdString(bytes));
        QCOMPARE(d->received, qint64(bytes.size()));
        QCOMPARE(d->total, std::optional<qint64>(bytes.size()));
        QCOMPARE(savedFiles(), QStringList{QStringLiteral("Holiday_ part 1.bin")});
        QCOMPARE(downloads.list(), QList<DownloadPtr>{d});
        QCOMPARE(downloads.active(), 0);
    }

    void simultaneousDownloadsOfOneNameGetTheirOwnFiles() {
        // Slow bodies, so that both are running when the second claims its name.
        devserver::FaultRule slow;
        slow.path = "/api/v1/content/.*";
        slow.times = 2;
        slow.throttleBps = 1024 * 1024;
        server->addFault(slow);
        const std::string other = server->addFolder(root, "other");
        const std::string first = pattern(200 * 1024, 2), second = pattern(300 * 1024, 3);
        // The same name in two folders, so both downloads want the same target name.
        const Node a = addFile("a.txt", first), b = addFile("a.txt", second, other);
        Downloads downloads(preferences, time);
        DownloadPtr da, db;
        const auto both = [&]() -> QCoro::Task<void> {
            // Both tasks are created before either is awaited, so they run at the same time.
            auto ta = downloads.start(api, a);
            auto tb = downloads.start(api, b);
            da = co_await std::move(ta);
            db = co_await std::move(tb);
        };
        runSync(both());
        QVERIFY(da && db && da->path && db->path);
        QCOMPARE(QSet<QString>({QFileInfo(*da->path).fileName(), QFileInfo(*db->path).fileName()}),
                 QSet<QString>({QStringLiteral("a.txt"), QStringLiteral("a (2).txt")}));
        QCOMPARE(contentOf(*da->path), QByteArray::fromStdString(first));
        QCOMPARE(contentOf(*db->path), QByteArray::fromStdString(second));
        // Newest first.
        QCOMPARE(downloads.list(), (QList<DownloadPtr>{db, da}));
        QCOMPARE(savedFiles().size(), 2);
    }

    void aFileThatAppearsMeanwhileIsNeverReplaced() {
        devserver::FaultRule slow;
        slow.path = "/api/v1/content/.*";
        slow.throttleBps = 1024 * 1024;
        server->addFault(slow);
        const std::string bytes = pattern(300 * 1024, 7);
        const Node node = addFile("a.txt", bytes);
        Downloads downloads(preferences, time);
        DownloadPtr d;
        bool done = false;
        const auto run = [&]() -> QCoro::Task<void> {
            d = co_await downloads.start(api, node);
            done = true;
        };
        auto running = run();
        // Another program writes the name the download reserved, while the body is on its way.
        QTRY_VERIFY(!downloads.list().isEmpty() && downloads.list().first()->received > 0);
        QVERIFY(QFile::exists(folder->filePath(QStringLiteral("a.txt.part"))));
        QFile planted(folder->filePath(QStringLiteral("a.txt")));
        // NewOnly fails if the file already exists, so success shows that the download had not yet
        // created a.txt.
        QVERIFY(planted.open(QIODevice::WriteOnly | QIODevice::NewOnly) && planted.write("mine") == 4);
        planted.close();
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        QVERIFY(d && d->path);
        // The finished download moves to "a (2).txt" rather than replacing the planted file.
        QCOMPARE(*d->path, QDir::toNativeSeparators(folder->filePath(QStringLiteral("a (2).txt"))));
        QCOMPARE(contentOf(*d->path), QByteArray::fromStdString(bytes));
        QCOMPARE(contentOf(folder->filePath(QStringLiteral("a.txt"))), QByteArray("mine"));
        QCOMPARE(savedFiles(), (QStringList{QStringLiteral("a (2).txt"), QStringLiteral("a.txt")}));
    }

    void failuresWriteNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("forbidden") << "403"
                                   << "You may not download this file.";
        QTest::newRow("server error") << "500"
                                      << "The download failed (500).";
        QTest::newRow("cut midway") << "cut"
                                    << "The cloud's answer broke off";
    }
    void failuresWriteNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        const Node node = addFile("big.bin", pattern(2 * 1024 * 1024, 4));
        if (fault == QStringLiteral("403")) {
            server->setCapabilities(node.id().toStdString(), "preview");
        } else {
            devserver::FaultRule rule;
            rule.path = "/api/v1/content/.*";
            if (fault == QStringLiteral("cut"))
                rule.cutAfter = 256 * 1024;
            else
                rule.status = 500;
            server->addFault(rule);
        }
        Downloads downloads(preferences, time);
        const DownloadPtr d = runSync(downloads.start(api, node));
        QVERIFY(d && d->error && !d->path);
        // Errors are compared by prefix, since the cut message may carry more detail after it.
        QVERIFY2(d->error->startsWith(error), qPrintable(*d->error));
        // No file, not even a partial one, is left in the folder.
        QCOMPARE(savedFiles(), QStringList());
        QCOMPARE(downloads.active(), 0);
    }

    void progressIsToldAtMostFiveTimesASecond() {
        const Node node = addFile("p.bin", pattern(12 * 1024 * 1024, 5));
        // Time stands still: only the start and the end are told.
        {
            Downloads downloads(preferences, time);
            QSignalSpy changes(&downloads, &Downloads::changed);
            QVERIFY(runSync(downloads.start(api, node))->path);
            // With time standing still, changed fires exactly twice: once at the start and once at
            // the end.
            QCOMPARE(changes.size(), 2);
        }
        // Time moves 50 ms per block: progress is told when more than 200 ms passed since last.
        TickingTime ticking;
        Downloads downloads(preferences, ticking);
        QList<qint64> told;
        // Each note also reads the ticking clock, so recording moves time on by one step as well.
        connect(&downloads, &Downloads::changed, this, [&] { told << ticking.nowMs(); });
        ticking.step = 50;
        QVERIFY(runSync(downloads.start(api, node))->path);
        // The start, progress (12 blocks or more: two or more notes), the end.
        QVERIFY2(told.size() >= 4, qPrintable(QString::number(told.size())));
        // Checks only the gaps between progress notes: the first gap, from the start note, and the
        // final note are excluded, and every remaining gap must exceed 200 ms.
        for (qsizetype i = 2; i < told.size() - 1; ++i)
            QVERIFY(told[i] - told[i - 1] > 200);
    }

    void targetFolderProblemsFailCleanly_data() {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("error");
        QTest::newRow("vanished") << "vanished"
                                  << "is not there any more";
        QTest::newRow("read-only") << "read-only"
                                   << "cannot be written to";
    }
    void targetFolderProblemsFailCleanly() {
        QFETCH(QString, problem);
        QFETCH(QString, error);
        const Node node = addFile("x.bin", pattern(1000, 6));
        QString target = folder->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        // A file placed beforehand lets the read-only case show that the folder keeps it and gains
        // nothing else.
        QFile neighbour(target + QStringLiteral("/keep.txt"));
        QVERIFY(neighbour.open(QIODevice::WriteOnly) && neighbour.write("kept") == 4);
        neighbour.close();
        if (problem == QStringLiteral("vanished")) {
            QVERIFY(QDir(target).removeRecursively());
        } else if (::geteuid() == 0) {
            // Permissions do not hold root back; sysfs refuses new files to everyone.
            target = QStringLiteral("/sys/kernel");
        } else {
            // Owner may read and enter the folder but not create files in it.
            QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ExeOwner));
        }
        preferences->setString(QStringLiteral("download_folder"), target);
        Downloads downloads(preferences, time);
        const DownloadPtr d = runSync(downloads.start(api, node));
        QVERIFY(d && d->error && !d->path);
        QVERIFY2(d->error->contains(error), qPrintable(*d->error));
        // The error names the folder, written with native separators.
        QVERIFY(d->error->contains(QDir::toNativeSeparators(target)));
        if (problem == QStringLiteral("read-only") && ::geteuid() != 0) {
            QCOMPARE(QDir(target).entryList(QDir::Files), QStringList{QStringLiteral("keep.txt")});
            // Restores write permission so the temporary folder can be removed afterwards.
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void withoutAFolderTheUserIsAsked() {
        const Node node = addFile("n.txt", "note");
        preferences->remove(QStringLiteral("download_folder"));
        Downloads downloads(preferences, time);
        QStringList asked;
        std::optional<QString> answer;
        // The chooser records the folder it is asked to start in and returns the prepared answer,
        // where nullopt means the user declined.
        downloads.setFolderChooser([&](QString startIn) -> QCoro::Task<std::optional<QString>> {
            asked << startIn;
            // A copy: GCC moves from a captured variable named in co_return.
            std::optional<QString> reply = answer;
            co_return reply;
        });
        // Declined: nothing is listed.
        QSignalSpy changes(&downloads, &Downloads::changed);
        // Declining makes start return null, list nothing and emit no changed signal.
        QVERIFY(!runSync(downloads.start(api, node)));
        QVERIFY(downloads.list().isEmpty());
        QCOMPARE(changes.size(), 0);
        QCOMPARE(asked.size(), 1);

        answer = folder->path();
        const DownloadPtr d = runSync(downloads.start(api, node));
        QVERIFY(d && d->path);
        // The chosen folder is saved as the preference, so later downloads use it without asking.
        QCOMPARE(preferences->getString(QStringLiteral("download_folder")), answer);
        QCOMPARE(runSync(downloads.folder()), answer);
        // Saved from now on: not asked again.
        QVERIFY(runSync(downloads.start(api, node))->path);
        QCOMPARE(asked.size(), 2);
        // The second download of n.txt finds the name taken and is saved as "n (2).txt".
        QCOMPARE(savedFiles(), (QStringList{QStringLiteral("n (2).txt"), QStringLiteral("n.txt")}));

        downloads.clearFinished();
        QVERIFY(downloads.list().isEmpty());
    }
};

QTEST_GUILESS_MAIN(DownloadsDevServerTest)
#include "test_downloads_devserver.moc"
