/*
 * Derives from the run mode which side buttons the main dialog offers and which controls a write
 * locks, and holds the table of control texts set at initialisation. The only state is that table,
 * built once.
 */
#include "window/dialog_controls.h"

#include "app/string_table.h"

namespace tav {

RunModeControls ControlsForRunMode(int runMode) {
    RunModeControls c;
    // Only Manufacturing turns on File Conv and only Dump turns on Dump; Shipping, Normal and
    // every other value leave both off.
    c.fileConv = runMode == Manufacturing;
    c.dump = runMode == Dump;
    c.titleSuffix = RunModeTitleSuffix(runMode);
    return c;
}

std::vector<int> WriteControlsFor(RunMode runMode) {
    // These six in every mode; Manufacturing or Dump adds a seventh at the end.
    std::vector<int> ids = {IdFileList, IdReload, IdBrowse, IdComPort, IdBaudRate, IdWrite};
    if (runMode == Manufacturing) ids.push_back(IdFileConv);
    if (runMode == Dump) ids.push_back(IdDump);
    return ids;
}

const std::vector<ControlText>& ControlTexts() {
    // Built on the first call and returned by reference on every later one.
    static const std::vector<ControlText> texts = {
        {IdReload, str::Reload},
        {IdBrowse, str::Browse},
        {IdWrite, str::Write},
        {IdFileConv, str::FileConv},
        {IdDump, str::DumpButton},
        {IdClose, str::Close},
        {IdConfigureGroup, str::ConfigureGroup},
        {IdComPortLabel, str::ComPortLabel},
        {IdBaudRateLabel, str::BaudRateLabel},
        {IdConnectedTypeLabel, str::ConnectedTypeLabel},
    };
    return texts;
}

}  // namespace tav
