// Byte counts as people read them, shared by every screen and message that shows a size.
#pragma once

#include <QString>

namespace cobaltine {

// Byte counts in B, KB, MB, GB or TB.
QString _size(qint64 bytes);

} // namespace cobaltine
