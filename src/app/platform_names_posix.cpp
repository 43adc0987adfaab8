// File names and the folder separator as the POSIX systems spell them.
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/utf8_path.h"
#include "app/version_text.h"

namespace tav {

const char kPathSeparator = '/';
const char* const kConversionToolName = "ConvKit";
const bool kFileNamesAreUtf16 = false;
const char* const kProgramFileName = "tav";

}  // namespace tav
