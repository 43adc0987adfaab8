/*
 * Turns an Intel HEX file and a set of header fields into a container file, then proves the file
 * by reading it back. CheckFields checks each field against the limits in kFields and then the
 * rules that link fields. ReadHexSource runs CheckHexText to get a precise reason for a bad file,
 * then has the image reader load the file and build its blocks. ReadCeArea cuts an optional CEData
 * file into 16-byte records. Convert packs all of this with a ContainerWriter, writes the file
 * atomically and compares the reloaded blocks with those from BuildExpected; PreviewConversion
 * follows the same steps without writing, to fill the pane and report the first problem.
 */
#include "image/conversion.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "app/file_bytes.h"
#include "app/file_replace.h"
#include "app/path_join.h"
#include "app/string_table.h"
#include "image/info_pane.h"
#include "image/product_table.h"

namespace tav {

namespace {

// Passed to ReadRegularFile as the size limit; being the largest size_t, it puts no practical cap
// on the read.
constexpr std::size_t kWholeFile = static_cast<std::size_t>(-1);

// One row per form field: the label that starts each message, the [ConvKit] key, the character
// limit CheckField enforces, and whether an empty value is refused.
struct FieldInfo {
    const char* label;
    const char* key;  // key under [ConvKit]
    std::size_t limit;
    bool required;
};

// Indexed by the ConvField value, so the rows must stay in enum order. The CE_START and CE_FILE
// limits are not checked by CheckField; ParseCeStart caps the start block at 5 digits on its own.
constexpr std::array<FieldInfo, static_cast<std::size_t>(ConvField::Count)> kFields = {{
    {"Product name", "PRODUCT_NAME", kMaxLineLength, true},
    {"Firmware version", "FIRM_VERSION", kMaxLineLength, true},
    {"Chip name", "CHIP_NAME", kMaxLineLength, true},
    {"Product code", "PRODUCT_CODE", 50, true},
    {"Product address", "PRODUCT_ADDRESS", 21, true},
    {"Extra line 1", "OTHER1", kMaxLineLength, false},
    {"Extra line 2", "OTHER2", kMaxLineLength, false},
    {"CEData first block", "CE_START", 5, false},
    {"CEData file", "CE_FILE", 4096, false},
}};

// No bounds check: field must be below ConvField::Count.
const FieldInfo& Info(ConvField field) {
    return kFields[static_cast<std::size_t>(field)];
}

// Always four upper-case digits, e.g. 0x1A2B gives "1A2B" and 5 gives "0005"; the 8-byte buffer
// holds them plus the terminator.
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

// Text after the last '/' or '\', e.g. "C:\out\a.tav" gives "a.tav"; a path ending in a separator
// gives an empty name.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "dir/a.tav" gives "dir", "a.tav" gives "." and "/a.tav" gives "/", so the result is never empty.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// Plain decimal of 1 to 5 digits with no sign or spaces, so v stays below 100000; "65536" passes
// the digit loop but fails the 0xFFFF test. value is left untouched on failure.
bool ParseCeStart(const std::string& text, std::uint16_t& value) {
    if (text.empty() || text.size() > 5) return false;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    if (v > 0xFFFF) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

// The file name line is the base name of the output path; Convert may replace it with its own
// line.
ContainerHeader HeaderOf(const ConversionFields& f) {
    ContainerHeader h;
    h.m_productName = f.productName;
    h.m_firmVersion = f.firmVersion;
    h.m_fileName = BaseName(f.outputPath);
    h.m_chipName = f.chipName;
    h.m_productCode = f.productCode;
    h.m_productAddress = f.productAddress;
    h.m_other1 = f.other1;
    h.m_other2 = f.other2;
    return h;
}

// The CEData area of the fields: no value without a start block; false with
// the reason when the data file cannot be read.
bool ReadCeArea(const ConversionFields& f, std::optional<CEDataArea>& area, std::string& reason) {
    // Cleared first so that no stale area survives a failed or absent start block. An unparsable
    // start gives no area and still returns true; CheckFields reports the bad value instead.
    area.reset();
    std::uint16_t start = 0;
    if (!ParseCeStart(f.ceStart, start)) return true;
    area.emplace();
    area->m_startBlock = start;
    // A start block without a file gives an area holding only the start record.
    if (f.ceFile.empty()) return true;
    FileBytes bytes;
    // A partial read (complete false) counts as failure, like a file that cannot be opened.
    if (!ReadRegularFile(f.ceFile, kWholeFile, bytes) || !bytes.complete) {
        reason = "the CEData file " + f.ceFile + " cannot be opened";
        return false;
    }
    // 16-byte records; the last one is padded with zero bytes.
    for (std::size_t offset = 0; offset < bytes.size; offset += 16) {
        std::array<std::uint8_t, 16> record{};
        const std::size_t n = std::min<std::size_t>(16, bytes.size - offset);
        std::memcpy(record.data(), bytes.data.get() + offset, n);
        area->m_records.push_back(record);
    }
    return true;
}

// The blocks a container of these records and this CEData area gives.
void BuildExpected(const HexSource& source, const std::optional<CEDataArea>& area, FWFileInfo& expected) {
    // The CEData start record carries the start block and then the spare value, both high byte
    // first: start block 0x0102 with spare 0 gives 01 02 00 00.
    for (const HexRecord r : source.image.m_contents.m_firmRecords)
        expected.m_contents.m_firmRecords.push_back(r);
    if (area) {
        const std::uint8_t start[4] = {
            static_cast<std::uint8_t>(area->m_startBlock >> 8), static_cast<std::uint8_t>(area->m_startBlock),
            static_cast<std::uint8_t>(area->m_spare >> 8), static_cast<std::uint8_t>(area->m_spare)};
        expected.m_contents.m_ceRecords.push_back(HexRecord(start, 4));
        for (const auto& record : area->m_records)
            expected.m_contents.m_ceRecords.push_back(HexRecord(record.data(), record.size()));
    }
    // Same argument Convert passes to BuildBlocks after loading the written container, so the two
    // block lists can be compared directly.
    expected.BuildBlocks(true);
}

// Compares block count, then each block's number and data in order; the checksum is compared
// separately.
bool SameBlocks(const TransferRecord& a, const TransferRecord& b) {
    if (a.blocks.size() != b.blocks.size()) return false;
    for (std::size_t i = 0; i < a.blocks.size(); ++i) {
        if (a.blocks[i].blockNo != b.blocks[i].blockNo || a.blocks[i].blockData != b.blocks[i].blockData)
            return false;
    }
    return true;
}

// The header lines as the container writer puts them, for the pane's preview.
std::string HeaderText(const ContainerHeader& h, std::uint16_t checkSum) {
    std::string text;
    for (const std::string* line : {&h.m_productName, &h.m_firmVersion}) text += *line + "\n";
    text += Hex4(checkSum) + "\n";
    for (const std::string* line :
         {&h.m_fileName, &h.m_chipName, &h.m_productCode, &h.m_productAddress, &h.m_other1, &h.m_other2}) {
        if (!line->empty()) text += *line + "\n";
    }
    text += "[FirmData]\n";
    return text;
}

// Only kind and message are set; blocks and checkSum keep their defaults.
ConversionResult Failure(ConversionResult::Kind kind, const std::string& reason) {
    ConversionResult r;
    r.kind = kind;
    r.message = "Not written: " + reason;
    return r;
}

}  // namespace

// Reuses the const switch; the cast strips const from a reference into this non-const object.
std::string& ConversionFields::operator[](ConvField field) {
    return const_cast<std::string&>(static_cast<const ConversionFields&>(*this)[field]);
}

// CeFile and the Count sentinel both resolve to ceFile.
const std::string& ConversionFields::operator[](ConvField field) const {
    switch (field) {
        case ConvField::ProductName:
            return productName;
        case ConvField::FirmVersion:
            return firmVersion;
        case ConvField::ChipName:
            return chipName;
        case ConvField::ProductCode:
            return productCode;
        case ConvField::ProductAddress:
            return productAddress;
        case ConvField::Other1:
            return other1;
        case ConvField::Other2:
            return other2;
        case ConvField::CeStart:
            return ceStart;
        case ConvField::CeFile:
        case ConvField::Count:
            break;
    }
    return ceFile;
}

const char* FieldLabel(ConvField field) {
    return Info(field).label;
}

std::size_t FieldLimit(ConvField field) {
    return Info(field).limit;
}

// An empty result means the value is accepted. Tests run in this order: any CE file path, the
// start block, emptiness, length, line breaks, section markers.
std::string CheckField(ConvField field, std::string_view value) {
    const FieldInfo& info = Info(field);
    const std::string label = info.label;
    if (field == ConvField::CeFile) return {};
    if (field == ConvField::CeStart) {
        std::uint16_t start = 0;
        // An empty start block is allowed and means no CEData area.
        if (value.empty() || ParseCeStart(std::string(value), start)) return {};
        return label + ": a block number from 0 to 65535, or empty for no CEData area";
    }
    if (value.empty())
        return info.required ? label + ": required (an empty line is skipped by the reader)" : "";
    // size() counts bytes, so a multi-byte UTF-8 character uses more than one unit of the limit.
    if (value.size() > info.limit)
        return label + ": at most " + std::to_string(info.limit) + " characters (" +
               std::to_string(value.size()) + " now)";
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') return label + ": one line, without line breaks";
    }
    // Extra lines exactly equal to either section marker are refused.
    if ((field == ConvField::Other1 || field == ConvField::Other2) &&
        (value == "[FirmData]" || value == "[CEData]"))
        return label + ": a section marker cannot be an extra line";
    return {};
}

// Reports only the first problem, fields in enum order first, then the rules that tie two fields
// together.
std::optional<FieldProblem> CheckFields(const ConversionFields& fields) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(ConvField::Count); ++i) {
        const auto field = static_cast<ConvField>(i);
        std::string reason = CheckField(field, fields[field]);
        if (!reason.empty()) return FieldProblem{field, std::move(reason)};
    }
    if (fields.other1.empty() && !fields.other2.empty())
        return FieldProblem{ConvField::Other2, "Extra line 2: needs extra line 1"};
    // Without a start block ReadCeArea ignores the CEData file, so a file with no start block is
    // refused here.
    if (!fields.ceFile.empty() && fields.ceStart.empty())
        return FieldProblem{ConvField::CeStart, "CEData first block: needed for the CEData file"};
    return std::nullopt;
}

// Reads table rows until the first one with typeCode -1. The code keeps all 16 characters
// including padding; the name is the first space-delimited word, e.g. "  AB12 X        " gives
// begin 2, end 6 and the name "AB12".
std::vector<KnownProduct> KnownProducts() {
    std::vector<KnownProduct> products;
    for (const ProductEntry& row : g_productTable) {
        if (row.typeCode == -1) break;
        const std::string code(row.productCode, 16);
        const std::size_t begin = code.find_first_not_of(' ');
        const std::size_t end = code.find(' ', begin);
        products.push_back({code.substr(begin, end == std::string::npos ? end : end - begin), code});
    }
    return products;
}

// "Pump A" and "1.2" give "Pump A_V1.2", then the space becomes '_': "Pump_A_V1.2.tav". Control
// characters and the listed characters are replaced; bytes from 0x80 up are kept.
std::string ProposeOutputName(std::string_view productName, std::string_view firmVersion) {
    if (productName.empty() || firmVersion.empty()) return {};
    std::string name(productName);
    name += "_";
    if (firmVersion.front() != 'V' && firmVersion.front() != 'v') name += "V";
    name += firmVersion;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || std::strchr("/\\:*?\"<>| ", c) != nullptr) c = '_';
    }
    return name + ".tav";
}

// Two passes: the first checks each line's length, digits and record checksum and notes whether an
// end-of-file record exists; the second places data records in the image space.
HexCheck CheckHexText(std::string_view text) {
    HexCheck check;
    auto fail = [&check](HexCheck::Kind kind, int line, const std::string& reason) {
        check.kind = kind;
        check.line = line;
        check.reason = line > 0 ? "line " + std::to_string(line) + " of the HEX file: " + reason : reason;
        return check;
    };
    // Keeps the source line number so second-pass messages can point to it.
    struct Placed {
        int line;
        ByteString bytes;
    };
    std::vector<Placed> records;
    bool endOfFile = false;
    int number = 0;
    while (!text.empty()) {
        ++number;
        // As the reader splits lines: a carriage return belongs to the line
        // end only in front of a line feed.
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Length is tested before non-record lines are skipped, so any overlong line fails, record
        // or not.
        if (line.size() > kMaxLineLength)
            return fail(HexCheck::Format, number,
                        "longer than " + std::to_string(kMaxLineLength) + " characters");
        if (line.empty() || line[0] != ':') continue;
        const std::string_view digits = line.substr(1);
        // Fewer than 7 digits is skipped: 6 digits gives (6+1)/2 = 3. From 7 digits on the line is
        // checked (7 then fails as odd), so every kept record has at least 4 bytes and bytes[3]
        // exists.
        if ((digits.size() + 1) / 2 < 4) continue;  // the reader passes these over
        for (std::size_t i = 0; i < digits.size(); ++i) {
            const char c = digits[i];
            const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
            if (!hex) {
                const auto u = static_cast<unsigned char>(c);
                char shown[16];
                // Printable characters are shown quoted, others as a hex byte; the ':' counts as
                // column 1.
                if (u >= 0x20 && u < 0x7F)
                    std::snprintf(shown, sizeof shown, "'%c'", c);
                else
                    std::snprintf(shown, sizeof shown, "byte 0x%02X", u);
                return fail(HexCheck::Format, number,
                            std::string(shown) + " in column " + std::to_string(i + 2) +
                                " is not a hexadecimal digit");
            }
        }
        if (digits.size() % 2 != 0)
            return fail(HexCheck::Format, number, "an odd number of hexadecimal digits");
        ByteString bytes;
        DecodeHexDigits(digits, bytes);
        unsigned total = 0;
        // Sums all bytes but the checksum, which must make the low byte of the total zero: for
        // :00000001FF the total is 1, so 0xFF is needed.
        for (std::size_t i = 0; i + 1 < bytes.size(); ++i) total += bytes[i];
        const auto expected = static_cast<std::uint8_t>((0x100 - (total & 0xFF)) & 0xFF);
        if (bytes.back() != expected) {
            char reason[96];
            std::snprintf(reason, sizeof reason, "the record checksum is %02X, the record's bytes need %02X",
                          bytes.back(), expected);
            return fail(HexCheck::Format, number, reason);
        }
        // An end-of-file record anywhere satisfies this check; lines after it are still checked in
        // this pass.
        if (bytes[3] == 1) endOfFile = true;
        records.push_back({number, std::move(bytes)});
    }
    if (!endOfFile)
        return fail(HexCheck::Format, 0,
                    "the HEX file has no end-of-file record (:00000001FF): it was cut short");

    // Where the builder places each data record, up to the end-of-file record.
    std::int64_t base = 0;
    // The second pass stops at the first end-of-file record.
    for (const Placed& p : records) {
        const ByteString& r = p.bytes;
        const std::size_t n = r[0];
        // Bytes between the 4 header bytes and the checksum; a 4-byte record carries none.
        const std::size_t carried = r.size() >= 5 ? r.size() - 5 : 0;
        if (r[3] == 1) break;
        if (r[3] == 0) {
            // A count above the bytes carried is refused; more bytes than the count are not
            // refused here.
            if (n > carried)
                return fail(HexCheck::Format, p.line,
                            "the byte count says " + std::to_string(n) + " data bytes, the record carries " +
                                std::to_string(carried));
            // The 16-bit field plus the current base: base 0x10000 and field 0x0200 give 0x10200.
            const std::int64_t address = r[1] * 256 + r[2] + base;
            // The end is exclusive, so data ending exactly at kImageSpaceSize pass.
            if (address >= kImageSpaceSize || address + static_cast<std::int64_t>(n) > kImageSpaceSize) {
                char reason[160];
                std::snprintf(reason, sizeof reason,
                              "data at image address 0x%llX lie outside the image space (0x%llX bytes, "
                              "blocks 0 to %lld)",
                              static_cast<unsigned long long>(address),
                              static_cast<unsigned long long>(kImageSpaceSize),
                              static_cast<long long>(kImageSpaceSize / kBlockSize - 1));
                return fail(HexCheck::OutOfRange, p.line, reason);
            }
        } else if (r[3] == 2 || r[3] == 4) {
            // Big-endian value from up to n carried bytes; refusing to shift once it exceeds 24
            // bits keeps it within 32 bits while allowing leading zero bytes.
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < std::min(n, carried); ++i) {
                if (value > 0xFFFFFFull)
                    return fail(HexCheck::OutOfRange, p.line,
                                "the address record's value is wider than 32 bits");
                value = value << 8 | r[4 + i];
            }
            // Type 2 is a segment times 16, type 4 an upper half times 65536: type 2 value 0x1000
            // gives base 0x10000. Other record types leave the base unchanged.
            base = static_cast<std::int64_t>(value) * (r[3] == 2 ? 16 : 65536);
        }
    }
    return check;
}

// The check runs first for a precise reason; the reader then loads the same text.
HexSource ReadHexSource(const std::string& path) {
    HexSource source;
    FileBytes bytes;
    if (!ReadRegularFile(path, kWholeFile, bytes) || !bytes.complete) {
        source.check.kind = HexCheck::CannotOpen;
        source.check.reason = "the HEX file " + path + " cannot be opened";
        return source;
    }
    const std::string_view text(bytes.data.get(), bytes.size);
    source.check = CheckHexText(text);
    if (source.check.kind != HexCheck::Ok) return source;
    if (source.image.ReadHexBytes(text) != kLoadOk) {
        // The reader and the check above follow the same rules; should they
        // ever part, the reader's verdict stands.
        source.check.kind = HexCheck::Format;
        source.check.reason = LoadString(str::FormatError);
        return source;
    }
    // Blocks are built only for a file that loaded.
    source.image.BuildBlocks(false);
    return source;
}

// The CEData result is kept and reported only after the HEX file and field problems, so the first
// problem in that order is shown.
ConversionPreview PreviewConversion(const ConversionFields& fields, const HexSource& source) {
    ConversionPreview preview;
    std::optional<CEDataArea> area;
    std::string reason;
    const bool ceRead = ReadCeArea(fields, area, reason);
    if (source.check.kind == HexCheck::Ok && !fields.hexPath.empty()) {
        FWFileInfo expected;
        BuildExpected(source, area, expected);
        preview.blocks = expected.m_transfer.blocks.size();
        preview.checkSum = BlocksCheckSum(expected.m_transfer);
    }
    FWFileInfo pane;
    // The header-only text goes through the container reader, so the pane shows what a reader
    // would make of these lines.
    pane.ReadContainerBytes(HeaderText(HeaderOf(fields), preview.checkSum), true);
    preview.paneText = BuildInfoPaneText(pane.m_contents, Manufacturing);

    if (fields.hexPath.empty()) {
        preview.problem = "Choose a HEX file.";
    } else if (source.check.kind != HexCheck::Ok) {
        preview.problem = source.check.reason;
    } else if (const auto problem = CheckFields(fields)) {
        preview.problem = problem->reason;
    } else if (!ceRead) {
        preview.problem = reason;
    } else if (fields.outputPath.empty()) {
        preview.problem = "Output file: required";
    }
    preview.ready = preview.problem.empty();
    return preview;
}

// Order: fields, output path, HEX file, CEData, packing, expected blocks, folder, write,
// read-back; the first failure ends it.
ConversionResult Convert(const ConversionFields& fields, ContainerWriter& writer,
                         const std::string& fileNameLine) {
    if (const auto problem = CheckFields(fields)) return Failure(ConversionResult::BadField, problem->reason);
    if (fields.outputPath.empty()) return Failure(ConversionResult::BadField, "Output file: required");
    const HexSource source = ReadHexSource(fields.hexPath);
    switch (source.check.kind) {
        case HexCheck::Ok:
            break;
        case HexCheck::CannotOpen:
            return Failure(ConversionResult::HexCannotOpen, source.check.reason + ".");
        case HexCheck::Format:
            return Failure(ConversionResult::HexFormat, source.check.reason + ".");
        case HexCheck::OutOfRange:
            return Failure(ConversionResult::OutOfRange, source.check.reason + ".");
    }
    std::optional<CEDataArea> area;
    std::string reason;
    if (!ReadCeArea(fields, area, reason)) return Failure(ConversionResult::HexCannotOpen, reason + ".");

    std::string text;
    std::string error;
    ContainerHeader header = HeaderOf(fields);
    // A non-empty fileNameLine replaces the base name of the output path.
    if (!fileNameLine.empty()) header.m_fileName = fileNameLine;
    // Pack failures are reported as OutOfRange.
    if (!writer.Pack(header, source.image.m_contents.m_firmRecords, area, text, error))
        return Failure(ConversionResult::OutOfRange, error + ".");

    // What the file must give: the HEX file's blocks, then the CEData area.
    FWFileInfo expected;
    BuildExpected(source, area, expected);

    const std::string folder = FolderOf(fields.outputPath);
    // The folder is tested before the write for a clearer message than the write failure alone
    // would give.
    if (!IsFolderWritable(folder))
        return Failure(
            ConversionResult::NotWritable,
            "the folder " + folder + " cannot be written. Choose another folder or ask for write access.");
    if (!WriteFileAtomically(fields.outputPath, text, FileAccess::ReadableByAll))
        return Failure(ConversionResult::NotWritable,
                       fields.outputPath +
                           " cannot be written (disk full, or the name is taken by a folder?). "
                           "Choose another name or folder.");

    // The written file is reloaded and its blocks must equal the expected ones; its stored CHECK
    // SUM must also equal the sum of the blocks it gives.
    FWFileInfo back;
    const int loaded = back.LoadContainer(fields.outputPath);
    if (loaded == kLoadOk) back.BuildBlocks(true);
    if (loaded != kLoadOk || !SameBlocks(back.m_transfer, expected.m_transfer) ||
        back.m_transfer.checkSum != BlocksCheckSum(back.m_transfer))
        return Failure(
            ConversionResult::ReadBack,
            fields.outputPath + " was written but does not read back as the HEX file; do not use it.");

    ConversionResult r;
    r.blocks = back.m_transfer.blocks.size();
    r.checkSum = back.m_transfer.checkSum;
    // The byte sequence E2 80 94 is an em dash in UTF-8.
    r.message = "Written: " + fields.outputPath + " \xE2\x80\x94 " + std::to_string(r.blocks) +
                " blocks, CHECK SUM " + Hex4(r.checkSum);
    return r;
}

// A limit of 0 only probes; true when ReadRegularFile succeeds, whatever was read.
bool OutputExists(const std::string& path) {
    FileBytes probe;
    return ReadRegularFile(path, 0, probe);
}

// The first known product supplies name and padded 16-character code; CEData fields stay empty, so
// no CEData area.
ConversionFields DefaultFields() {
    ConversionFields f;
    const std::vector<KnownProduct> products = KnownProducts();
    if (!products.empty()) {
        f.productName = products.front().name;
        f.productCode = products.front().code;
    }
    f.firmVersion = "1.00";
    f.chipName = "FLASH";
    f.productAddress = "00000000";
    return f;
}

// The field's key under [ConvKit].
const char* FieldKey(ConvField field) {
    return Info(field).key;
}

}  // namespace tav
