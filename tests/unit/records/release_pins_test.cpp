// The local copy of a line's pins decides when the server cannot be reached:
// it comes back whole, and no cut or altered copy passes for one.
#include <gtest/gtest.h>

#include "records/release_pins.h"

namespace tav {
namespace {

PinsCopy Copy() {
    PinsCopy copy;
    copy.line = "L1";
    copy.fetchedAt = std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::microseconds(7);
    for (const char c : {'a', 'b'}) {
        ReleasePin pin;
        pin.line = "L1";
        pin.productCode = std::string(32, '2');
        pin.sha256 = std::string(64, c);
        pin.keyId = "61B8AFC4A8136AFC";
        pin.comment = std::string("timestamp:1\tfile:fw-") + c + ".tav\n";
        copy.pins.push_back(pin);
    }
    return copy;
}

TEST(PinsCopy, ComesBackWholeAndNoCutOrAlteredCopyDecodes) {
    const PinsCopy copy = Copy();
    const std::string text = EncodePinsCopy(copy);
    const auto back = DecodePinsCopy(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->line, "L1");
    EXPECT_EQ(back->fetchedAt, copy.fetchedAt);
    ASSERT_EQ(back->pins.size(), 2u);
    EXPECT_EQ(back->pins[1].sha256, std::string(64, 'b'));
    EXPECT_EQ(back->pins[1].comment, copy.pins[1].comment);
    EXPECT_TRUE(FindPin(back->pins, std::string(32, '2'), std::string(64, 'a')));
    EXPECT_FALSE(FindPin(back->pins, std::string(32, '3'), std::string(64, 'a')));  // another product's

    for (std::size_t n = 0; n < text.size(); ++n) EXPECT_FALSE(DecodePinsCopy(text.substr(0, n))) << n;
    std::string altered = text;
    altered[altered.find(std::string(64, 'b'))] = 'c';  // a pin changed to another file's hash
    EXPECT_FALSE(DecodePinsCopy(altered));
}

TEST(PinsCopy, LineNamesThatCanNameAFile) {
    for (const std::string& good : {std::string("L1"), std::string("line-2.b_3"), std::string(64, 'x')})
        EXPECT_TRUE(IsLineName(good)) << good;
    for (const std::string& bad :
         {std::string(), std::string(65, 'x'), std::string(".hidden"), std::string("../etc"),
          std::string("a/b"), std::string("a b"), std::string("a\\b"), std::string("l\xc3\xa9")})
        EXPECT_FALSE(IsLineName(bad)) << bad;
}

}  // namespace
}  // namespace tav
