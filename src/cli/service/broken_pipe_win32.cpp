#include "cli/service/station_service.h"

namespace tav::cli {

// Windows raises no signal for a closed socket.
void IgnoreBrokenPipes() {}

}  // namespace tav::cli
