// How much of an answer is read into memory: the API's calls and the network layer agree on it.
#pragma once

#include <QtGlobal>

namespace cobaltine {

// The most a JSON or text answer may hold.
inline constexpr qint64 answerCap = 16 * 1024 * 1024;

// What reaching the cap means: a failure, or enough has been read.
enum class AtCap { Fail, Stop };

} // namespace cobaltine
