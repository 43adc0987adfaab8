#pragma once
// Intel HEX text from a run of image bytes: data records of a chosen size,
// an address record wherever a 64 KiB boundary is passed (extended segment,
// type 2, or extended linear, type 4), and the end-of-file record.
// Upper-case digits, CR LF line ends.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

enum class HexAddressing { Segment, Linear };

// Most data bytes a record can carry within a 511-character line.
inline constexpr int kMaxHexRecordData = 250;

// data: size bytes placed from image address start. recordSize: 1 to 255
// data bytes per record (a record never crosses a 64 KiB boundary).
std::string FormatIntelHex(const std::uint8_t* data, std::size_t size, std::uint32_t start, int recordSize,
                           HexAddressing addressing = HexAddressing::Segment);

}  // namespace tav
