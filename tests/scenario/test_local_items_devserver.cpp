// Local items against the dev server: paths expanded into files under their folders, and enqueue
// recreating each folder once, dropping vanished files and adding the jobs in one step.
#include "connect.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "test_api.h"
#include "transfer/desktop/local_items.h"
#include "transfer/upload/upload_queue.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Counts how often the queue's file is reached, that is, saved (or loaded).
class CountingSupport : public SupportDirectory {
public:
    // path() counts each call, which this file uses to count saves of the queue's file.
    explicit CountingSupport(QString folder) : m_folder(std::move(folder)) {}
    QString path() const override {
        ++reached;
        return m_folder;
    }
    // Mutable, because path() is const and still counts.
    mutable int reached = 0;

private:
    QString m_folder;
};

void write(const QString& path, const QByteArray& bytes) {
    // Parent folders are made first; a failed check returns only from this helper.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QList<LocalItem> sorted(QList<LocalItem> items) {
    // Sorted by path, so a comparison does not depend on the order in which the files were listed.
    std::sort(items.begin(), items.end(),
              [](const LocalItem& a, const LocalItem& b) { return a.path < b.path; });
    return items;
}

} // namespace

class LocalItemsDevServerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    ApiPtr api;
    // The id of the "Dest" folder that init creates straight on the server under ann's root.
    QString destination;

    QString at(const QString& relative) const { return dir->filePath(relative); }
    // creations counts POSTs to a node's children and listings counts GETs of them, both as totals
    // over the server's life.
    int creations() const { return server->countRequests("POST", "/api/v1/nodes/[^/]+/children"); }
    int listings() const { return server->countRequests("GET", "/api/v1/nodes/[^/]+/children"); }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        destination = QString::fromStdString(server->addFolder(server->rootId("ann"), "Dest"));
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
    }
    void cleanup() {
        api.reset();
        server.reset();
    }

    void pathsExpandIntoFilesUnderTheirFolders() {
        write(at("Fotos für Oma/Straße 1.jpg"), "a");
        write(at("Fotos für Oma/2024 Sommer/b c.jpg"), "b");
        // The hidden file must be among the results.
        write(at("Fotos für Oma/.hidden"), "h");
        write(at("note.txt"), "n");
        write(at("elsewhere/secret.txt"), "s");
        // Links inside a folder are not followed, to files or to folders; a pipe is no file.
        QVERIFY(QFile::link(at("elsewhere/secret.txt"), at("Fotos für Oma/link.txt")));
        // Neither link inside the folder yields an item, so secret.txt is never reached through
        // the folder.
        QVERIFY(QFile::link(at("elsewhere"), at("Fotos für Oma/linked folder")));
        // A named pipe made with mode 0600; it is named on the command line but gives no item.
        QCOMPARE(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
        // A link named on the command line is followed.
        QVERIFY(QFile::link(at("note.txt"), at("note link.txt")));

        // Five paths go in and five items come out: three from the folder plus note.txt and the
        // followed link; missing and pipe are dropped.
        const QList<LocalItem> items = runSync(expandPathsInBackground(
            {at("Fotos für Oma/"), at("note.txt"), at("missing"), at("pipe"), at("note link.txt")}));
        QCOMPARE(items.size(), 5);
        // The folder's files first, in listing order, then the others in the order given.
        QCOMPARE(items.mid(3), (QList<LocalItem>{{at("note.txt"), QString(), false},
                                                 {at("note link.txt"), QString(), false}}));
        // The folder's files carry their folder relative to the given folder's parent, without the
        // trailing slash; command-line files carry an empty folder.
        QCOMPARE(sorted(items.mid(0, 3)),
                 sorted({{at("Fotos für Oma/Straße 1.jpg"), QStringLiteral("Fotos für Oma"), false},
                         {at("Fotos für Oma/2024 Sommer/b c.jpg"),
                          QStringLiteral("Fotos für Oma/2024 Sommer"), false},
                         {at("Fotos für Oma/.hidden"), QStringLiteral("Fotos für Oma"), false}}));
    }

    void enqueueRecreatesEachFolderOnce() {
        write(at("Photos/a.jpg"), "aaa");
        write(at("Photos/2024/b.jpg"), "bb");
        write(at("Photos/2024/c d.jpg"), "c");
        write(at("Photos/2024/x/Ünï.jpg"), "dddd");
        write(at("note.txt"), "note");
        write(at("gone.txt"), "gone");
        // Expanded without waiting: four files under Photos plus note.txt and gone.txt; gone.txt
        // is then deleted before enqueue.
        QList<LocalItem> items = expandPaths({at("Photos"), at("note.txt"), at("gone.txt")});
        QCOMPARE(items.size(), 6);
        // Deleted between the two steps: dropped and not counted.
        QVERIFY(QFile::remove(at("gone.txt")));

        QTemporaryDir support;
        UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        const int listedBefore = listings(), createdBefore = creations();
        // Five of the six items are queued, because the file deleted in between is dropped.
        const int count = runSync(enqueue(api, queue, items, destination, QStringLiteral("My files › Dest")));
        QCOMPARE(count, 5);
        // Photos, Photos/2024 and Photos/2024/x: one ensureFolder each (a listing, then a creation).
        QCOMPARE(creations() - createdBefore, 3);
        // Three listings and three creations, one each for Photos, Photos/2024 and Photos/2024/x;
        // note.txt goes straight into Dest.
        QCOMPARE(listings() - listedBefore, 3);

        QCOMPARE(queue.jobs().size(), 5);
        for (const auto& job : queue.jobs()) {
            QCOMPARE(job->parentLabel, QStringLiteral("My files › Dest"));
            // All four flags are false for ordinary local files.
            QVERIFY(!job->skipDuplicates && !job->deleteSourceAfter && !job->replace && !job->isUri);
            // Time and size come from the file as it is on disk when queued.
            QCOMPARE(job->modifiedAt, QFileInfo(job->source).lastModified().toMSecsSinceEpoch());
            QCOMPARE(job->size, QFileInfo(job->source).size());
        }
        // Started without waiting: the files arrive under the recreated folders, names intact.
        QTRY_VERIFY_WITH_TIMEOUT(queue.active() == 0 && !queue.running(), 30000);
        // Each file's size on the server is compared with the length of the bytes written.
        for (const auto& [path, bytes] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"Dest/Photos/a.jpg", "aaa"},
                 {"Dest/Photos/2024/b.jpg", "bb"},
                 {"Dest/Photos/2024/c d.jpg", "c"},
                 {"Dest/Photos/2024/x/Ünï.jpg", "dddd"},
                 {"Dest/note.txt", "note"}}) {
            const auto node = server->findPath("ann", path);
            QVERIFY2(node, path);
            QCOMPARE(node->size, int64_t(std::strlen(bytes)));
        }
        QVERIFY(!server->findPath("ann", "Dest/gone.txt"));

        // A second call has its own cache; the folders exist, so nothing more is created.
        const int createdAfter = creations();
        // The extra true argument gives the job skipDuplicates; its folder already exists, so no
        // creation is needed.
        QCOMPARE(runSync(enqueue(api, queue, {items[1]}, destination, QStringLiteral("Dest"), true)), 1);
        QCOMPARE(creations(), createdAfter);
        QVERIFY(queue.jobs().last()->skipDuplicates);
    }

    void sharedCopiesAreDeletedAfterAndSendNoTime() {
        write(at("shared.jpg"), "shared");
        QTemporaryDir support;
        UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        // The third field marks a shared copy: it is deleted after upload and sends no modified
        // time.
        QCOMPARE(runSync(enqueue(api, queue, {{at("shared.jpg"), QString(), true}}, destination, "Dest")), 1);
        QVERIFY(queue.jobs().first()->deleteSourceAfter);
        QVERIFY(!queue.jobs().first()->modifiedAt);
    }

    void theQueueFileIsWrittenOncePerCall() {
        write(at("first.bin"), "first");
        write(at("Set/one.txt"), "1");
        write(at("Set/two.txt"), "2");
        write(at("Set/sub/three.txt"), "3");
        QTemporaryDir supportDir;
        auto support = std::make_shared<CountingSupport>(supportDir.path());
        UploadQueue queue(QStringLiteral("upload_queue.json"), support, time);
        // A run held at its first job's upload session, so that it saves nothing meanwhile.
        devserver::FaultRule hold;
        // The first job's upload session is delayed by 60 s, so the queue is busy and saves
        // nothing on its own while the second call runs.
        hold.method = "POST";
        hold.path = "/api/v1/uploads";
        hold.delayMs = 60'000;
        server->addFault(hold);
        QCOMPARE(runSync(enqueue(api, queue, {{at("first.bin"), QString(), false}}, destination, "Dest")), 1);
        // Waits until the held request has reached the server before counting.
        QTRY_VERIFY(server->requestsInProgress() > 0);

        support->reached = 0;
        // Three files queued in one call reach the support path once, that is one save.
        QCOMPARE(runSync(enqueue(api, queue, expandPaths({at("Set")}), destination, "Dest")), 3);
        QCOMPARE(support->reached, 1);
        QCOMPARE(queue.jobs().size(), 4);
    }

    void aFolderThatCannotBeCreatedAddsNothing() {
        write(at("A/one.txt"), "1");
        write(at("B/two.txt"), "2");
        devserver::FaultRule refuse;
        refuse.method = "POST";
        // Every folder creation is refused with 507.
        refuse.path = "/api/v1/nodes/[^/]+/children";
        refuse.status = 507;
        refuse.times = -1;
        QTemporaryDir support;
        UploadQueue queue(QStringLiteral("upload_queue.json"), SupportDirectory::at(support.path()), time);
        // A exists already; B cannot be created.
        server->addFolder(destination.toStdString(), "A");
        // A already exists, so only B's creation is attempted and refused.
        server->addFault(refuse);
        QVERIFY_THROWS_EXCEPTION(
            ApiError, runSync(enqueue(api, queue, expandPaths({at("A"), at("B")}), destination, "D")));
        QVERIFY(queue.jobs().isEmpty());
        // The queue's file was never written.
        QVERIFY(!QFileInfo::exists(queue.filePath()));
    }
};

QTEST_GUILESS_MAIN(LocalItemsDevServerTest)
#include "test_local_items_devserver.moc"
