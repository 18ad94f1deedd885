// The backup that runs without the user: a fresh program instance rebuilds the signed-in session
// from what the program stored and runs the backup engine. The desktop has no task scheduler:
// the handler is a plain function, started in process or by a second program instance.
#pragma once

#include "api/api.h"
#include "connect.h"
#include "platform/preferences.h"
#include "platform/secure_store.h"
#include "platform/support_dir.h"
#include "time_source.h"

#include <QCoroTask>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace cobaltine {

// What the background instance shares with the foreground one.
struct BackgroundEnvironment {
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<SecureStore> secure;
    std::shared_ptr<SupportDirectory> support;
    TimeSource* time = nullptr;
    QString directoryBase;

    static BackgroundEnvironment platform();
};

class BackgroundBackup {
public:
    static constexpr milliseconds plainGrace{1500};
    static constexpr auto clientProfile = "phone";

    explicit BackgroundBackup(BackgroundEnvironment environment = BackgroundEnvironment::platform());
    ~BackgroundBackup();

    // The signed-in client rebuilt from the stored profile and token, its address picked afresh;
    // null without a profile or a token, or when no address of the cloud answers.
    QCoro::Task<ApiPtr> _session();

    // One background run to its end; the text it ended with (the run's, or why it did not run).
    // A token the cloud no longer accepts ends it with the sign-in text before anything is
    // touched. Other errors of the run reach the caller.
    QCoro::Task<QString> run();

private:
    BackgroundEnvironment m_environment;
    std::unique_ptr<Connector> m_connector;
};

// The texts a background run ends with when it cannot run.
QString backgroundSignInText();
QString backgroundUnreachableText();

// What a platform scheduler calls for each task it runs (name and input are not looked at);
// true when the task is done. An error of the run is the task's failure.
using BackgroundTaskHandler = std::function<QCoro::Task<bool>(QString name, QVariantMap input)>;
BackgroundTaskHandler backupDispatcher();

// The scheduling step after every save of the backup settings. The desktop registers nothing.
void scheduleBackgroundBackup(bool enabled);

} // namespace cobaltine
