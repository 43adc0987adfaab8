#pragma once
// The main dialog's controls by their ids, what each run mode shows of them,
// the texts they take from the string table, and the folder timer's periods.
// Every front end (Qt, Win32) draws the same table.
#include <string>
#include <vector>

#include "app/run_mode.h"

namespace tav {

enum ControlId : int {
    IdOk = 1,
    IdCancel = 2,
    IdReload = 1004,
    IdBrowse = 1005,
    IdComPort = 1007,
    IdBaudRate = 1008,
    IdWrite = 1009,
    IdProgress = 1010,
    IdFileConv = 1011,
    IdDump = 1012,
    IdClose = 1013,
    IdConnectedType = 1014,
    IdFileList = 1015,
    IdConfigureGroup = 1016,
    IdComPortLabel = 1017,
    IdBaudRateLabel = 1018,
    IdConnectedTypeLabel = 1019,
    IdInfoPane = 1020,
    IdWritingText = 1025,  // the Writing prompt's text
};

// Timer 1, the folder watch: its period from initialisation, and after a write.
inline constexpr int kFolderTimerMs = 2000;
inline constexpr int kFolderTimerAfterWriteMs = 1000;

// What a run mode makes of the two side commands and of the title.
struct RunModeControls {
    bool fileConv = false;  // File Conv (IdFileConv) shown and enabled
    bool dump = false;      // Dump (IdDump) shown and enabled
    const char* titleSuffix = "";
};

// Manufacturing: File Conv and " (M)"; Dump: Dump and " (D)"; Shipping:
// " (SHIP)"; Normal and any other value: neither button, no suffix.
RunModeControls ControlsForRunMode(int runMode);

// The controls a write locks, in the order they are locked and unlocked:
// file list, Reload, Browse, COM port list, baud-rate list, WRITE; then File
// Conv in Manufacturing and Dump in Dump. Close is never locked.
std::vector<int> WriteControlsFor(RunMode runMode);

// A control and the number of the text it takes at initialisation.
struct ControlText {
    int id;
    int text;
};

// The ten controls whose texts come from the string table, in the order
// they are set.
const std::vector<ControlText>& ControlTexts();

}  // namespace tav
