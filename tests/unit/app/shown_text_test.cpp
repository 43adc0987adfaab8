// Text from files and devices as it is shown: control characters escaped,
// printable text (UTF-8 or not) as it is.
#include "app/shown_text.h"

#include <gtest/gtest.h>

namespace tav {
namespace {

TEST(ShownText, ControlCharactersAreEscapedAndTheRestKept) {
    const std::pair<std::string, std::string> cases[] = {
        {"RM310 Ver.1.02", "RM310 Ver.1.02"},
        {"C:\\fw\\rm310.tav", "C:\\fw\\rm310.tav"},
        {"\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},  // a window title
        {"\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H"},        // clear the screen
        {"ok\rCOM1 forged\n", "ok\\x0DCOM1 forged\\x0A"},
        {"a\tb\bc\x7f", "a\\x09b\\x08c\\x7F"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B2J"},  // CSI in its UTF-8 form
        {"caf\xc3\xa9 \xc2\xa0 \xe6\x97\xa5", "caf\xc3\xa9 \xc2\xa0 \xe6\x97\xa5"},
        {"\x83\x65\x83\x58\x83\x67", "\x83\x65\x83\x58\x83\x67"},  // code page bytes stay
        {"\xc2", "\xc2"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(ShownText(text), shown) << shown;
}

}  // namespace
}  // namespace tav
