// A name from the cloud becomes a local file name: never empty, never a separator or a control
// character, never "." or "..", and the path picked for it in the download folder always lies
// directly in that folder and names no file already there.
//
// Input: a selector byte (UTF-8 or UTF-16 name), then the name.
#include "downloads.h"
#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>

using namespace cobaltine;

namespace {

// A download folder that already holds a few of the names a fuzzed one may turn into.
const QString& folder() {
    static QTemporaryDir* dir = [] {
        auto* made = new QTemporaryDir;
        for (const char* name : {"download", "a.txt", "a (2).txt", "a.txt (3).part", "_CON", "x.part"}) {
            QFile file(made->filePath(QString::fromLatin1(name)));
            file.open(QIODevice::WriteOnly);
        }
        return made;
    }();
    static const QString path = QDir(dir->path()).canonicalPath();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data) + 1;
    const qsizetype length = qsizetype(size - 1);
    const QString name = data[0] & 1 ? QString(reinterpret_cast<const QChar*>(text), length / 2)
                                     : QString::fromUtf8(text, length);

    const QString safe = safeFileName(name);
    FUZZ_CHECK(!safe.isEmpty() && safe != QLatin1String(".") && safe != QLatin1String(".."), safe);
    for (QChar c : safe)
        FUZZ_CHECK(c != QLatin1Char('/') && c != QLatin1Char('\\') && c.category() != QChar::Other_Control,
                   safe);
    FUZZ_CHECK(safe.size() <= 200 && QFile::encodeName(safe).size() <= 200, safe);
    FUZZ_CHECK(safeFileName(safe) == safe, safe);

    const QString path = uniquePath(folder(), safe);
    const QFileInfo info(path);
    FUZZ_CHECK(info.absolutePath() == folder() && !info.fileName().isEmpty(), path);
    FUZZ_CHECK(!info.exists() && !QFileInfo::exists(path + QStringLiteral(".part")), path);
    FUZZ_CHECK(QDir(folder()).relativeFilePath(path) == info.fileName(), path);
    return 0;
}
