/*
 * Gives the image tests their shared inputs: a temporary folder for each test, Intel HEX records
 * and lines, and a fixed container header. The record helpers build the body bytes (count, address
 * high byte, address low byte, type, data) and then add the checksum. HexLine adds the checksum by
 * default, while WithChecksum returns the bytes a reader stores as a record. SampleHeader and
 * HeaderText give the same header, as a struct and as container text.
 */
#pragma once
// Small helpers for the image tests: a scratch folder, HEX record lines and
// container files made with the container writer.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "image/container_writer.h"
#include "image/fw_file_info.h"

namespace tav::test {

class ScratchDir {
  public:
    // A random_device value plus a process-wide atomic counter keeps two folders in one process
    // from sharing a name.
    ScratchDir() {
        static std::atomic<int> counter{0};
        m_path = std::filesystem::temp_directory_path() /
                 ("tav-image-" + std::to_string(std::random_device{}()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(m_path);
    }
    // Passing an error_code keeps the destructor from throwing when removal fails.
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name, const std::string& contents) const {
        const std::string path = (m_path / name).string();
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// Intel HEX record line ":" + digits, with the checksum appended when the
// bytes do not already carry one.
inline std::string HexLine(ByteString bytes, bool appendChecksum = true) {
    if (appendChecksum) {
        unsigned sum = 0;
        for (std::uint8_t b : bytes) sum += b;
        // The Intel checksum is the two's complement of the low byte of the sum. For
        // SegmentBody(0x1000), bytes 02 00 00 02 10 00 sum to 0x14, giving 0xEC.
        bytes.push_back(static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
    }
    return ":" + HexText(bytes.data(), bytes.size());
}

inline ByteString DataBody(std::uint16_t address, const std::vector<std::uint8_t>& data) {
    ByteString body;
    body.reserve(4 + data.size());
    // The count byte is the data size cut to 8 bits, so a caller can overwrite it afterwards to
    // build inconsistent records.
    body.push_back(static_cast<std::uint8_t>(data.size()));
    body.push_back(static_cast<std::uint8_t>(address >> 8));
    body.push_back(static_cast<std::uint8_t>(address));
    body.push_back(0);
    for (std::uint8_t b : data) body.push_back(b);
    return body;
}

inline ByteString SegmentBody(std::uint16_t value) {
    // This is a type 2 record with a big-endian value; the reader tests take value times 16 as the
    // base, so 0x8000 gives 0x80000.
    return {2, 0, 0, 2, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

inline ByteString LinearBody(std::uint16_t value) {
    return {2, 0, 0, 4, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

inline ByteString EofBody() {
    return {0, 0, 0, 1};
}

// A full Intel HEX record (body plus checksum).
inline ByteString WithChecksum(ByteString body) {
    unsigned sum = 0;
    for (std::uint8_t b : body) sum += b;
    body.push_back(static_cast<std::uint8_t>((0x100 - (sum & 0xFF)) & 0xFF));
    return body;
}

inline std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t first, std::uint8_t step = 1) {
    std::vector<std::uint8_t> bytes(count);
    // Values wrap modulo 256, so Bytes(27, 0xF0) continues from 0xFF to 0x00.
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(first + i * step);
    return bytes;
}

inline ContainerHeader SampleHeader() {
    ContainerHeader h;
    h.m_productName = "RM310";
    h.m_firmVersion = "Ver.1.02";
    h.m_fileName = "rm310.tav";
    h.m_chipName = "CHIP-A";
    h.m_productCode = " RM310 PORTABLE ";
    h.m_productAddress = "0x00001000";
    return h;
}

// The header lines of a container, ready for a section to follow.
inline std::string HeaderText(const std::string& checkSum = "0000") {
    // The header lines must stay in the same order and hold the same values as SampleHeader.
    return "RM310\r\nVer.1.02\r\n" + checkSum +
           "\r\nrm310.tav\r\nCHIP-A\r\n RM310 PORTABLE \r\n0x00001000\r\n";
}

}  // namespace tav::test
