// tav-fwgen: writes a deterministic Intel HEX file of a requested number of
// 1024-byte blocks from a seed. The same arguments give the same file on
// every platform (the byte generator is our own, not the library's).
#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <vector>

#include "build_version.h"
#include "image/hex_writer.h"

namespace {

// splitmix64: a small generator with a fixed definition.
std::uint64_t NextRandom(std::uint64_t& state) {
    // The state moves on by the same constant each call, and two multiply and xor-shift rounds mix
    // it, so a seed always yields the same sequence of values.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Write a deterministic Intel HEX firmware file for tests and demos"};
    // --version is answered before the required options are checked.
    app.set_version_flag("--version", "tav-fwgen " TAV_VERSION_TEXT, "Print the version and exit");
    // The defaults, 540 blocks from block 0, fill blocks 0 to 539, the whole span the checks below
    // allow.
    int blocks = 540;
    int firstBlock = 0;
    std::uint64_t seed = 1;
    int recordSize = 16;
    std::string out;
    app.add_option("--blocks", blocks, "Number of 1024-byte blocks")
        ->check(CLI::Range(0, 540))
        ->capture_default_str();
    app.add_option("--first-block", firstBlock, "Number of the first block")
        ->check(CLI::Range(0, 539))
        ->capture_default_str();
    app.add_option("--seed", seed, "Seed of the data bytes")->capture_default_str();
    app.add_option("--record-size", recordSize, "Data bytes per record (up to 250, a 511-character line)")
        ->check(CLI::Range(1, tav::kMaxHexRecordData))
        ->capture_default_str();
    std::string addressing = "segment";
    app.add_option("--addressing", addressing,
                   "Address records at each 64 KiB: segment (type 02) or linear (type 04)")
        ->check(CLI::IsMember({"segment", "linear"}))
        ->capture_default_str();
    app.add_option("--out", out, "HEX file to write")->required();
    CLI11_PARSE(app, argc, argv);
    // Each option is checked alone, so their sum is checked here: --first-block 500 with --blocks
    // 50 reaches 550 and is refused with status 64.
    if (firstBlock + blocks > 540) {
        std::cerr << "the blocks must lie within blocks 0 to 539\n";
        return 64;
    }

    std::vector<std::uint8_t> data(static_cast<std::size_t>(blocks) * 1024);
    std::uint64_t state = seed;
    // Each value fills eight bytes, lowest byte first, so the bytes do not depend on the host's
    // byte order; the size is a multiple of 1024, so the inner bound never cuts a value short.
    for (std::size_t i = 0; i < data.size(); i += 8) {
        std::uint64_t value = NextRandom(state);
        for (std::size_t j = 0; j < 8 && i + j < data.size(); ++j)
            data[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
    }
    // The data starts at byte firstBlock × 1024, so block 64 starts at 65536, the first 64 KiB
    // boundary, where the chosen address record type first appears.
    const std::string text = tav::FormatIntelHex(
        data.data(), data.size(), static_cast<std::uint32_t>(firstBlock) * 1024, recordSize,
        addressing == "linear" ? tav::HexAddressing::Linear : tav::HexAddressing::Segment);
    // Binary mode keeps the formatter's line endings as they are on every platform.
    std::ofstream file(out, std::ios::out | std::ios::binary | std::ios::trunc);
    if (file) {
        file.write(text.data(), static_cast<std::streamsize>(text.size()));
        file.close();
    }
    // Tested after close, so a failed open, write or close all end here with status 73.
    if (!file) {
        std::cerr << "cannot write " << out << '\n';
        return 73;
    }
    return 0;
}
