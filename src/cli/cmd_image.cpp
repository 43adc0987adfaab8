#include "cli/commands.h"

namespace tav::cli {

void AddImageCommands(CLI::App&, Action&) {}

}  // namespace tav::cli
