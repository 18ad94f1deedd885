// A Qt plug-in that a test loads into the real Cobaltine executable (QT_QPA_GENERIC_PLUGINS):
// once the root window shows the send screen with the launch items, or when its time is up,
// it writes what the window and the state hold to COBALTINE_PROBE_REPORT as JSON and closes the
// window, which ends the program the ordinary way.
#include "main.h"
#include "screens/send_screen.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

namespace {

class Probe : public QObject {
public:
    Probe() {
        connect(&m_timer, &QTimer::timeout, this, &Probe::look);
        m_timer.start(100);
    }

private:
    void look() {
        cobaltine::CloudApp* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* app = qobject_cast<cobaltine::CloudApp*>(widget)) window = app;
        if (!window) return;
        const auto* send = window->findChild<cobaltine::SendScreen*>();
        const bool ready = window->isVisible() && window->rootKind() == cobaltine::RootKind::Browse && send &&
                           send->isVisible();
        if (!ready && !m_deadline.hasExpired()) return;
        m_timer.stop();
        report(*window, ready);
        window->close();
    }

    static void report(cobaltine::CloudApp& window, bool ready) {
        // The launch items as the send screen shows them.
        QJsonArray pending;
        if (const auto* send = window.findChild<cobaltine::SendScreen*>())
            for (const cobaltine::LocalItem& item : send->items())
                pending.append(item.path);
        const QJsonObject json{{"ready", ready},
                               {"title", window.windowTitle()},
                               {"x", window.x()},
                               {"y", window.y()},
                               {"width", window.width()},
                               {"height", window.height()},
                               {"minWidth", window.minimumWidth()},
                               {"minHeight", window.minimumHeight()},
                               {"root", int(window.rootKind())},
                               {"pending", pending}};
        QSaveFile file(qEnvironmentVariable("COBALTINE_PROBE_REPORT"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QJsonDocument(json).toJson());
            file.commit();
        }
    }

    QTimer m_timer;
    QDeadlineTimer m_deadline{45000};
};

class ProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "probe.json")
public:
    QObject* create(const QString&, const QString&) override { return new Probe; }
};

} // namespace

#include "probe_plugin.moc"
