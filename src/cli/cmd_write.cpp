#include "cli/commands.h"

namespace tav::cli {

void AddWriteCommand(CLI::App&, Action&) {}

}  // namespace tav::cli
