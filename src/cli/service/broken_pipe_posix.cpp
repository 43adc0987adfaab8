/*
 * Ignoring SIGPIPE makes a write to a closed socket return an error instead of ending the process.
 */
#include <signal.h>

#include "cli/service/station_service.h"

namespace tav::cli {

void IgnoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tav::cli
