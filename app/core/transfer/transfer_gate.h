// Pause and the upload limit for every transfer of a run (the main queue, watched folders,
// imports). Both are the user's choices and survive restarts as preferences; without them stored,
// transfers run, unlimited.
#pragma once

#include "net/rate_limiter.h"
#include "platform/preferences.h"
#include "time_source.h"

#include <QObject>
#include <coroutine>
#include <memory>
#include <vector>

namespace cobaltine {

class TransferGate : public QObject {
    Q_OBJECT
public:
    static const QString pausedKey;
    static const QString limitKey;

    explicit TransferGate(std::shared_ptr<PreferenceStore> preferences = {},
                          TimeSource& time = TimeSource::system(), QObject* parent = nullptr);
    ~TransferGate() override;

    bool paused() const { return m_paused; }
    // Resuming lets every held transfer go on.
    void setPaused(bool paused);
    // Upload limit in KiB/s, 0 for none. A change applies to the chunk being sent.
    int uploadLimitKib() const { return m_limitKib; }
    void setUploadLimitKib(int kib);
    const std::shared_ptr<net::RateLimiter>& limiter() const { return m_limiter; }

    // Transfers waiting for a resume right now.
    int holding() const { return int(m_waiters.size()); }

    struct Hold {
        TransferGate* gate;
        bool await_ready() const noexcept { return !gate->m_paused || gate->m_closed; }
        void await_suspend(std::coroutine_handle<> waiting);
        void await_resume() const;
    };
    // Completes at once while transfers go; while paused, when they resume. Throws NetworkError
    // when the run ends first, so that the held transfer unwinds without a result.
    Hold whenOpen() { return Hold{this}; }
    // The run ends: held transfers unwind, and nothing is held any more.
    void close();

signals:
    void changed();
    // A transfer began or stopped being held.
    void holdingChanged();

private:
    void release();

    std::shared_ptr<PreferenceStore> m_preferences;
    std::shared_ptr<net::RateLimiter> m_limiter;
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_paused = false;
    bool m_closed = false;
    int m_limitKib = 0;
};

} // namespace cobaltine
