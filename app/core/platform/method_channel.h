// Named method channels to native code. The desktop build installs no handler, so a call fails
// with MissingPluginException; tests install fake handlers.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <functional>

namespace cobaltine {

class MethodChannel {
public:
    // Answers a call: a task that gives the result or throws (PlatformException for errors that
    // the native side reports).
    using Handler = std::function<QCoro::Task<QVariant>(const QString& method, const QVariant& arguments)>;

    explicit MethodChannel(QString name) : m_name(std::move(name)) {}
    const QString& name() const { return m_name; }

    QCoro::Task<QVariant> invokeMethod(QString method, QVariant arguments = {}) const;

    // Installs (or with an empty handler removes) the handler of the channel with this name.
    static void setHandler(const QString& name, Handler handler);

    // The program's side, for calls that the native side makes into the program.
    static void setIncomingHandler(const QString& name, Handler handler);
    // A call from the native side; MissingPluginException when the program handles none here.
    static QCoro::Task<QVariant> deliver(QString name, QString method, QVariant arguments = {});

private:
    QString m_name;
};

} // namespace cobaltine
