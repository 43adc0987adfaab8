#pragma once
// The byte sums the firmware files and the protocol check with: frames and
// HEX records carry an 8-bit sum, blocks and whole images a 16-bit one.
#include <cstdint>
#include <span>

namespace tav {

// The sum of the bytes, modulo 256.
constexpr std::uint8_t Sum8(std::span<const std::uint8_t> bytes) {
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    return std::uint8_t(sum & 0xFF);
}

// The sum of the bytes, modulo 65536, added to start.
constexpr std::uint16_t Sum16(std::span<const std::uint8_t> bytes, std::uint16_t start = 0) {
    unsigned sum = start;
    for (const std::uint8_t b : bytes) sum += b;
    return std::uint16_t(sum & 0xFFFF);
}

// The checksum byte of a HEX record: the two's complement of its bytes' sum.
constexpr std::uint8_t HexRecordChecksum(std::span<const std::uint8_t> bytes) {
    return std::uint8_t(0x100 - Sum8(bytes));
}

}  // namespace tav
