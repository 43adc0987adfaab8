#include "cli/commands.h"

namespace tav::cli {

void AddAccessCodeCommand(CLI::App&, Action&) {}

}  // namespace tav::cli
