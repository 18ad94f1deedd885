/*
 * Formats a byte count with a binary unit and at most one decimal.
 */
#include "size_text.h"

namespace cobaltine {

QString _size(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // Divides by 1024 up to TB: 1536 gives "1.5 KB", 1023 stays "1023 B", sizes past 1024 TB stay
    // in TB, and negative counts stay in bytes.
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', unit == 0 ? 0 : 1),
                                       QLatin1String(units[unit]));
}

} // namespace cobaltine
