/*
 * Converts with the reentrant POSIX calls into a local tm, so no shared buffer is involved.
 */
#include <time.h>

#include "app/local_time.h"

namespace tav {

bool LocalTime(std::time_t t, std::tm* out) {
    std::tm result{};
    // A null return means failure, and out is written only after success.
    if (::localtime_r(&t, &result) == nullptr) return false;
    *out = result;
    return true;
}

bool UtcTime(std::time_t t, std::tm* out) {
    std::tm result{};
    if (::gmtime_r(&t, &result) == nullptr) return false;
    *out = result;
    return true;
}

}  // namespace tav
