// File names and the folder separator as Windows spells them.
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/run_mode.h"

namespace tav {

const char kPathSeparator = '\\';
const char* const kConversionToolName = "ConvKit.exe";
const char* const kProgramFileName = "TAV.exe";

}  // namespace tav
