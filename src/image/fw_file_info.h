#pragma once
// The firmware image record: the header texts of a firmware file, its section
// lines and decoded records, and the transfer record a write consumes.
//
// Two readers fill it: the container reader (our own scrambled text format)
// and the Intel HEX reader. BuildBlocks turns the decoded records into the
// block table. Load results are the same for every reader:
//   0 loaded, -1 the file cannot be opened (str::CannotOpen), -2 format error (str::FormatError).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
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
// The largest firmware file a loader reads: every block the line's 16-bit
// block number can name (65536 blocks of 1024 bytes), three times over for
// the hex text and the record frames around it. A larger file is refused as
// a format error before any of it is read.
inline constexpr std::uint64_t kMaxFirmwareFileBytes = 3ull * 65536 * 1024;
// A reader line holds at most this many characters (line end not counted).
inline constexpr std::size_t kMaxLineLength = 511;

// A byte string that owns its bytes (records being made, decoding results).
using ByteString = std::vector<std::uint8_t>;

// One Intel HEX record in byte form (FirmData), or a CEData start record / data
// body: a view of bytes kept elsewhere, normally in a RecordList.
class HexRecord {
  public:
    using value_type = std::uint8_t;
    using iterator = const std::uint8_t*;
    using const_iterator = const std::uint8_t*;

    HexRecord() = default;
    HexRecord(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    // A view of an owned byte string; it must outlive the view.
    HexRecord(const ByteString& bytes) : m_data(bytes.data()), m_size(bytes.size()) {}  // NOLINT: implicit

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::uint8_t operator[](std::size_t i) const { return m_data[i]; }
    const std::uint8_t* begin() const { return m_data; }
    const std::uint8_t* end() const { return m_data + m_size; }

    friend bool operator==(HexRecord a, HexRecord b) {
        return a.m_size == b.m_size && (a.m_size == 0 || std::memcmp(a.m_data, b.m_data, a.m_size) == 0);
    }

  private:
    const std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// A list of records kept end to end in one byte store: adding a record copies
// its bytes and allocates only when the store grows. Elements are views valid
// until the list next changes.
class RecordList {
  public:
    class const_iterator {
      public:
        using value_type = HexRecord;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        using reference = HexRecord;
        using pointer = void;
        const_iterator() = default;
        const_iterator(const RecordList* list, std::size_t index) : m_list(list), m_index(index) {}
        HexRecord operator*() const { return (*m_list)[m_index]; }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++m_index;
            return old;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }

      private:
        const RecordList* m_list = nullptr;
        std::size_t m_index = 0;
    };
    using value_type = HexRecord;
    using iterator = const_iterator;

    RecordList() = default;
    RecordList(std::initializer_list<HexRecord> records) {
        for (HexRecord r : records) push_back(r);
    }

    std::size_t size() const { return m_ends.size(); }
    bool empty() const { return m_ends.empty(); }
    HexRecord operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : m_ends[i - 1];
        return HexRecord(m_bytes.data() + begin, m_ends[i] - begin);
    }
    HexRecord front() const { return (*this)[0]; }
    HexRecord back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Keeps the storage for the next load.
    void clear() {
        m_bytes.clear();
        m_ends.clear();
    }
    void reserve(std::size_t records, std::size_t bytes) {
        m_ends.reserve(records);
        m_bytes.reserve(bytes);
    }
    // Room for a new last record of n bytes, for the caller to fill.
    std::uint8_t* append(std::size_t n) {
        const std::size_t begin = m_bytes.size();
        m_bytes.resize(begin + n);
        m_ends.push_back(begin + n);
        return m_bytes.data() + begin;
    }
    // Copies the bytes (which must not lie in this list) as a new last record.
    void push_back(HexRecord record) {
        if (record.size() != 0)
            std::memcpy(append(record.size()), record.data(), record.size());
        else
            append(0);
    }

    friend bool operator==(const RecordList& a, const RecordList& b) {
        return a.m_bytes == b.m_bytes && a.m_ends == b.m_ends;
    }

  private:
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::size_t> m_ends;  // end offset of each record in m_bytes
};

// The text of one section line; never longer than kMaxLength characters. A view
// of the loaded file's bytes, held by the FWFileInfo that read them.
struct SectionLine {
    static constexpr std::size_t kMaxLength = 64;
    std::string_view m_text;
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
    RecordList m_firmRecords;
    RecordList m_ceRecords;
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
    // The section lines are views of the record's own copy of the file, so a
    // record moves but is never copied.
    FWFileInfo(FWFileInfo&&) = default;
    FWFileInfo& operator=(FWFileInfo&&) = default;
    FWFileInfo(const FWFileInfo&) = delete;
    FWFileInfo& operator=(const FWFileInfo&) = delete;

    // Empties the header texts, the section lines and the decoded records and
    // zero-fills the fixed fields. m_transfer is left alone.
    void Reset();

    // The path loaders read only a regular file (a folder, FIFO, device or
    // socket is refused without waiting on it) and give -1, leaving the
    // record untouched, when it cannot be opened or read to its end. They
    // then read its bytes with the byte-range reader of the same name.

    // Reads only the header of a container file: 0, -1, or -2 for a line over
    // 511 characters met before the header ends.
    int LoadContainerHeader(const std::string& path);
    // Reads and decodes a whole container file: 0, -1 or -2.
    int LoadContainer(const std::string& path);
    // Decodes m_firmLines and m_ceLines into records: 0 or -2.
    int DecodeSections();
    // Reads an Intel HEX file: 0, -1 or -2.
    int LoadHex(const std::string& path);

    // The readers over bytes already in memory (the record keeps a copy):
    // 0 or -2, with the same rules as the path loaders.
    int ReadContainerBytes(std::string_view bytes, bool headerOnly);
    int ReadHexBytes(std::string_view bytes);

    // Why the last path loader refused the file beyond its result, for the
    // user: its size when it was larger than kMaxFirmwareFileBytes; else empty.
    std::string LoadFailureDetail() const;

    // The SHA-256 of the bytes the last loader read, as 64 lower-case hex
    // digits (the file as it was when loaded).
    std::string SourceSha256Hex() const;
    // Those bytes themselves (a signature is checked over what was loaded).
    std::string_view SourceBytes() const { return Source(); }

    // Rebuilds m_transfer from the decoded records. The debugger-output lines
    // ("Vec = %d\n", "check sum = %04X\n") go to debugOutput; an empty sink drops them.
    int BuildBlocks(bool fromContainer, const std::function<void(const std::string&)>& debugOutput = {});

    // Walks the firmware records the way BuildBlocks places them and returns -2
    // when a data record would fall outside the image space, claims more bytes
    // than it carries, or an address record's value does not fit 32 bits; else 0.
    int CheckRecordGeometry() const;

    FWFileContents m_contents;
    std::vector<SectionLine> m_firmLines;
    std::vector<SectionLine> m_ceLines;
    TransferRecord m_transfer;

  private:
    // Takes the file's bytes as the record's own; the section lines view them.
    void AdoptSource(std::unique_ptr<char[]> bytes, std::size_t size);
    std::string_view Source() const { return {m_source.get(), m_sourceSize}; }
    // Parses the adopted bytes. concluded is false when the header read ran
    // out of bytes before it could decide (only possible on a prefix of a file).
    int ParseContainer(bool headerOnly, bool& concluded);
    int ParseHex();

    // Reads the whole file at path into the record: 0, -1, or -2 for a file
    // larger than kMaxFirmwareFileBytes (then m_refusedSize holds its size).
    int AdoptWholeFile(const std::string& path);

    std::unique_ptr<char[]> m_source;
    std::size_t m_sourceSize = 0;
    std::uint64_t m_refusedSize = 0;
};

// True when the path's extension is "hex" in any letter case.
bool IsHexFile(std::string_view path);

// The container files' hex-text rule: pairs of characters, each worth
// (c - '0') as a signed 8-bit value, less 7 above 9. Nothing is rejected;
// a missing last character counts as code 0.
ByteString DecodeHexText(std::string_view text);
// The same into out, which has room for (text.size() + 1) / 2 bytes; returns that count.
std::size_t DecodeHexText(std::string_view text, std::uint8_t* out);

// Strict hexadecimal decoding for HEX files: digits 0-9, A-F and a-f, an even
// count. Returns false (bytes unspecified) for anything else.
bool DecodeHexDigits(std::string_view text, ByteString& bytes);
// The same into out, which has room for text.size() / 2 bytes.
bool DecodeHexDigits(std::string_view text, std::uint8_t* out);

// Unscrambles a record: src holds `length` bytes (body with the key byte
// inserted, index byte, 16-bit scramble sum). Writes length - 4 body bytes to
// dst and returns true when the scramble sum matches.
bool UnscrambleRecord(std::uint8_t* dst, const std::uint8_t* src, std::size_t length);

// The CHECK SUM text as a 16-bit value: converted like strtol with base 16
// where long has 32 bits (an out-of-range value clamps to -2^31 or 2^31-1),
// then the low 16 bits.
std::uint16_t ConvertCheckSumText(std::string_view text);

}  // namespace tav
