#pragma once
// The conversion tool's rules without a toolkit: the header fields and their
// limits, the HEX file's check with line numbers, the preview, the proposed
// output name and the conversion itself (pack, write atomically, read back).
// ConvKit's windows (over convkit/convkit_session.h) and `tav-cli pack` both
// go through here, so the same inputs and the same key seed give the same
// file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/container_writer.h"
#include "image/fw_file_info.h"

namespace tav {

// The fields a person fills in, in the order the windows show them.
enum class ConvField {
    ProductName,     // header line 1
    FirmVersion,     // header line 2
    ChipName,        // header line 5
    ProductCode,     // header line 6: its first 16 characters are the product code
    ProductAddress,  // header line 7
    Other1,          // header line 8 (optional)
    Other2,          // header line 9 (optional, needs line 8)
    CeStart,         // first CEData block number (empty: no CEData area)
    CeFile,          // binary file with the CEData contents (optional)
    Count
};

struct ConversionFields {
    std::string hexPath;
    std::string productName;
    std::string firmVersion;
    std::string chipName;
    std::string productCode;
    std::string productAddress;
    std::string other1;
    std::string other2;
    std::string ceStart;  // decimal, 0 to 65535; empty: no CEData area
    std::string ceFile;   // empty: a CEData area of the start record only
    std::string outputPath;

    std::string& operator[](ConvField field);
    const std::string& operator[](ConvField field) const;
};

// The label a window shows for a field ("Product name", ...).
const char* FieldLabel(ConvField field);
// Most characters a field may hold: what the container reader keeps of that
// line (511, or 50 and 21 for the product code and address lines).
std::size_t FieldLimit(ConvField field);

// Why the field's value cannot go into a container ("" when it can). Checks
// one field alone; CheckFields adds the rules between fields.
std::string CheckField(ConvField field, std::string_view value);
// The first field that cannot be used and why, or no value when all can.
struct FieldProblem {
    ConvField field;
    std::string reason;
};
std::optional<FieldProblem> CheckFields(const ConversionFields& fields);

// A known product for the drop-down: the product name shown and the product
// code line that goes with it.
struct KnownProduct {
    std::string name;  // " RM310 PORTABLE " gives "RM310"
    std::string code;  // the 16-character product code as the table holds it
};
std::vector<KnownProduct> KnownProducts();

// The output file's name for product and version: "RM310" and "1.10" give
// "RM310_V1.10.tav" (a version that starts with V or v keeps it). Characters
// a file name cannot hold become '_'. Empty when product or version is.
std::string ProposeOutputName(std::string_view productName, std::string_view firmVersion);

// The HEX file read and checked line by line: the first fault with its line
// number, as the HEX reader judges the file (a record of hexadecimal digit
// pairs and a matching checksum, an end-of-file record, every data byte
// inside the image space).
struct HexCheck {
    enum Kind { Ok, CannotOpen, Format, OutOfRange } kind = Ok;
    int line = 0;        // 1-based line of the fault (0: the file as a whole)
    std::string reason;  // what is wrong, with the line number
};
HexCheck CheckHexText(std::string_view text);

// A HEX file with its records and the blocks they give.
struct HexSource {
    HexCheck check;
    FWFileInfo image;  // records as LoadHex leaves them; the blocks built from them
};
HexSource ReadHexSource(const std::string& path);

// What the windows show beside the fields while a person types.
struct ConversionPreview {
    bool ready = false;      // a HEX file is read and every field can be used
    std::string paneText;    // the main window's information pane for the file (manufacturing mode)
    std::size_t blocks = 0;  // blocks the file will hold (firmware and CEData)
    std::uint16_t checkSum = 0;
    std::string problem;  // why Convert cannot run now ("" when ready)
};
ConversionPreview PreviewConversion(const ConversionFields& fields, const HexSource& source);

struct ConversionResult {
    enum Kind {
        Written,
        BadField,       // a field cannot be used
        HexCannotOpen,  // the HEX file or the CEData file cannot be opened
        HexFormat,      // the HEX file has a format error (line number in the message)
        OutOfRange,     // the image does not fit the image space
        NotWritable,    // the folder or the file cannot be written
        ReadBack,       // the written file does not read back as the HEX file
    } kind = Written;
    std::string message;  // "Written: <path> — <blocks> blocks, CHECK SUM <hex>" or why not
    std::size_t blocks = 0;
    std::uint16_t checkSum = 0;
};

// Packs the HEX file and the fields into a container at fields.outputPath:
// written to a new file, renamed over the target, then read back with the
// container reader and compared block for block with what the HEX file and
// the CEData area give. An existing file is replaced: the caller asks first
// (OutputExists). The writer supplies the record keys (a fixed seed gives the
// same bytes every time). Header line 4 is the output's file name unless
// fileNameLine gives another.
ConversionResult Convert(const ConversionFields& fields, ContainerWriter& writer,
                         const std::string& fileNameLine = std::string());

bool OutputExists(const std::string& path);

// The key of a field under [ConvKit] in the settings file.
const char* FieldKey(ConvField field);

// Fields for a first start: the first known product, version 1.00, chip
// FLASH, address 00000000.
ConversionFields DefaultFields();

}  // namespace tav
