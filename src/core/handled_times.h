#pragma once

#include <QtGlobal>

namespace veltra {

// The times Veltra handles: those a signed 64-bit count of nanoseconds since 1970 holds
// (1677-09-21 to 2262-04-11), as the system's clocks do. A time outside it, read from the
// disk or from a listing, is never compared, stored or converted.
namespace HandledTimes {

inline constexpr qint64 earliestSeconds = -9'223'372'036;
inline constexpr qint64 latestSeconds = 9'223'372'035;
constexpr bool contains(qint64 seconds) { return seconds >= earliestSeconds && seconds <= latestSeconds; }

} // namespace HandledTimes

} // namespace veltra
