// The image record, the container reader and the HEX reader.
#include "image/fw_file_info.h"

#include <algorithm>
#include <cstring>

#include "image/line_reader.h"

namespace tav {

namespace {

constexpr std::string_view kFirmDataMarker = "[FirmData]";
constexpr std::string_view kCeDataMarker = "[CEData]";

// The state a section marker line leads to: 11 for FirmData, 12 for CEData,
// 0 for any other line. Markers match the whole line, letter case and all.
int SectionMarkerState(const std::string& line) {
    if (line == kFirmDataMarker) return 11;
    if (line == kCeDataMarker) return 12;
    return 0;
}

// Copies the line into a fixed field from its first byte; a longer line keeps
// only what fits.
template <std::size_t N>
void CopyIntoField(std::array<char, N>& field, const std::string& line) {
    field.fill('\0');
    std::memcpy(field.data(), line.data(), std::min(N, line.size()));
}

}  // namespace

void FWFileInfo::Reset() {
    FWFileContents& c = m_contents;
    c.m_productName.clear();
    c.m_firmVersion.clear();
    c.m_checkSumText.clear();
    c.m_fileName.clear();
    c.m_chipName.clear();
    c.m_other1.clear();
    c.m_other2.clear();
    c.m_productCode.fill(0);
    c.m_productCodeText.fill('\0');
    c.m_productAddressText.fill('\0');
    c.m_firmRecords.clear();
    c.m_ceRecords.clear();
    m_firmLines.clear();
    m_ceLines.clear();
}

int FWFileInfo::LoadContainerHeader(const std::string& path) {
    return ReadContainer(path, true);
}

int FWFileInfo::LoadContainer(const std::string& path) {
    return ReadContainer(path, false);
}

// States 1-7: header lines 1-7; 8 and 9: optional lines or a marker; 10: a
// marker is required; 11: FirmData lines; 12: CEData lines. The header read
// stops at the first non-empty line after the header.
int FWFileInfo::ReadContainer(const std::string& path, bool headerOnly) {
    LineReader reader(path);
    if (!reader.IsOpen()) return kLoadCannotOpen;
    Reset();
    FWFileContents& c = m_contents;
    int state = 1;
    int result = kLoadCannotOpen;
    std::string line;
    for (;;) {
        const LineReader::Status status = reader.Next(line);
        if (status == LineReader::kEnd) break;
        // The header read ends at the first line after the header, whatever it holds.
        if (headerOnly && state >= 10 && (status == LineReader::kTooLong || !line.empty())) {
            result = kLoadOk;
            break;
        }
        if (status == LineReader::kTooLong) {
            result = kLoadFormatError;
            break;
        }
        if (line.empty()) continue;
        switch (state) {
            case 1:
                c.m_productName = line;
                state = 2;
                break;
            case 2:
                c.m_firmVersion = line;
                state = 3;
                break;
            case 3:
                c.m_checkSumText = line;
                state = 4;
                break;
            case 4:
                c.m_fileName = line;
                state = 5;
                break;
            case 5:
                c.m_chipName = line;
                state = 6;
                break;
            case 6:
                CopyIntoField(c.m_productCodeText, line);
                state = 7;
                break;
            case 7:
                CopyIntoField(c.m_productAddressText, line);
                state = 8;
                break;
            case 8:
            case 9: {
                std::string& other = state == 8 ? c.m_other1 : c.m_other2;
                const int marker = SectionMarkerState(line);
                state = marker != 0 ? marker : state + 1;
                if (marker == 0) other = line;
                break;
            }
            case 10:
                state = SectionMarkerState(line);
                if (state == 0) result = kLoadFormatError;
                break;
            case 11:
                if (line == kCeDataMarker) {
                    state = 12;
                } else if (line.size() - 1 > SectionLine::kMaxLength) {
                    result = kLoadFormatError;
                } else {
                    // The first character is the record mark.
                    m_firmLines.push_back({line.substr(1)});
                }
                break;
            default:  // 12
                if (line.size() > SectionLine::kMaxLength) {
                    result = kLoadFormatError;
                } else {
                    m_ceLines.push_back({line});
                }
                break;
        }
        if (result == kLoadFormatError) break;
    }
    if (result == kLoadFormatError) return result;
    result = DecodeSections();
    if (result == kLoadOk) result = CheckRecordGeometry();
    return result;
}

int FWFileInfo::DecodeSections() {
    FWFileContents& c = m_contents;
    // 1. The product code is the first 16 bytes of header line 6.
    std::memcpy(c.m_productCode.data(), c.m_productCodeText.data(), 16);
    c.m_productCode[16] = 0;

    // 2. FirmData: scrambled body, index byte, scramble sum, record checksum.
    for (const SectionLine& entry : m_firmLines) {
        const HexRecord bytes = DecodeHexText(entry.m_text);
        const std::size_t n = bytes.size();
        if (n < 6) return kLoadFormatError;
        HexRecord record(n - 5);
        if (!UnscrambleRecord(record.data(), bytes.data(), n - 1)) return kLoadFormatError;
        unsigned total = bytes[n - 1];
        for (std::uint8_t b : record) total += b;
        if ((total & 0xFF) != 0) return kLoadFormatError;
        record.push_back(bytes[n - 1]);
        c.m_firmRecords.push_back(std::move(record));
    }

    // 3. CEData: a plain start record, then scrambled 16-byte data bodies.
    for (std::size_t i = 0; i < m_ceLines.size(); ++i) {
        HexRecord bytes = DecodeHexText(m_ceLines[i].m_text);
        const std::size_t n = bytes.size();
        if (i == 0) {
            if (n < 4) return kLoadFormatError;
            c.m_ceRecords.push_back(std::move(bytes));
            continue;
        }
        if (n < 20) return kLoadFormatError;
        HexRecord body(n - 4);
        if (!UnscrambleRecord(body.data(), bytes.data(), n)) return kLoadFormatError;
        c.m_ceRecords.push_back(std::move(body));
    }
    return kLoadOk;
}

int FWFileInfo::LoadHex(const std::string& path) {
    LineReader reader(path);
    if (!reader.IsOpen()) return kLoadCannotOpen;
    Reset();
    std::string line;
    HexRecord bytes;
    for (;;) {
        const LineReader::Status status = reader.Next(line);
        if (status == LineReader::kEnd) break;
        if (status == LineReader::kTooLong) return kLoadFormatError;
        // Only record lines count; everything else is ignored.
        if (line.empty() || line[0] != ':') continue;
        std::string_view text = std::string_view(line).substr(1);
        if (text.size() > SectionLine::kMaxLength) return kLoadFormatError;
        // Fewer than 4 bytes: skipped.
        if ((text.size() + 1) / 2 < 4) continue;
        // Every character a hexadecimal digit, and the record's bytes sum to zero.
        if (!DecodeHexDigits(text, bytes)) return kLoadFormatError;
        unsigned total = 0;
        for (std::uint8_t b : bytes) total += b;
        if ((total & 0xFF) != 0) return kLoadFormatError;
        m_firmLines.push_back({std::string(text)});
    }
    for (const SectionLine& entry : m_firmLines) {
        DecodeHexDigits(entry.m_text, bytes);
        m_contents.m_firmRecords.push_back(bytes);
    }
    return CheckRecordGeometry();
}

int FWFileInfo::CheckRecordGeometry() const {
    std::int64_t segmentBase = 0;
    for (const HexRecord& record : m_contents.m_firmRecords) {
        if (record.size() < 4) continue;
        const std::size_t n = record[0];
        // The data bytes sit between the 4-byte head and the record checksum.
        const std::size_t carried = record.size() >= 5 ? record.size() - 5 : 0;
        switch (record[3]) {
            case 0: {
                if (n > carried) return kLoadFormatError;
                const std::int64_t address = record[1] * 256 + record[2] + segmentBase;
                if (address >= kImageSpaceSize || address + static_cast<std::int64_t>(n) > kImageSpaceSize) {
                    return kLoadFormatError;
                }
                break;
            }
            case 2: {
                std::uint64_t value = 0;
                for (std::size_t i = 0; i < std::min(n, carried); ++i) {
                    if (value > 0xFFFFFFull) return kLoadFormatError;  // would not fit 32 bits
                    value = value << 8 | record[4 + i];
                }
                segmentBase = static_cast<std::int64_t>(value) * 16;
                break;
            }
            case 1:
                return kLoadOk;
            default:
                break;
        }
    }
    return kLoadOk;
}

}  // namespace tav
