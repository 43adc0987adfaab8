/*
 * Turns a run of image bytes into Intel HEX text. FormatIntelHex walks the data from its image
 * address, cutting it into data records of at most the chosen size that never cross a 64 KiB
 * boundary, and writes an address record whenever the upper address changes, then the end record.
 * AppendRecord builds each line: count, address high byte first, type, data and
 * HexRecordChecksum's byte, hex-encoded after a colon and ended by CR LF.
 */
#include "image/hex_writer.h"

#include <algorithm>
#include <vector>

#include "image/byte_sum.h"
#include "image/container_writer.h"

namespace tav {

namespace {

void AppendRecord(std::string& text, std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                  std::size_t size) {
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(size),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data, data + size);
    bytes.push_back(HexRecordChecksum(bytes));
    text += ':';
    text += HexText(bytes.data(), bytes.size());
    text += "\r\n";
}

}  // namespace

std::string FormatIntelHex(const std::uint8_t* data, std::size_t size, std::uint32_t start, int recordSize,
                           HexAddressing addressing) {
    // The count field is one byte, so the size is kept in 1 to 255.
    const std::size_t perRecord = static_cast<std::size_t>(std::clamp(recordSize, 1, 255));
    std::string text;
    // Each record line is 13 characters plus two per data byte: colon, count, address, type,
    // checksum and CR LF.
    text.reserve(size / perRecord * (perRecord * 2 + 13) + 64);
    std::uint32_t segment = 0;  // image address of the current 64 KiB piece
    std::size_t offset = 0;
    while (offset < size) {
        const std::uint32_t address = start + static_cast<std::uint32_t>(offset);
        // Starting at 0, the first 64 KiB gets no address record; start 0x12345 gives 0x10000,
        // written as 0x0001 linear or 0x1000 segment.
        const std::uint32_t wanted = address & ~0xFFFFu;
        if (wanted != segment) {
            segment = wanted;
            const bool linear = addressing == HexAddressing::Linear;
            const auto value = static_cast<std::uint16_t>(linear ? segment >> 16 : segment >> 4);
            const std::uint8_t valueBytes[2] = {static_cast<std::uint8_t>(value >> 8),
                                                static_cast<std::uint8_t>(value)};
            AppendRecord(text, linear ? 4 : 2, 0, valueBytes, 2);
        }
        // For address 0x1FFF0 this is 0x10, so the record stops at the boundary.
        const std::size_t toBoundary = 0x10000 - (address & 0xFFFF);
        const std::size_t length = std::min({perRecord, size - offset, toBoundary});
        AppendRecord(text, 0, static_cast<std::uint16_t>(address & 0xFFFF), data + offset, length);
        offset += length;
    }
    AppendRecord(text, 1, 0, nullptr, 0);
    return text;
}

}  // namespace tav
