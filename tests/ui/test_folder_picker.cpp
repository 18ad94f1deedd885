// The cloud folder picker against the dev server: walking down and up, creating folders on the way,
// the label of the pick, cancelling, and the server's refusals and failures.
#include "connect.h"
#include "detached.h"
#include "dev_server.h"
#include "devserver_client.h"
#include "fake_time.h"
#include "run_sync.h"
#include "screens/folder_picker.h"
#include "test_api.h"
#include "wake.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// Shows a pushed page in a window of its own and hands its result back when it is popped.
class WindowNavigator : public QObject, public Navigator {
    Q_OBJECT
public:
    QWidget window;
    QPointer<QWidget> page;
    QStringList snackBars;

    WindowNavigator() {
        window.resize(800, 600);
        new QVBoxLayout(&window);
        window.show();
    }
    // A test that ends with the picker still open ends its waiting caller too, at once.
    ~WindowNavigator() override {
        // The Wake lives in push's coroutine frame, so the QPointer is null once that push has
        // returned; otherwise cancelling makes push return an empty QVariant instead of waiting on
        // a picker that no test will close.
        if (m_closed) m_closed->cancel();
    }
    // Only one page is awaited at a time: each push points m_closed at its own Wake, and that is
    // the Wake that pop and the destructor reach.
    QCoro::Task<QVariant> push(QWidget* pushed) override {
        page = pushed;
        window.layout()->addWidget(pushed);
        pushed->show();
        Wake closed;
        m_closed = &closed;
        const bool popped = co_await closed;
        // A cancelled wait answers an empty QVariant, the same thing a cancelled picker answers.
        if (!popped) co_return QVariant();
        co_return m_result;
    }
    // The page is deleted later rather than at once because pop can be reached from the page's own
    // handlers; the result is stored before the wake so that the resumed push returns it.
    void pop(QVariant result = {}) override {
        if (page) page->deleteLater();
        m_result = result;
        if (m_closed) m_closed->wake();
    }
    // Only the text is kept, so tests can compare the messages shown; the action and duration are
    // ignored.
    void showSnackBar(const QString& text, std::optional<MessageAction>,
                      std::optional<milliseconds>) override {
        snackBars << text;
    }
    void showBanner(const QString&, QList<MessageAction>, std::optional<ui::Icon>) override {}
    void removeBanner() override {}

private:
    // Points into the frame of the push that is waiting, if there is one.
    QPointer<Wake> m_closed;
    QVariant m_result;
};

} // namespace

// Qt Test runs init before and cleanup after each private slot, so every test gets a fresh dev
// server, API session and window.
class FolderPickerTest : public QObject {
    Q_OBJECT

    FakeTimeSource time;
    std::unique_ptr<devserver::DevServer> server;
    std::unique_ptr<Connector> connector;
    std::unique_ptr<WindowNavigator> navigator;
    ApiPtr api;
    // Id of ann's root folder, the parent of the folders each test adds.
    std::string root;

    // What the last pickCloudFolder answered; empty when the picker was cancelled.
    std::optional<PickedFolder> result;
    bool done = false;

    // The picker, opened and showing its first listing.
    FolderPicker* open(const QString& title = QStringLiteral("Save to")) {
        done = false;
        result.reset();
        // The coroutine gets its values as parameters, not captures, because the lambda object is
        // a temporary and captures would dangle once it is gone. The code reads navigator->page
        // right after, so it relies on the picker having been pushed before the coroutine first
        // suspends.
        runDetached([](FolderPickerTest* self, QString title) -> QCoro::Task<void> {
            self->result = co_await pickCloudFolder(*self->navigator, self->api, title);
            self->done = true;
        }(this, title));
        auto* picker = qobject_cast<FolderPicker*>(navigator->page.data());
        // Waits up to 10 s for the first listing or an error; on timeout the caller gets nullptr
        // and its QVERIFY(picker) fails.
        if (picker &&
            !QTest::qWaitFor([&] { return picker->folders().has_value() || picker->error(); }, 10000))
            return nullptr;
        return picker;
    }
    // Names of the listed folders, or an empty list while no listing has arrived.
    static QStringList shown(FolderPicker* picker) {
        QStringList names;
        for (const Node& node : picker->folders().value_or(QList<Node>()))
            names << node.name();
        return names;
    }
    // Types a name into the "New folder" dialog and presses Enter (or Escape without a name).
    static void answerNewFolder(FolderPicker* picker, const std::optional<QString>& name) {
        QDialog* dialog = nullptr;
        // Retried until the dialog exists and is visible. A failing QVERIFY in this helper returns
        // only from the helper, not from the test.
        QTRY_VERIFY((dialog = picker->findChild<QDialog*>(QStringLiteral("newFolderDialog"))) &&
                    dialog->isVisible());
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("folderNameField"));
        // Checks that the dialog focuses the name field when it opens, which is what lets a user
        // type at once.
        QVERIFY(field->hasFocus() || dialog->focusWidget() == field);
        if (!name) {
            QTest::keyClick(field, Qt::Key_Escape);
            return;
        }
        QTest::keyClicks(field, *name);
        QTest::keyClick(field, Qt::Key_Return);
    }
    // Each folder creation is a POST to a node's children, so this count shows whether the picker
    // asked the server to create anything.
    int creations() const { return server->countRequests("POST", "/api/v1/nodes/[^/]+/children"); }

private slots:
    void init() {
        server = std::make_unique<devserver::DevServer>();
        server->start(testOptions());
        root = server->rootId("ann");
        // The connector runs on the fake time source.
        connector =
            std::make_unique<Connector>(QStringLiteral("http://127.0.0.1:9"), milliseconds(1500), time);
        api = apiAt(QString::fromStdString(server->url()), *connector);
        // Signs in synchronously, so every test starts with an authenticated API.
        runSync(api->login(QStringLiteral("ann"), QStringLiteral("secret")));
        navigator = std::make_unique<WindowNavigator>();
    }
    void cleanup() {
        // The navigator goes first so that its destructor cancels a picker that is still waiting,
        // before the API and the server it talks to are gone.
        navigator.reset();
        api.reset();
        server.reset();
    }

    void walkDownCreateAndPick() {
        const std::string a = server->addFolder(root, "A");
        server->addFolder(root, "Archive");
        // A file in the root, which must not appear among the folders.
        server->addFile(root, "notes.txt", "n");
        server->addFolder(a, "Old");
        FolderPicker* picker = open();
        QVERIFY(picker);
        QCOMPARE(picker->findChild<QLabel*>(QStringLiteral("title"))->text(), QStringLiteral("Save to"));
        // Folders only, in the listing's order.
        QCOMPARE(shown(picker), (QStringList{"A", "Archive"}));
        QCOMPARE(picker->label(), QStringLiteral("My files"));

        // Enter opens the current row; Backspace goes up; Enter again goes down.
        auto* list = picker->findChild<QListView*>(QStringLiteral("folderList"));
        // Key clicks are only handled once the window is active and the list has focus.
        navigator->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&navigator->window));
        list->setFocus();
        // Return opens the current row, the first one here, "A", whose only child is "Old".
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(shown(picker), QStringList{"Old"});
        QCOMPARE(picker->label(), QStringLiteral("My files › A"));
        QTest::keyClick(list, Qt::Key_Backspace);
        QTRY_COMPARE(shown(picker), (QStringList{"A", "Archive"}));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(shown(picker), QStringList{"Old"});

        QTest::mouseClick(picker->findChild<QToolButton*>(QStringLiteral("newFolderButton")), Qt::LeftButton);
        // The name is given with spaces around it; the label below shows it trimmed to "B".
        answerNewFolder(picker, QStringLiteral("  B  "));
        QTRY_COMPARE(picker->label(), QStringLiteral("My files › A › B"));
        // The picker moves into the folder it created, which is empty, so the empty hint shows.
        QTRY_VERIFY(picker->folders() && picker->folders()->isEmpty());
        QVERIFY(picker->findChild<QLabel*>(QStringLiteral("emptyHint"))->isVisible());
        const auto created = server->findPath("ann", "A/B");
        QVERIFY(created);

        QTest::mouseClick(picker->findChild<QAbstractButton*>(QStringLiteral("useFolderButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(done);
        QVERIFY(result);
        QCOMPARE(result->id, QString::fromStdString(created->id));
        QCOMPARE(result->label, QStringLiteral("My files \u203A A \u203A B"));
    }

    void anExistingNameInAnyCaseIsReusedAndBlanksCreateNothing() {
        const std::string photos = server->addFolder(root, "Photos");
        FolderPicker* picker = open();
        // Counted after open, so only creations made through the dialog can change it.
        const int before = creations();
        QTest::mouseClick(picker->findChild<QToolButton*>(QStringLiteral("newFolderButton")), Qt::LeftButton);
        // A name made only of spaces closes the dialog and creates nothing; the label stays at the
        // root.
        answerNewFolder(picker, QStringLiteral("   "));
        QTRY_VERIFY(!picker->findChild<QDialog*>(QStringLiteral("newFolderDialog")));
        QCOMPARE(picker->label(), QStringLiteral("My files"));

        QTest::mouseClick(picker->findChild<QToolButton*>(QStringLiteral("newFolderButton")), Qt::LeftButton);
        // "pHOTOS" matches "Photos" regardless of case, so the picker enters the existing folder:
        // its id is the one already there, no POST is made and the root still has one child.
        answerNewFolder(picker, QStringLiteral("pHOTOS"));
        QTRY_COMPARE(picker->label(), QStringLiteral("My files › Photos"));
        QCOMPARE(picker->path().last().id(), QString::fromStdString(photos));
        QCOMPARE(creations(), before);
        QCOMPARE(server->children(root).size(), size_t(1));
    }

    // Two rows: Escape on the list, and the back button pressed while at the root.
    void cancellingAnswersNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("escape") << true;
        QTest::newRow("back at the root") << false;
    }
    void cancellingAnswersNothing() {
        QFETCH(bool, escape);
        server->addFolder(root, "A");
        FolderPicker* picker = open();
        // Either way the picker finishes with no result.
        if (escape)
            QTest::keyClick(picker->findChild<QListView*>(QStringLiteral("folderList")), Qt::Key_Escape);
        else
            QTest::mouseClick(picker->findChild<QToolButton*>(QStringLiteral("backButton")), Qt::LeftButton);
        QTRY_VERIFY(done);
        QVERIFY(!result);
    }

    void anEmptyRootIsPickedAsMyFiles() {
        FolderPicker* picker = open(QStringLiteral("Import into"));
        QVERIFY(picker->findChild<QLabel*>(QStringLiteral("emptyHint"))->isVisible());
        QCOMPARE(picker->findChild<QLabel*>(QStringLiteral("emptyHint"))->text(),
                 QStringLiteral("No folders here. Use the button at the top to create one."));
        // Chooses directly, without a button. With no subfolders the pick is the root itself,
        // labelled "My files".
        picker->_choose();
        QTRY_VERIFY(done);
        QCOMPARE(result->id, QString::fromStdString(root));
        QCOMPARE(result->label, QStringLiteral("My files"));
    }

    void refusalsAndFailuresAreShown() {
        server->addFolder(root, "A");
        // Every folder creation is refused with 403; the picker shows the server's text in a snack
        // bar and stays where it was.
        devserver::FaultRule refuse;
        refuse.method = "POST";
        refuse.path = "/api/v1/nodes/[^/]+/children";
        refuse.status = 403;
        server->addFault(refuse);
        FolderPicker* picker = open();
        QTest::mouseClick(picker->findChild<QToolButton*>(QStringLiteral("newFolderButton")), Qt::LeftButton);
        answerNewFolder(picker, QStringLiteral("New"));
        QTRY_COMPARE(navigator->snackBars, QStringList{"Fault injected by the dev server."});
        QCOMPARE(picker->label(), QStringLiteral("My files"));

        // A listing that fails shows its text; the folder in the path can still be chosen.
        devserver::FaultRule broken;
        // Listings fail from now on, after the root's listing has already been shown, so entering
        // "A" fails.
        broken.method = "GET";
        broken.path = "/api/v1/nodes/[^/]+/children";
        broken.status = 500;
        server->addFault(broken);
        auto* list = picker->findChild<QListView*>(QStringLiteral("folderList"));
        navigator->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&navigator->window));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_VERIFY(picker->error());
        QCOMPARE(picker->findChild<QLabel*>(QStringLiteral("errorText"))->text(), *picker->error());
        // The folder in the path stays choosable although its contents failed to load.
        QVERIFY(picker->findChild<QAbstractButton*>(QStringLiteral("useFolderButton"))->isEnabled());
        // The error stays after a later listing succeeds; the keys still work without the list.
        QVERIFY(picker->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backspace);
        QTRY_VERIFY(picker->folders());
        // Set by the failed listing and still set after the next listing arrives.
        QVERIFY(picker->error());
    }
};

// Creates the QApplication the widgets need and runs the private slots as tests.
QTEST_MAIN(FolderPickerTest)
#include "test_folder_picker.moc"
