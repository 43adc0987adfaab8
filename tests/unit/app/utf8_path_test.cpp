// Paths made from UTF-8 text: any bytes give a path and never an exception.
// On Windows the bytes that are no UTF-8 (a name saved in another code page)
// become U+FFFD, a path that exists nowhere; elsewhere the bytes are the path.
#include <gtest/gtest.h>

#include <string>

#include "app/utf8_path.h"

namespace tav {
namespace {

TEST(Utf8Path, AnyBytesGiveAPathAndUtf8RoundTrips) {
    const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
    const struct {
        std::string text;
        std::string valid;
    } cases[] = {
        {"C:\\J\xC3\xB6rg\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.tav",
         "C:\\J\xC3\xB6rg\\\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.tav"},
        {"C:\\J\xF6rg", "C:\\J" + bad + "rg"},                           // code page 1252
        {"C:\\\x83\x74\x83\x40", "C:\\" + bad + "\x74" + bad + "\x40"},  // Shift-JIS
        {"a\xED\xA0\x80z", "a" + bad + bad + bad + "z"},                 // a surrogate
        {"a\xC0\xAFz", "a" + bad + bad + "z"},                           // an overlong form
        {"a\xF0\x9F\x98", "a" + bad + bad + bad},                        // cut short
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},                        // outside the BMP
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.valid);
        EXPECT_EQ(ValidUtf8(c.text), c.valid);
        std::filesystem::path path;
        ASSERT_NO_THROW(path = PathFromUtf8(c.text));
#ifdef _WIN32
        EXPECT_EQ(Utf8FromPath(path), c.valid);
#else
        EXPECT_EQ(Utf8FromPath(path), c.text);
#endif
    }
}

}  // namespace
}  // namespace tav
