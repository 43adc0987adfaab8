// The image record, the container reader and the HEX reader.
#include "image/fw_file_info.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>

#include "app/file_bytes.h"
#include "app/sha256.h"
#include "app/utf8_path.h"

namespace tav {

namespace {

constexpr std::string_view kFirmDataMarker = "[FirmData]";
constexpr std::string_view kCeDataMarker = "[CEData]";

// The state a section marker line leads to: 11 for FirmData, 12 for CEData,
// 0 for any other line. Markers match the whole line, letter case and all.
int SectionMarkerState(std::string_view line) {
    if (line == kFirmDataMarker) return 11;
    if (line == kCeDataMarker) return 12;
    return 0;
}

// Copies the line into a fixed field from its first byte; a longer line keeps
// only what fits.
template <std::size_t N>
void CopyIntoField(std::array<char, N>& field, std::string_view line) {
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

namespace {

// The header read looks at the start of a file first; a header never needs
// more unless it is padded with empty lines.
constexpr std::size_t kHeaderPrefix = 64 * 1024;

// Splits bytes into lines: a line ends at a line feed, a carriage return
// directly before it is not part of the line, the last line needs no end.
class LineSplitter {
  public:
    explicit LineSplitter(std::string_view bytes) : m_rest(bytes) {}
    // False at the end. tooLong: the line holds more than kMaxLineLength characters.
    bool Next(std::string_view& line, bool& tooLong) {
        if (m_rest.empty()) return false;
        const void* lf = std::memchr(m_rest.data(), '\n', m_rest.size());
        std::size_t length;
        if (lf != nullptr) {
            length = static_cast<std::size_t>(static_cast<const char*>(lf) - m_rest.data());
            line = m_rest.substr(0, length);
            m_rest.remove_prefix(length + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        } else {
            line = m_rest;
            m_rest = {};
        }
        tooLong = line.size() > kMaxLineLength;
        return true;
    }

  private:
    std::string_view m_rest;
};

// Upper bound of the lines in bytes, to reserve the line lists once.
std::size_t CountLines(std::string_view bytes) {
    std::size_t count = 1;
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (lf == nullptr) break;
        ++count;
        p = static_cast<const char*>(lf) + 1;
    }
    return count;
}

std::unique_ptr<char[]> CopyBytes(std::string_view bytes) {
    std::unique_ptr<char[]> copy(new (std::nothrow) char[bytes.size() > 0 ? bytes.size() : 1]);
    if (copy && !bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

}  // namespace

void FWFileInfo::AdoptSource(std::unique_ptr<char[]> bytes, std::size_t size) {
    m_firmLines.clear();
    m_ceLines.clear();
    m_source = std::move(bytes);
    m_sourceSize = size;
}

std::string FWFileInfo::SourceSha256Hex() const {
    return Sha256Hex(Source());
}

int FWFileInfo::AdoptWholeFile(const std::string& path) {
    m_refusedSize = 0;
    // By its size first: a file no radio can hold is not read at all.
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(path), ec);
    FileBytes file;
    if ((!ec && size > kMaxFirmwareFileBytes) ||
        (ReadRegularFile(path, static_cast<std::size_t>(kMaxFirmwareFileBytes), file) && !file.complete)) {
        // A file that grew while it was read is named by its size now.
        const std::uintmax_t now = std::filesystem::file_size(PathFromUtf8(path), ec);
        m_refusedSize = ec || now <= kMaxFirmwareFileBytes ? kMaxFirmwareFileBytes + 1 : now;
        return kLoadFormatError;
    }
    if (!file.data) return kLoadCannotOpen;
    AdoptSource(std::move(file.data), file.size);
    return kLoadOk;
}

std::string FWFileInfo::LoadFailureDetail() const {
    if (m_refusedSize == 0) return {};
    return "The file is " + std::to_string(m_refusedSize) + " bytes; a firmware file is at most " +
           std::to_string(kMaxFirmwareFileBytes) + " bytes.";
}

int FWFileInfo::LoadContainerHeader(const std::string& path) {
    m_refusedSize = 0;
    FileBytes file;
    if (!ReadRegularFile(path, kHeaderPrefix, file)) return kLoadCannotOpen;
    AdoptSource(std::move(file.data), file.size);
    bool concluded = true;
    int result = ParseContainer(true, concluded);
    if (!concluded && !file.complete) {
        // The header goes on past the part read: read the whole file.
        if (const int read = AdoptWholeFile(path); read != kLoadOk) return read;
        result = ParseContainer(true, concluded);
    }
    return result;
}

int FWFileInfo::LoadContainer(const std::string& path) {
    if (const int read = AdoptWholeFile(path); read != kLoadOk) return read;
    bool concluded = true;
    return ParseContainer(false, concluded);
}

int FWFileInfo::LoadHex(const std::string& path) {
    if (const int read = AdoptWholeFile(path); read != kLoadOk) return read;
    return ParseHex();
}

int FWFileInfo::ReadContainerBytes(std::string_view bytes, bool headerOnly) {
    std::unique_ptr<char[]> copy = CopyBytes(bytes);
    if (!copy) return kLoadCannotOpen;
    AdoptSource(std::move(copy), bytes.size());
    bool concluded = true;
    return ParseContainer(headerOnly, concluded);
}

int FWFileInfo::ReadHexBytes(std::string_view bytes) {
    std::unique_ptr<char[]> copy = CopyBytes(bytes);
    if (!copy) return kLoadCannotOpen;
    AdoptSource(std::move(copy), bytes.size());
    return ParseHex();
}

// States 1-7: header lines 1-7; 8 and 9: optional lines or a marker; 10: a
// marker is required; 11: FirmData lines; 12: CEData lines. The header read
// stops at the first non-empty line after the header.
int FWFileInfo::ParseContainer(bool headerOnly, bool& concluded) {
    Reset();
    const std::string_view source = Source();
    // Section lines of a real file are some 40 to 70 bytes with their line
    // end; the list grows past this if a file holds shorter ones.
    if (!headerOnly) m_firmLines.reserve(std::min(CountLines(source), source.size() / 32 + 1));
    FWFileContents& c = m_contents;
    int state = 1;
    int result = kLoadCannotOpen;
    concluded = false;
    LineSplitter splitter(source);
    std::string_view line;
    bool tooLong = false;
    while (splitter.Next(line, tooLong)) {
        // The header read ends at the first line after the header, whatever it holds.
        if (headerOnly && state >= 10 && (tooLong || !line.empty())) {
            result = kLoadOk;
            break;
        }
        if (tooLong) {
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
    if (result != kLoadCannotOpen) concluded = true;
    if (result == kLoadFormatError) return result;
    result = DecodeSections();
    if (result == kLoadOk) result = CheckRecordGeometry();
    return result;
}

int FWFileInfo::DecodeSections() {
    FWFileContents& c = m_contents;
    // The product code is the first 16 bytes of header line 6.
    std::memcpy(c.m_productCode.data(), c.m_productCodeText.data(), 16);
    c.m_productCode[16] = 0;

    // Each byte takes two characters of its line.
    std::size_t firmText = 0;
    for (const SectionLine& entry : m_firmLines) firmText += entry.m_text.size();
    std::size_t ceText = 0;
    for (const SectionLine& entry : m_ceLines) ceText += entry.m_text.size();
    c.m_firmRecords.reserve(m_firmLines.size(), firmText / 2 + 1);
    c.m_ceRecords.reserve(m_ceLines.size(), ceText / 2 + 1);

    // FirmData: scrambled body, index byte, scramble sum, record checksum.
    std::array<std::uint8_t, SectionLine::kMaxLength / 2 + 1> bytes;
    for (const SectionLine& entry : m_firmLines) {
        if (entry.m_text.size() > SectionLine::kMaxLength) return kLoadFormatError;
        const std::size_t n = DecodeHexText(entry.m_text, bytes.data());
        if (n < 6) return kLoadFormatError;
        std::uint8_t* record = c.m_firmRecords.append(n - 4);
        if (!UnscrambleRecord(record, bytes.data(), n - 1)) return kLoadFormatError;
        unsigned total = bytes[n - 1];
        for (std::size_t i = 0; i < n - 5; ++i) total += record[i];
        if ((total & 0xFF) != 0) return kLoadFormatError;
        record[n - 5] = bytes[n - 1];
    }

    // CEData: a plain start record, then scrambled 16-byte data bodies.
    for (std::size_t i = 0; i < m_ceLines.size(); ++i) {
        const std::string_view text = m_ceLines[i].m_text;
        if (text.size() > SectionLine::kMaxLength) return kLoadFormatError;
        const std::size_t n = DecodeHexText(text, bytes.data());
        if (i == 0) {
            if (n < 4) return kLoadFormatError;
            c.m_ceRecords.push_back(HexRecord(bytes.data(), n));
            continue;
        }
        if (n < 20) return kLoadFormatError;
        if (!UnscrambleRecord(c.m_ceRecords.append(n - 4), bytes.data(), n)) return kLoadFormatError;
    }
    return kLoadOk;
}

// Record lines (":" and at least four bytes) are kept; other lines are
// ignored. Every record must be well formed (hexadecimal digits, its sum),
// and the file must hold an end-of-file record: without one it was cut short.
int FWFileInfo::ParseHex() {
    Reset();
    const std::string_view source = Source();
    // Every record line holds a colon; its bytes take half its characters.
    m_firmLines.reserve(static_cast<std::size_t>(std::count(source.begin(), source.end(), ':')));
    m_contents.m_firmRecords.reserve(m_firmLines.capacity(), source.size() / 2 + 1);
    bool endOfFile = false;
    LineSplitter splitter(source);
    std::string_view line;
    bool tooLong = false;
    while (splitter.Next(line, tooLong)) {
        if (tooLong) return kLoadFormatError;
        // Only record lines count; everything else is ignored.
        if (line.empty() || line[0] != ':') continue;
        const std::string_view text = line.substr(1);
        // Fewer than 4 bytes: skipped.
        if ((text.size() + 1) / 2 < 4) continue;
        // Every character a hexadecimal digit, and the record's bytes sum to zero.
        if (text.size() % 2 != 0) return kLoadFormatError;
        const std::size_t n = text.size() / 2;
        std::uint8_t* bytes = m_contents.m_firmRecords.append(n);
        if (!DecodeHexDigits(text, bytes)) return kLoadFormatError;
        unsigned total = 0;
        for (std::size_t i = 0; i < n; ++i) total += bytes[i];
        if ((total & 0xFF) != 0) return kLoadFormatError;
        if (bytes[3] == 1) endOfFile = true;
        m_firmLines.push_back({text});
    }
    if (!endOfFile) return kLoadFormatError;
    return CheckRecordGeometry();
}

int FWFileInfo::CheckRecordGeometry() const {
    std::int64_t base = 0;
    for (const HexRecord record : m_contents.m_firmRecords) {
        if (record.size() < 4) continue;
        const std::size_t n = record[0];
        // The data bytes sit between the 4-byte head and the record checksum.
        const std::size_t carried = record.size() >= 5 ? record.size() - 5 : 0;
        switch (record[3]) {
            case 0: {
                if (n > carried) return kLoadFormatError;
                const std::int64_t address = record[1] * 256 + record[2] + base;
                if (address >= kImageSpaceSize || address + static_cast<std::int64_t>(n) > kImageSpaceSize) {
                    return kLoadFormatError;
                }
                break;
            }
            case 2:
            case 4: {
                std::uint64_t value = 0;
                for (std::size_t i = 0; i < std::min(n, carried); ++i) {
                    if (value > 0xFFFFFFull) return kLoadFormatError;  // would not fit 32 bits
                    value = value << 8 | record[4 + i];
                }
                base = static_cast<std::int64_t>(value) * (record[3] == 2 ? 16 : 65536);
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
