#pragma once
// The readers take a path: each fuzz input is written to one scratch file of
// the process (a target passes one suffix), and read back from there.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace tav::fuzz {

inline std::string WriteScratchFile(const std::uint8_t* data, std::size_t size, const char* suffix) {
    static const std::string path = (std::filesystem::temp_directory_path() /
                                     ("tav-fuzz-" + std::to_string(std::random_device{}()) + suffix))
                                        .string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

}  // namespace tav::fuzz
