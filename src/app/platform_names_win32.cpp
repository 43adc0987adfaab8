// File names and the folder separator as Windows spells them.
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/utf8_path.h"
#include "app/version_text.h"

namespace tav {

const char kPathSeparator = '\\';
const char* const kConversionToolName = "ConvKit.exe";
const bool kFileNamesAreUtf16 = true;
const char* const kProgramFileName = "TAV.exe";

}  // namespace tav
