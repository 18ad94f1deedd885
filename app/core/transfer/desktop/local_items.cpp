#include "transfer/desktop/local_items.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace cobaltine {

namespace {
QString lastSegment(const QString& path) {
    const QStringList parts = QString(path)
                                  .replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}
} // namespace

QList<LocalItem> expandPaths(const QStringList& paths) {
    QList<LocalItem> items;
    for (const QString& path : paths) {
        const QFileInfo info(path); // follows links
        if (!info.isDir()) {
            if (info.isFile()) items.append({path, QString(), false});
            continue;
        }
        const QString name = lastSegment(path);
        const QDir root(path);
        QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString file = it.next();
            const QFileInfo found = it.fileInfo();
            if (found.isSymLink()) continue;
            const QString rel = QDir::fromNativeSeparators(root.relativeFilePath(file));
            const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
            const QString sub = slash < 0 ? QString() : rel.left(slash);
            items.append({file, sub.isEmpty() ? name : name + QLatin1Char('/') + sub, false});
        }
    }
    return items;
}

} // namespace cobaltine
