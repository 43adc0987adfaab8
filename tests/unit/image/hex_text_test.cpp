// Hex-text rules, unscrambling, the CHECK SUM conversion and the file-kind test.
#include <gtest/gtest.h>

#include "image/fw_file_info.h"

namespace tav {
namespace {

TEST(DecodeHexText, ContainerRuleTakesCharactersAsTheyStand) {
    const struct {
        const char* text;
        ByteString bytes;
    } cases[] = {
        {"", {}},
        {"00FF1A", {0x00, 0xFF, 0x1A}},
        {"0a", {0x2A}},  // lower case gets no special treatment
        {"a0", {0xA0}},
        {"1", {0xD0}},         // missing last character counts as code 0: (1 << 4) | (0 - 0x30)
        {"GZ", {0x23}},        // G -> 16, Z -> 35: low 8 bits of 0x100 | 0x23
        {" 1", {0x01}},        // blank: 0x20 - 0x30 = -16, shifted out
        {"\xFF\xFF", {0xFF}},  // -49 each: all bits set
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeHexText(c.text), c.bytes) << c.text;
    }
}

TEST(DecodeHexDigits, AcceptsBothCasesAndRejectsEverythingElse) {
    ByteString bytes;
    ASSERT_TRUE(DecodeHexDigits("0aFfb1", bytes));
    EXPECT_EQ(bytes, (ByteString{0x0A, 0xFF, 0xB1}));
    for (const char* bad : {"0G", "1", "12 4", "1x", "12\r"}) {
        EXPECT_FALSE(DecodeHexDigits(bad, bytes)) << bad;
    }
}

TEST(UnscrambleRecord, OddKeyAddsEvenKeySubtracts) {
    // Body 10 20 30, key at position 1.
    // Odd key 0x03: stored bytes are body - 3. Even key 0x04: stored bytes are body + 4.
    const struct {
        std::uint8_t key;
        std::uint8_t stored[3];
    } cases[] = {{0x03, {0x0D, 0x1D, 0x2D}}, {0x04, {0x14, 0x24, 0x34}}, {0x00, {0x10, 0x20, 0x30}}};
    for (const auto& c : cases) {
        const std::uint8_t src[] = {c.stored[0], c.key, c.stored[1], c.stored[2], 1, 0x00, 0x60};
        std::uint8_t dst[3] = {};
        EXPECT_TRUE(UnscrambleRecord(dst, src, sizeof src)) << int(c.key);
        EXPECT_EQ(dst[0], 0x10);
        EXPECT_EQ(dst[1], 0x20);
        EXPECT_EQ(dst[2], 0x30);
    }
}

TEST(UnscrambleRecord, FailsOnIndexAtOrBeyondItselfAndOnWrongSum) {
    std::uint8_t dst[8] = {};
    const std::uint8_t indexAtItself[] = {0x10, 0x20, 0x30, 0x40, 4, 0x00, 0x90};
    const std::uint8_t wrongSum[] = {0x0D, 0x03, 0x1D, 0x2D, 1, 0x00, 0x61};
    const std::uint8_t lastPosition[] = {0x10, 0x20, 0x30, 0x00, 3, 0x00, 0x60};  // key 0 at position 3
    EXPECT_FALSE(UnscrambleRecord(dst, indexAtItself, sizeof indexAtItself));
    EXPECT_FALSE(UnscrambleRecord(dst, wrongSum, sizeof wrongSum));
    EXPECT_TRUE(UnscrambleRecord(dst, lastPosition, sizeof lastPosition));
    EXPECT_FALSE(UnscrambleRecord(dst, lastPosition, 3));
}

TEST(ConvertCheckSumText, ConvertsLikeStrtolWithA32BitLong) {
    const struct {
        const char* text;
        std::uint16_t value;
    } cases[] = {
        {"1a2B", 0x1A2B},
        {"ABCD", 0xABCD},
        {"G12", 0},  // starts with a non-digit
        {"", 0},
        {"  \t12zz", 0x12},  // leading white space, stops at the first other character
        {"0x1F", 0x1F},
        {"0X", 0},
        {"0xZ", 0},
        {"+FF", 0xFF},
        {"-1", 0xFFFF},
        {"-0x10", 0xFFF0},
        {"12345", 0x2345},  // low 16 bits
        {"7FFFFFFF", 0xFFFF},
        {"80000000", 0xFFFF},  // clamps to 0x7FFFFFFF
        {"123456789ABC", 0xFFFF},
        {"-80000000", 0x0000},  // exactly -2^31
        {"-80000001", 0x0000},  // clamps to -2^31
        {"-7FFFFFFF", 0x0001},
        {"- 1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ConvertCheckSumText(c.text), c.value) << '"' << c.text << '"';
    }
}

TEST(IsHexFile, TakesTheLastExtensionInAnyCase) {
    const struct {
        const char* path;
        bool hex;
    } cases[] = {
        {"FIRM.HEX", true},      {"firm.Hex", true},   {"firm.hex", true},      {"dir/sub.d/firm.hex", true},
        {"C:\\fw\\x.HEX", true}, {".hex", true},       {"firm.hex.tav", false}, {"firm.tav", false},
        {"firm", false},         {"firm.hex.", false}, {"hex", false},          {"dir.hex/firm", false},
        {"firm.hexx", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsHexFile(c.path), c.hex) << c.path;
    }
}

}  // namespace
}  // namespace tav
