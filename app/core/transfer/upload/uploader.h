// Carries one upload job into the cloud: hash, duplicate skip, resumable chunked upload, check.
#pragma once

#include "api/api.h"
#include "transfer/upload/byte_source.h"
#include "transfer/upload/upload_job.h"

#include <QCoroTask>
#include <exception>
#include <functional>
#include <memory>

namespace cobaltine {

using ProgressCallback = std::function<void()>;
using PersistCallback = std::function<QCoro::Task<void>()>;

std::unique_ptr<ByteSource> sourceFor(const UploadJob& job);

// Network trouble that the queue waits out, as opposed to a final answer.
bool _isNetwork(const std::exception& error);

// Changes the job in place. Returns when it ended "done", "duplicate" or "failed"; throws
// QueueStop when no further job can succeed; rethrows network failures with the job back in
// "queued".
QCoro::Task<void> runJob(ApiPtr api, std::shared_ptr<UploadJob> job, ProgressCallback onProgress = {},
                         PersistCallback persist = {});

} // namespace cobaltine
