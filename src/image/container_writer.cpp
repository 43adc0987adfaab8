/*
 * Turns a header, Intel HEX records and an optional CEData area into a container's text and writes
 * it to a file. MakeBodies rewrites the records into checksum-less bodies that each fit one line.
 * Pack rebuilds the transfer blocks from those bodies with FWFileInfo to get the checksum line,
 * then writes the header lines, a [FirmData] section of scrambled records and a [CEData] section.
 * Each scrambled line hides a random key byte and carries that byte's position and the plain
 * body's 16-bit sum. The random source is seeded either from random_device or from a given seed.
 */
#include "image/container_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/file_replace.h"
#include "app/hex_encode.h"
#include "image/byte_sum.h"

namespace tav {

namespace {

constexpr std::size_t kMaxPiece = 16;  // data bytes per piece when a record is split

std::uint8_t RecordChecksum(HexRecord body) {
    return HexRecordChecksum(body);
}

// A segment value up to 0xFFFF fits the usual two-byte type-2 record, e.g. 0x8000 gives
// {2,0,0,2,0x80,0x00}. A wider value such as 0x12345 becomes {4,0,0,2,0x00,0x01,0x23,0x45}, which
// the builder reads in full because it takes as many value bytes as the count gives.
ByteString SegmentRecord(std::uint64_t value) {
    if (value <= 0xFFFF) {
        return {2, 0, 0, 2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    }
    return {4,
            0,
            0,
            2,
            static_cast<std::uint8_t>(value >> 24),
            static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value)};
}

// Turns Intel HEX records into container bodies (records without their
// checksum) that each fit one section line, with the same effect on the blocks.
bool MakeBodies(const RecordList& records, std::vector<ByteString>& bodies, std::string& error) {
    // segmentValue is the segment in force, needed to move it for split pieces; lastSegment is the
    // record to put back after such a move.
    std::uint64_t segmentValue = 0;
    std::optional<ByteString> lastSegment;
    for (const HexRecord record : records) {
        if (record.size() < 4) continue;  // the builder passes these over
        // The body is the record without its trailing checksum byte; a record of 4 bytes has none
        // to drop.
        ByteString body(record.begin(), record.size() >= 5 ? record.end() - 1 : record.end());
        const std::size_t n = record[0];
        const std::size_t carried = record.size() >= 5 ? record.size() - 5 : 0;
        const std::uint8_t type = record[3];
        if (type == 2) {
            segmentValue = 0;
            for (std::size_t i = 0; i < std::min(n, carried); ++i)
                segmentValue = segmentValue << 8 | record[4 + i];
            lastSegment = body;
        }
        if (type == 4) {
            // An extended linear address becomes the segment record with the
            // same effect, the one address record every container reader knows.
            std::uint64_t linear = 0;
            for (std::size_t i = 0; i < std::min(n, carried); ++i) linear = linear << 8 | record[4 + i];
            if (linear > 0xFFFF) {
                error = "an extended linear address record holds a value wider than 16 bits";
                return false;
            }
            // Upper 16 address bits equal a segment 4096 times as large, since the builder
            // multiplies one by 65536 and the other by 16: linear 0x0008 gives base 0x80000, i.e.
            // segment 0x8000.
            segmentValue = linear << 12;
            body = SegmentRecord(segmentValue);
            lastSegment = body;
        }
        if (body.size() <= ContainerWriter::kMaxFirmBody) {
            bodies.push_back(std::move(body));
            continue;
        }
        // Only data records can be split; any other record type longer than a line is refused.
        if (type != 0) {
            error = "a record of type " + std::to_string(type) + " is too long for a container line";
            return false;
        }
        if (n > carried) {
            error = "a data record claims more bytes than it carries";
            return false;
        }
        const std::uint32_t address = record[1] * 256u + record[2];
        bool moved = false;
        // A record that claims no bytes still lists the block at its address
        // (the builder does so): it becomes one empty piece.
        const std::size_t end = std::max<std::size_t>(n, 1);
        // Each piece takes up to kMaxPiece bytes, e.g. 40 bytes at 0xFFF0 become 16 at 0xFFF0,
        // then 16 at 0x0000 and 8 at 0x0010, each of the last two after its own segment record one
        // 64 KiB step up.
        for (std::size_t offset = 0; offset < end; offset += kMaxPiece) {
            const std::size_t length = std::min(kMaxPiece, n - offset);
            // A piece that starts below 0x10000 keeps the current segment even if it runs past
            // that address, as the builder adds the address to the base without wrapping.
            std::uint32_t pieceAddress = address + static_cast<std::uint32_t>(offset);
            if (pieceAddress > 0xFFFF) {
                // Past the 16-bit address: move the segment up by 64 KiB for this piece.
                bodies.push_back(SegmentRecord(segmentValue + 0x1000u * (pieceAddress >> 16)));
                pieceAddress &= 0xFFFF;
                moved = true;
            }
            ByteString piece;
            piece.reserve(4 + length);
            piece.push_back(static_cast<std::uint8_t>(length));
            piece.push_back(static_cast<std::uint8_t>(pieceAddress >> 8));
            piece.push_back(static_cast<std::uint8_t>(pieceAddress));
            piece.push_back(0);
            for (std::size_t i = 0; i < length; ++i) piece.push_back(record[4 + offset + i]);
            bodies.push_back(std::move(piece));
        }
        // Later records expect the segment that was in force, so it is restored; a file without
        // one gets segment 0, the builder's starting base.
        if (moved) bodies.push_back(lastSegment ? *lastSegment : SegmentRecord(0));
    }
    return true;
}

bool IsUsableLine(const std::string& text) {
    // A header line must be non-empty, fit the length limit and hold no CR or LF, which would
    // break it into more lines of the file.
    return !text.empty() && text.size() <= kMaxLineLength && text.find_first_of("\r\n") == std::string::npos;
}

bool CheckHeader(const ContainerHeader& h, std::string& error) {
    const std::pair<const char*, const std::string*> required[] = {
        {"product name", &h.m_productName}, {"firmware version", &h.m_firmVersion},
        {"file name", &h.m_fileName},       {"chip name", &h.m_chipName},
        {"product code", &h.m_productCode}, {"product address", &h.m_productAddress},
    };
    for (const auto& [name, text] : required) {
        if (!IsUsableLine(*text)) {
            error = std::string("the ") + name + " must be one line of 1 to 511 characters";
            return false;
        }
    }
    if (h.m_productCode.size() > 50) {
        error = "the product code line holds at most 50 characters";
        return false;
    }
    if (h.m_productAddress.size() > 21) {
        error = "the product address holds at most 21 characters";
        return false;
    }
    // The extra lines are optional, but a line equal to a section marker would read the same as
    // the marker line written after the header.
    for (const std::string* other : {&h.m_other1, &h.m_other2}) {
        if (other->empty()) continue;
        if (!IsUsableLine(*other) || *other == "[FirmData]" || *other == "[CEData]") {
            error = "an extra line must be one line of at most 511 characters and not a section marker";
            return false;
        }
    }
    // Pack leaves empty lines out, so a second extra line on its own would land in the first one's
    // place.
    if (h.m_other1.empty() && !h.m_other2.empty()) {
        error = "the second extra line needs the first";
        return false;
    }
    return true;
}

}  // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
    return HexEncode(bytes, size, HexCase::Upper);
}

// random_device seeds each writer differently; the seeded constructor repeats the same keys and
// positions, so the same input packs to the same text.
ContainerWriter::ContainerWriter() : m_random(std::random_device{}()) {}

ContainerWriter::ContainerWriter(std::uint64_t seed) : m_random(seed) {}

// Body bytes lowered by the key's step, the key byte put in at a random
// position, then the position and the 16-bit sum of the plain body.
ByteString ContainerWriter::Scramble(const std::uint8_t* body, std::size_t size) {
    const auto key = static_cast<std::uint8_t>(m_random() & 0xFF);
    // k lies in 0..size, so the key may also follow the last byte.
    const std::size_t k = static_cast<std::size_t>(m_random() % (size + 1));
    // d is the key when odd and its negation mod 256 when even: key 0x03 lowers each byte by 3
    // (0x10 to 0x0D), key 0x04 gives d 0xFC and so raises each byte by 4 (0x10 to 0x14), and key 0
    // leaves the bytes unchanged.
    const unsigned d = (key & 1) ? key : (256u - key) % 256u;
    ByteString out;
    out.reserve(size + 4);
    // The sum is taken over the plain body, before the shift.
    const std::uint16_t sum = Sum16(std::span(body, size));
    for (std::size_t j = 0; j < size; ++j) {
        if (j == k) out.push_back(key);
        out.push_back(static_cast<std::uint8_t>((body[j] + 256u - d) & 0xFF));
    }
    if (k == size) out.push_back(key);
    out.push_back(static_cast<std::uint8_t>(k));
    out.push_back(static_cast<std::uint8_t>((sum >> 8) & 0xFF));
    out.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    return out;
}

std::string ContainerWriter::ScrambleFirmRecord(HexRecord body) {
    ByteString bytes = Scramble(body.data(), body.size());
    // The HEX record checksum of the plain body follows the scrambled bytes; CEData lines carry
    // none.
    bytes.push_back(RecordChecksum(body));
    return HexText(bytes.data(), bytes.size());
}

std::string ContainerWriter::ScrambleCeRecord(const std::array<std::uint8_t, 16>& body) {
    ByteString bytes = Scramble(body.data(), body.size());
    return HexText(bytes.data(), bytes.size());
}

bool ContainerWriter::Pack(const ContainerHeader& header, const RecordList& hexRecords,
                           const std::optional<CEDataArea>& ceData, std::string& text, std::string& error) {
    if (!CheckHeader(header, error)) return false;
    std::vector<ByteString> bodies;
    if (!MakeBodies(hexRecords, bodies, error)) return false;

    // The checksum is that of the blocks the builder makes from this file.
    FWFileInfo image;
    for (const ByteString& body : bodies) {
        // The builder reads full HEX records, so the checksum byte is put back; without it the
        // carried count, size minus 5, would fall one short.
        std::uint8_t* record = image.m_contents.m_firmRecords.append(body.size() + 1);
        std::memcpy(record, body.data(), body.size());
        record[body.size()] = RecordChecksum(body);
    }
    // Checked on the bodies after splitting, so the builder sees the same records that get
    // written.
    if (image.CheckRecordGeometry() != kLoadOk) {
        error =
            "a data record lies outside the 0x87000-byte image space or claims more bytes than it carries";
        return false;
    }
    if (ceData) {
        // The start record holds the start block, then the spare value, each big-endian; the
        // builder numbers the CEData blocks from its first two bytes.
        const std::uint8_t start[4] = {static_cast<std::uint8_t>(ceData->m_startBlock >> 8),
                                       static_cast<std::uint8_t>(ceData->m_startBlock),
                                       static_cast<std::uint8_t>(ceData->m_spare >> 8),
                                       static_cast<std::uint8_t>(ceData->m_spare)};
        image.m_contents.m_ceRecords.push_back(HexRecord(start, 4));
        for (const auto& record : ceData->m_records) {
            image.m_contents.m_ceRecords.push_back(HexRecord(record.data(), record.size()));
        }
    }
    // With true, BuildBlocks does not compute a sum itself; the sum below is taken after the
    // CEData blocks are appended, so it covers them too.
    image.BuildBlocks(true);
    char checkSum[8];
    // Four upper-case hex digits, e.g. 0x0A3 becomes 00A3.
    std::snprintf(checkSum, sizeof checkSum, "%04X", unsigned(BlocksCheckSum(image.m_transfer)));

    const char* eol = "\r\n";
    text.clear();
    // The lines go in this order: product name, firmware version, the checksum, then the other
    // header lines with empty ones left out.
    for (const std::string* line : {&header.m_productName, &header.m_firmVersion}) text += *line + eol;
    text += std::string(checkSum) + eol;
    for (const std::string* line : {&header.m_fileName, &header.m_chipName, &header.m_productCode,
                                    &header.m_productAddress, &header.m_other1, &header.m_other2}) {
        if (!line->empty()) text += *line + eol;
    }
    text += std::string("[FirmData]") + eol;
    // Each firmware line starts with a colon; the CEData start record follows its marker in plain
    // hex, and its records are scrambled and written without a colon.
    for (const ByteString& body : bodies) text += ":" + ScrambleFirmRecord(body) + eol;
    if (ceData) {
        text += std::string("[CEData]") + eol;
        const HexRecord start = image.m_contents.m_ceRecords.front();
        text += HexText(start.data(), start.size()) + eol;
        for (const auto& record : ceData->m_records) text += ScrambleCeRecord(record) + eol;
    }
    return true;
}

bool ContainerWriter::WriteFile(const std::string& path, const ContainerHeader& header,
                                const RecordList& hexRecords, const std::optional<CEDataArea>& ceData,
                                std::string& error) {
    std::string text;
    if (!Pack(header, hexRecords, ceData, text, error)) return false;
    // Whole or not at all: a window watching the folder never lists a part.
    if (!WriteFileAtomically(path, text)) {
        // Pack's own errors pass through unchanged; only a failed write sets this message.
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace tav
