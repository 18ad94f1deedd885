// Change events of a whole folder tree, behind one interface per platform.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace cobaltine {

class FolderWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FolderWatcher() override = default;

    // True when the system's limit of watches was reached and changes in part of the tree go
    // unseen; the periodic pass still finds them.
    virtual bool limited() const = 0;

signals:
    // Something below the folder was created, changed, deleted or moved.
    void changed();
    // limited() turned true.
    void limitReached();
};

// Starts watching a folder and everything below it, without following links. Throws FileError when
// the folder cannot be watched at all (missing, not a folder, not readable).
using FolderWatcherFactory = std::function<std::unique_ptr<FolderWatcher>(const QString& path)>;

// The platform's watcher.
std::unique_ptr<FolderWatcher> watchFolder(const QString& path);

} // namespace cobaltine
