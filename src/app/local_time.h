#pragma once
// Broken-down times without a shared buffer: the dialog's thread and the
// workers take them at the same time.
#include <ctime>

namespace tav {

// Platform functions (local_time_posix.cpp, local_time_win32.cpp): the local
// and the UTC time of t; false (and *out untouched) when it cannot be told.
bool LocalTime(std::time_t t, std::tm* out);
bool UtcTime(std::time_t t, std::tm* out);

}  // namespace tav
