// A descriptor table of a known size for the test's process: its soft limit set to a number of
// descriptors above every one open now, and put back when the room goes.
#pragma once

#include <QDir>
#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <algorithm>
#include <sys/resource.h>

namespace cobaltine::test {

class DescriptorRoom {
public:
    explicit DescriptorRoom(int above) {
        m_ok = getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        int highest = 0;
        for (const QString& name :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
            highest = std::max(highest, name.toInt());
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(highest) + 1 + rlim_t(above);
        m_ok = m_ok && low.rlim_cur <= m_saved.rlim_max && setrlimit(RLIMIT_NOFILE, &low) == 0;
        m_limit = int(low.rlim_cur);
    }
    ~DescriptorRoom() {
        if (m_ok) setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorRoom(const DescriptorRoom&) = delete;
    DescriptorRoom& operator=(const DescriptorRoom&) = delete;

    // False when the hard limit leaves no such room.
    bool ok() const { return m_ok; }
    // The table's size now.
    int limit() const { return m_limit; }

private:
    rlimit m_saved{};
    bool m_ok = false;
    int m_limit = 0;
};

} // namespace cobaltine::test
#endif
