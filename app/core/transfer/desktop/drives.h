// Plugged-in drives: the watcher that notices a new one, which of its entries to copy, and the
// import that queues them for upload into a dated folder without ever changing the drive.
#pragma once

#include "api/api.h"
#include "platform/volumes.h"
#include "time_source.h"

#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <memory>
#include <optional>

namespace cobaltine {

class AppState;
class UploadQueue;

class DriveWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr milliseconds pollPeriod{5000};

    DriveWatcher(std::shared_ptr<VolumeSource> source, TimeSource& time, QObject* parent = nullptr);

    // Remembers the drives present now (they are never offered) and polls from then on. A second
    // call changes nothing.
    void start();
    // One poll: a drive that appeared since the last one is offered (the alphabetically first
    // when several did).
    void check();
    // Clears the offer.
    void dismiss();

    // The drive awaiting the user's answer.
    const std::optional<QString>& offered() const { return m_offered; }
    bool started() const { return m_started; }
    VolumeSource& source() { return *m_source; }

signals:
    void changed();

private:
    void schedule();

    std::shared_ptr<VolumeSource> m_source;
    TimeSource& m_time;
    QSet<QString> m_known;
    std::optional<QString> m_offered;
    bool m_started = false;
};

// Which entries of a drive's top level to copy: DCIM (and PRIVATE) of a camera card, otherwise
// all but the system's own entries. Names compare in any case. Throws FileError when the drive
// cannot be listed.
QStringList driveImportRoots(const QString& root);

// The destination below My files: Backups, the host name, Drives, name + " " + the date.
QStringList driveDestination(const QString& name, const QDate& date);

// Queues every file of the chosen entries for upload into the dated destination, skipping
// content the cloud already holds; answers how many files were queued. The drive is only read.
QCoro::Task<int> importDrive(ApiPtr api, UploadQueue& queue, QString root, QString name, QDate date);
// With the application's client and main upload queue, dated today.
QCoro::Task<int> importDrive(AppState& state, QString root, QString name);

} // namespace cobaltine
