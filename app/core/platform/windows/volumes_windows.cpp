#include "platform/volumes.h"

#include <QCoroProcess>
#include <QFileInfo>
#include <QProcess>

namespace cobaltine {

namespace {

class WindowsVolumes : public VolumeSource {
public:
    QStringList present() const override {
        // A, B and C are never offered; a letter that cannot be tested counts as absent.
        QStringList letters;
        for (const QChar letter : QStringLiteral("DEFGHIJKLMNOPQRSTUVWXYZ"))
            if (QFileInfo(QString(letter) + QStringLiteral(":\\")).isDir()) letters.append(QString(letter));
        return letters;
    }

    QCoro::Task<QString> label(QString id) override {
        // Arguments as a list: the letter never passes through a command line of our making.
        QProcess process;
        const QStringList arguments = {QStringLiteral("/c"), QStringLiteral("vol"), id + QLatin1Char(':')};
        const bool started = co_await qCoro(process).start(QStringLiteral("cmd"), arguments);
        if (!started) co_return QString();
        const bool finished = co_await qCoro(process).waitForFinished(std::chrono::milliseconds(10'000));
        if (!finished) {
            process.kill();
            co_return QString();
        }
        co_return parseVolLabel(QString::fromLocal8Bit(process.readAllStandardOutput()));
    }

    QString root(const QString& id) const override { return id + QStringLiteral(":\\"); }
    QString place(const QString& id) const override { return id + QLatin1Char(':'); }
    QString fallbackName(const QString& id) const override { return QStringLiteral("Drive ") + id; }
};

} // namespace

std::shared_ptr<VolumeSource> VolumeSource::platform() {
    return std::make_shared<WindowsVolumes>();
}

} // namespace cobaltine
