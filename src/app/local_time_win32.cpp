/*
 * Converts with the Windows secure CRT calls, which fill a tm the caller owns.
 */
#include <time.h>

#include "app/local_time.h"

namespace tav {

bool LocalTime(std::time_t t, std::tm* out) {
    std::tm result{};
    // A nonzero error code marks failure, and out stays untouched.
    if (::localtime_s(&result, &t) != 0) return false;
    *out = result;
    return true;
}

bool UtcTime(std::time_t t, std::tm* out) {
    std::tm result{};
    if (::gmtime_s(&result, &t) != 0) return false;
    *out = result;
    return true;
}

}  // namespace tav
