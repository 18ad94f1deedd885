// What a screen reader meets on each screen, walked through QAccessible as it walks it: nothing
// that takes the focus or can be pressed is without a name, decorative icons are no controls, and
// the about box is part of the tree.
#include "ag_about.h"
#include "file_tree_cloud.h"
#include "screens/browse.h"
#include "screens/sign_in.h"
#include "screens/viewer.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace cobaltine;
using namespace cobaltine::test;

namespace {

// True for the button-like and link roles. Any other role counts when it offers the press action.
bool pressable(QAccessibleInterface* element) {
    switch (element->role()) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
        return true;
    default:
        break;
    }
    QAccessibleActionInterface* actions = element->actionInterface();
    return actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
}

// The elements on show under `element` that take the focus or can be pressed but have no name.
void collectUnnamed(QAccessibleInterface* element, QStringList& found) {
    // An invisible element is skipped along with its whole subtree. Its children are not walked
    // even if they report themselves visible.
    if (!element || !element->isValid() || element->state().invisible) return;
    // Each entry gives the class name, object name and numeric role. "?" stands for the class when
    // the element has no QObject.
    if ((element->state().focusable || pressable(element)) &&
        element->text(QAccessible::Name).trimmed().isEmpty()) {
        QObject* object = element->object();
        found << QStringLiteral("%1 %2 (role %3)")
                     .arg(object ? QString::fromLatin1(object->metaObject()->className())
                                 : QStringLiteral("?"),
                          object ? object->objectName() : QString())
                     .arg(int(element->role()));
    }
    // Walks depth first over every child, whatever the parent's role.
    for (int i = 0; i < element->childCount(); ++i)
        collectUnnamed(element->child(i), found);
}

// Compact JSON for the scripted server's answer bodies.
QByteArray json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Starts at root's accessible interface. If Qt gives none, the walk returns at once and the list
// stays empty.
QStringList unnamed(QObject* root) {
    QStringList found;
    collectUnnamed(QAccessible::queryAccessibleInterface(root), found);
    return found;
}

// As a macro, QVERIFY2 ends the calling test slot itself on failure. The message joins every
// unnamed element with "; ", and do/while makes the macro a single statement.
#define VERIFY_ALL_NAMED(root)                                                                               \
    do {                                                                                                     \
        const QStringList missing = unnamed(root);                                                           \
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral("; "))));                         \
    } while (false)

} // namespace

// init and cleanup give each test slot a fresh TestEnvironment, so no profile or token carries
// over between slots.
class AccessibilityTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;

    // Stores a profile with only a key, an address and a product name, and no token. The
    // application then opens on the sign-in screen.
    void saveProfile(const QString& address) {
        CloudProfile profile;
        profile.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile.addresses = {address};
        profile.productName = QStringLiteral("Cobaltine Server");
        env->preferences->setString(QStringLiteral("cloud_profile"),
                                    QString::fromUtf8(profile.toJson().toJson()));
    }

private slots:
    void init() { env = std::make_unique<TestEnvironment>(); }
    void cleanup() { env.reset(); }

    // With no profile stored, the application opens on the connect screen.
    void connectScreen() {
        CloudApp app({}, env->app());
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        VERIFY_ALL_NAMED(&app);
        // The key field's icon is drawn, not a button of its own.
        QVERIFY(app.findChild<QLineEdit*>(QStringLiteral("cloudKeyField"))
                    ->findChildren<QToolButton*>()
                    .isEmpty());
        // A message under the button.
        auto* field = app.findChild<QLineEdit*>(QStringLiteral("cloudKeyField"));
        // A text that is not a valid key. Return submits it and brings up the error line, whose
        // new widgets are checked again.
        field->setText(QStringLiteral("not a key"));
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(app.findChild<QLabel*>(QStringLiteral("errorLine"))->isVisible());
        VERIFY_ALL_NAMED(&app);
    }

    // Checks both sign-in ways: the password form with its code step, and the device-code flow.
    void signInScreenBothWays() {
        ScriptedServer cloud;
        // The login answers mfa_required, so submitting the password form brings up the code
        // field.
        cloud.script("POST", "/api/v1/auth/login",
                     ScriptedAnswer::json(200, json({{"status", "mfa_required"}, {"mfa_token", "m1"}})));
        cloud.script("POST", "/api/v1/auth/device/start",
                     ScriptedAnswer::json(200, json({{"device_code", "d1"},
                                                     {"user_code", "WDJB-MJHT"},
                                                     {"verification_url", "https://cloud.example.net/device"},
                                                     {"interval", 5},
                                                     {"expires_in", 900}})));
        saveProfile(cloud.base());
        CloudApp app({}, env->app());
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
        VERIFY_ALL_NAMED(&app);

        auto* screen = app.findChild<SignInScreen*>();
        app.findChild<QLineEdit*>(QStringLiteral("loginField"))->setText(QStringLiteral("carol"));
        app.findChild<QLineEdit*>(QStringLiteral("passwordField"))->setText(QStringLiteral("pw"));
        // runSync waits for the submit coroutine to finish, and with it the scripted login answer.
        runSync(screen->_submit());
        QTRY_VERIFY(app.findChild<QLineEdit*>(QStringLiteral("codeField"))->isVisible());
        VERIFY_ALL_NAMED(&app);

        // Switching to the code way starts the device flow. Its scripted answer supplies the user
        // code shown in the label.
        screen->setUseCode(true);
        QTRY_VERIFY(app.findChild<QLabel*>(QStringLiteral("userCode")) &&
                    app.findChild<QLabel*>(QStringLiteral("userCode"))->isVisible());
        VERIFY_ALL_NAMED(&app);
    }

    void browseScreenInEveryState() {
        FileTreeCloud cloud;
        cloud.folders[QStringLiteral("root")] = {folderRecord("a", "Albums"),
                                                 fileRecord("t", "notes.txt", "text/plain")};
        cloud.folders[QStringLiteral("a")] = {folderRecord("b", "Summer"),
                                              fileRecord("p", "sea.jpg", "image/jpeg")};
        cloud.folders[QStringLiteral("b")] = {fileRecord("q", "sun.jpg", "image/jpeg")};
        cloud.shared = {fileRecord("s", "shared.txt", "text/plain")};
        SignedInApp signedIn(cloud);
        CloudApp& app = *signedIn.app;
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        auto* screen = qobject_cast<BrowseScreen*>(app.rootPage());
        QTRY_VERIFY(screen->listing());
        VERIFY_ALL_NAMED(&app);

        // Two folders down: the breadcrumbs show.
        screen->_open(screen->listing()->at(0));
        QTRY_VERIFY(screen->listing() && screen->folderStack().size() == 2);
        screen->_open(screen->listing()->at(0));
        QTRY_VERIFY(screen->listing() && screen->folderStack().size() == 3);
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("breadcrumbs"))->isVisible());
        VERIFY_ALL_NAMED(&app);

        // The view switch changes the layout of the listing. The shared tab (tab 1) then lists the
        // one shared file.
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("viewSwitch")), Qt::LeftButton);
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("sharedTab")), Qt::LeftButton);
        QTRY_VERIFY(screen->listing() && screen->tab() == 1);
        VERIFY_ALL_NAMED(&app);

        // Set only after the earlier listings loaded, so the next "My files" listing answers 500
        // and the screen shows its error state.
        cloud.failListings = 500;
        QTest::mouseClick(screen->findChild<QToolButton*>(QStringLiteral("myFilesTab")), Qt::LeftButton);
        QTRY_VERIFY(screen->errorText());
        VERIFY_ALL_NAMED(&app);

        // The narrow layout, with the destinations in the bottom bar.
        app.resize(480, 800);
        QTRY_VERIFY(screen->findChild<QWidget*>(QStringLiteral("navigationBar"))->isVisible());
        VERIFY_ALL_NAMED(&app);
    }

    void viewerOnATextPage() {
        FileTreeCloud cloud;
        cloud.folders[QStringLiteral("root")] = {fileRecord("t1", "a.txt", "text/plain"),
                                                 fileRecord("t2", "b.json", "application/json")};
        // Only the first file gets content, because only it is opened.
        cloud.content.insert(QStringLiteral("t1"), "first");
        SignedInApp signedIn(cloud);
        CloudApp& app = *signedIn.app;
        QTRY_COMPARE(app.rootKind(), RootKind::Browse);
        auto* screen = qobject_cast<BrowseScreen*>(app.rootPage());
        QTRY_VERIFY(screen->listing());
        screen->_open(screen->listing()->at(0));
        ViewerScreen* viewer = nullptr;
        QTRY_VERIFY((viewer = app.findChild<ViewerScreen*>()) && viewer->isVisible());
        // Page 0's text view exists only once the content has arrived.
        QTRY_VERIFY(viewer->pageAt(0)->findChild<QWidget*>(QStringLiteral("textView")));
        VERIFY_ALL_NAMED(&app);
    }

    void aboutBoxIsInTheTreeAndNamed() {
        CloudApp app({}, env->app());
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        // The returned value becomes ready when the dialog closes, which the Escape key below
        // causes.
        auto about = showAgAbout(&app);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = app.findChild<QDialog*>(QStringLiteral("aboutDialog"))) && dialog->isVisible());

        // Screen readers find it among the application's windows.
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        // Looks only among the application's direct accessible children, which are the top-level
        // windows.
        bool listed = false;
        for (int i = 0; i < application->childCount(); ++i)
            listed = listed || application->child(i)->object() == dialog;
        QVERIFY(listed);
        QCOMPARE(QAccessible::queryAccessibleInterface(dialog)->text(QAccessible::Name),
                 QStringLiteral("About Cobaltine"));
        VERIFY_ALL_NAMED(dialog);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(about.isReady());
    }
};

QTEST_MAIN(AccessibilityTest)
#include "test_accessibility.moc"
