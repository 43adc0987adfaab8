// File names and the folder separator as the POSIX systems spell them.
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/run_mode.h"

namespace tav {

const char kPathSeparator = '/';
const char* const kConversionToolName = "ConvKit";
const char* const kProgramFileName = "tav";

}  // namespace tav
