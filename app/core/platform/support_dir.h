// The application's support directory, where queue and state files live.
#pragma once

#include <QString>
#include <memory>

namespace cobaltine {

class SupportDirectory {
public:
    virtual ~SupportDirectory() = default;
    // An existing folder (created on first use).
    virtual QString path() const = 0;
    // The path of a file in the folder.
    QString file(const QString& name) const;

    // The platform's per-user application data folder.
    static std::shared_ptr<SupportDirectory> platform();
    // A fixed folder, for tests and tools.
    static std::shared_ptr<SupportDirectory> at(const QString& folder);
};

} // namespace cobaltine
