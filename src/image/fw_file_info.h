#pragma once
// The firmware image record: the header texts of a firmware file, its section
// lines and decoded records, and the transfer record a write consumes.
//
// Two readers fill it: the container reader (our own scrambled text format)
// and the Intel HEX reader. BuildBlocks turns the decoded records into the
// block table. Load results are the same for every reader:
//   0 loaded, -1 the file cannot be opened (text 170), -2 format error (text 171).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "image/transfer_record.h"

namespace tav {

// Load results.
enum LoadResult : int {
    kLoadOk = 0,
    kLoadCannotOpen = -1,
    kLoadFormatError = -2,
};

// Size of the image space the firmware blocks are cut from: 540 blocks of 1024 bytes.
inline constexpr std::int64_t kImageSpaceSize = 0x87000;
inline constexpr int kBlockSize = 1024;
// A reader line holds at most this many characters (line end not counted).
inline constexpr std::size_t kMaxLineLength = 511;

// One Intel HEX record in byte form (FirmData), or a CEData start record / data body.
using HexRecord = std::vector<std::uint8_t>;

// The text of one section line; never longer than kMaxLength characters.
struct SectionLine {
    static constexpr std::size_t kMaxLength = 64;
    std::string m_text;
};

// What was read from the file: header texts and decoded records.
struct FWFileContents {
    std::string m_productName;   // header line 1
    std::string m_firmVersion;   // header line 2
    std::string m_checkSumText;  // header line 3 (hexadecimal digits)
    std::string m_fileName;      // header line 4
    std::string m_chipName;      // header line 5
    // First 16 bytes of header line 6 (zero after a shorter line), then a zero terminator.
    std::array<std::uint8_t, 17> m_productCode{};
    // Header line 6 in a fixed 50-byte field, header line 7 in a fixed 21-byte
    // field; zero after the line's bytes, no terminator when the line fills it.
    std::array<char, 50> m_productCodeText{};
    std::array<char, 21> m_productAddressText{};
    std::string m_other1;  // header line 8 when it is not a section marker
    std::string m_other2;  // header line 9 when it is not a section marker
    std::vector<HexRecord> m_firmRecords;
    std::vector<HexRecord> m_ceRecords;
};

// The text a fixed field holds: its bytes up to the first zero byte, at most the field's width.
template <std::size_t N>
std::string FixedFieldText(const std::array<char, N>& field) {
    std::size_t length = 0;
    while (length < N && field[length] != '\0') ++length;
    return std::string(field.data(), length);
}

class FWFileInfo {
  public:
    FWFileInfo() = default;
    virtual ~FWFileInfo() = default;

    // Empties the header texts, the section lines and the decoded records and
    // zero-fills the fixed fields. m_transfer is left alone.
    void Reset();

    // Reads only the header of a container file: 0, -1, or -2 for a line over
    // 511 characters met before the header ends.
    int LoadContainerHeader(const std::string& path);
    // Reads and decodes a whole container file: 0, -1 or -2.
    int LoadContainer(const std::string& path);
    // Decodes m_firmLines and m_ceLines into records: 0 or -2.
    int DecodeSections();
    // Reads an Intel HEX file: 0, -1 or -2.
    int LoadHex(const std::string& path);
    // Rebuilds m_transfer from the decoded records. The debugger-output lines
    // ("Vec = %d\n", "check sum = %04X\n") go to debugOutput; an empty sink drops them.
    int BuildBlocks(bool fromContainer, const std::function<void(const std::string&)>& debugOutput = {});

    // Walks the firmware records the way BuildBlocks places them and returns -2
    // when a data record would fall outside the image space, claims more bytes
    // than it carries, or a segment record's value does not fit 32 bits; else 0.
    int CheckRecordGeometry() const;

    FWFileContents m_contents;
    std::vector<SectionLine> m_firmLines;
    std::vector<SectionLine> m_ceLines;
    TransferRecord m_transfer;

  private:
    int ReadContainer(const std::string& path, bool headerOnly);
};

// True when the path's extension is "hex" in any letter case.
bool IsHexFile(std::string_view path);

// The container files' hex-text rule: pairs of characters, each worth
// (c - '0') as a signed 8-bit value, less 7 above 9. Nothing is rejected;
// a missing last character counts as code 0.
HexRecord DecodeHexText(std::string_view text);

// Strict hexadecimal decoding for HEX files: digits 0-9, A-F and a-f, an even
// count. Returns false (bytes unspecified) for anything else.
bool DecodeHexDigits(std::string_view text, HexRecord& bytes);

// Unscrambles a record: src holds `length` bytes (body with the key byte
// inserted, index byte, 16-bit scramble sum). Writes length - 4 body bytes to
// dst and returns true when the scramble sum matches.
bool UnscrambleRecord(std::uint8_t* dst, const std::uint8_t* src, std::size_t length);

// The CHECK SUM text as a 16-bit value: converted like strtol with base 16
// where long has 32 bits (an out-of-range value clamps to -2^31 or 2^31-1),
// then the low 16 bits.
std::uint16_t ConvertCheckSumText(std::string_view text);

}  // namespace tav
