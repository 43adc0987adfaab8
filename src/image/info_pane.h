#pragma once
// The text of the firmware information pane: the header of a container file
// framed by asterisks, one row per shown field, 57 characters wide.
#include <string>

#include "app/run_mode.h"
#include "image/fw_file_info.h"

namespace tav {

// Eleven rows: a frame of 57 asterisks, up to nine header rows ("** ", the
// 17-character label, a blank, the value; padded with blanks to 55 and closed
// by "**"), and the frame again. Rows end in "\n". The file name, chip name,
// product code and product address rows appear only in the manufacturing
// mode; the two extra rows only when their text is not empty. Control
// characters in a value are shown escaped (ShownText).
std::string BuildInfoPaneText(const FWFileContents& contents, RunMode mode);

}  // namespace tav
