// The root window: its frame, the root page that follows the application state, the about box
// over it, and the text scale of a TV.
#include "ag_about.h"
#include "main.h"
#include "platform/device_info.h"
#include "platform/method_channel.h"
#include "run_sync.h"
#include "test_cloud.h"
#include "test_env.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTest>

using namespace cobaltine;
using namespace cobaltine::test;

class CloudAppTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestEnvironment> env;

private slots:
    void init() {
        env = std::make_unique<TestEnvironment>();
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName), {});
    }

    void windowFrame() {
        CloudApp app({}, env->app());
        QCOMPARE(app.windowTitle(), QStringLiteral("Cobaltine"));
        QCOMPARE(app.geometry(), QRect(10, 10, 1280, 800));
        QCOMPARE(app.minimumSize(), QSize(420, 480));
    }

    void theRootPageIsKeptUntilTheChoiceChanges() {
        CloudApp app({}, env->app());
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        QPointer<QWidget> connectPage = app.rootPage();
        emit app.state().changed();
        QCOMPARE(app.rootPage(), connectPage.data());

        auto profile = std::make_shared<CloudProfile>();
        profile->cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        profile->addresses = {refusingAddress()};
        runSync(env->secure->write(QStringLiteral("token:K7QM-2XPA-9DTR"), QStringLiteral("old")));
        runSync(app.state().connected(profile));
        QCOMPARE(app.rootKind(), RootKind::Browse);
        QTRY_VERIFY(!connectPage);
    }

    // Still open when its window goes, the box ends its run at once: nothing waits on it for good.
    void anOpenAboutBoxEndsWithItsWindow() {
        auto app = std::make_unique<CloudApp>(QStringList{}, env->app());
        app->show();
        QTRY_COMPARE(app->rootKind(), RootKind::Connect);
        auto about = showAgAbout(app.get());
        QTRY_VERIFY(app->findChild<QDialog*>(QStringLiteral("aboutDialog")));
        app.reset();
        QVERIFY(about.isReady());
    }

    void theAboutBoxIsShapedAndClosesOnAClickOutside() {
        CloudApp app({}, env->app());
        app.show();
        QTRY_COMPARE(app.rootKind(), RootKind::Connect);
        auto about = showAgAbout(&app);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = app.findChild<QDialog*>(QStringLiteral("aboutDialog"))) && dialog->isVisible());
        // Cut to its rounded frame, so no square corners show where windows cannot be translucent.
        const QRegion shape = dialog->mask();
        QVERIFY(shape.contains(dialog->rect().center()));
        QVERIFY(!shape.contains(QPoint(0, 0)) &&
                !shape.contains(QPoint(dialog->width() - 1, dialog->height() - 1)));
        QVERIFY(shape.contains(QPoint(dialog->width() / 2, 0)));

        // A click inside leaves it open, one outside closes it. The clicks come as the window
        // system's do, so the dialog's modality applies to them.
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, QPoint(dialog->width() / 2, 12));
        QVERIFY(dialog->isVisible() && !about.isReady());
        const QPoint outside = app.mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))) - QPoint(10, 10);
        QVERIFY(app.rect().contains(outside));
        QTest::mouseClick(app.windowHandle(), Qt::LeftButton, {}, outside);
        QTRY_VERIFY(about.isReady());
    }

    void tvScalesText() {
        CloudProfile p;
        p.cloudKey = QStringLiteral("K7QM-2XPA-9DTR");
        p.addresses = {refusingAddress()};
        env->preferences->setString(QStringLiteral("cloud_profile"), QString::fromUtf8(p.toJson().toJson()));
        MethodChannel::setHandler(QString::fromLatin1(DeviceInfo::channelName),
                                  [](const QString& method, const QVariant&) -> QCoro::Task<QVariant> {
                                      if (method != QStringLiteral("isTv"))
                                          throw MissingPluginException(method);
                                      co_return QVariant(true);
                                  });
        const qreal base = QApplication::font().pointSizeF();
        {
            CloudApp app({}, env->app());
            QTRY_COMPARE(app.rootKind(), RootKind::SignIn);
            QCOMPARE(QApplication::font().pointSizeF(), base * 1.25);
        }
        QApplication::setFont(QFont(QApplication::font().family(), -1));
        QFont reset = QApplication::font();
        reset.setPointSizeF(base);
        QApplication::setFont(reset);
    }
};

QTEST_MAIN(CloudAppTest)
#include "test_cloud_app.moc"
