#pragma once
// Container writer: packs Intel HEX records and header fields into a
// container file that LoadContainer accepts. Every record gets a fresh key
// byte and key position; the CHECK SUM line is the 16-bit sum of the blocks
// BuildBlocks will make from the file (firmware and CEData).
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "image/fw_file_info.h"

namespace tav {

struct ContainerHeader {
    std::string m_productName;     // line 1
    std::string m_firmVersion;     // line 2
    std::string m_fileName;        // line 4
    std::string m_chipName;        // line 5
    std::string m_productCode;     // line 6: its first 16 characters are the product code (at most 50)
    std::string m_productAddress;  // line 7 (at most 21)
    std::string m_other1;          // line 8, left out when empty
    std::string m_other2;          // line 9, left out when empty (needs m_other1)
};

// The CEData area: the number of its first block, the start record's second
// (unused) value, and the 16-byte data records.
struct CEDataArea {
    std::uint16_t m_startBlock = 0;
    std::uint16_t m_spare = 0;
    std::vector<std::array<std::uint8_t, 16>> m_records;
};

class ContainerWriter {
  public:
    // Keys from a non-deterministic source.
    ContainerWriter();
    // Keys from a fixed seed (reproducible files for tests).
    explicit ContainerWriter(std::uint64_t seed);

    // Builds the container text. hexRecords are Intel HEX records in byte
    // form (as LoadHex leaves them in m_firmRecords; the record checksum is
    // recomputed). Data records too long for one container line are split.
    // Returns false with a reason when the input cannot be packed.
    bool Pack(const ContainerHeader& header, const RecordList& hexRecords,
              const std::optional<CEDataArea>& ceData, std::string& text, std::string& error);

    // Pack, then write the text to path (binary, CR LF line ends).
    bool WriteFile(const std::string& path, const ContainerHeader& header, const RecordList& hexRecords,
                   const std::optional<CEDataArea>& ceData, std::string& error);

    // One FirmData line's text (without the record mark) for an Intel HEX
    // body (byte count, address, type, data; no checksum). At most 27 bytes.
    std::string ScrambleFirmRecord(HexRecord body);
    // One CEData data line for a 16-byte body.
    std::string ScrambleCeRecord(const std::array<std::uint8_t, 16>& body);

    // Largest FirmData body that fits a 64-character section line.
    static constexpr std::size_t kMaxFirmBody = 27;

  private:
    ByteString Scramble(const std::uint8_t* body, std::size_t size);
    std::mt19937_64 m_random;
};

// Upper-case hexadecimal text of the bytes.
std::string HexText(const std::uint8_t* bytes, std::size_t size);

}  // namespace tav
