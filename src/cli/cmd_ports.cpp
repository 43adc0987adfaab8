#include "cli/commands.h"

namespace tav::cli {

void AddPortsCommand(CLI::App&, Action&) {}

}  // namespace tav::cli
