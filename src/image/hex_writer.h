#pragma once
// Intel HEX text from a run of image bytes: data records of a chosen size,
// an extended segment address record wherever a 64 KiB boundary is passed,
// and the end-of-file record. Upper-case digits, CR LF line ends.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

// data: size bytes placed from image address start. recordSize: 1 to 255
// data bytes per record (a record never crosses a 64 KiB boundary).
std::string FormatIntelHex(const std::uint8_t* data, std::size_t size, std::uint32_t start, int recordSize);

}  // namespace tav
