#pragma once
// JSON text for what the programs print or export for scripts.
#include <string>
#include <string_view>

namespace tav {

// A JSON string: quoted, with quotes, backslashes and control characters
// escaped. The text is taken as UTF-8 and passed through as it is.
std::string JsonString(std::string_view text);

}  // namespace tav
