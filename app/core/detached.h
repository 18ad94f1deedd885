// Starting a task without waiting for it. A detached task never fails silently and never takes
// the process down: what escapes it goes to the reporter.
#pragma once

#include "errors.h"

#include <QCoroTask>
#include <functional>

namespace cobaltine {

using FailureReporter = std::function<void(const QString& message)>;

// Where failures of detached tasks go; the root window installs one that shows them on screen.
void setFailureReporter(FailureReporter reporter);
void reportFailure(const QString& message);

// Runs the task to its end without anyone waiting for it.
void runDetached(QCoro::Task<void> task);

} // namespace cobaltine
