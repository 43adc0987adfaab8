#pragma once
// SHA-256 (FIPS 180-4), for the write log's record of which file went into
// a radio.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

class Sha256 {
  public:
    Sha256();
    void Update(const void* data, std::size_t size);
    std::array<std::uint8_t, 32> Final();

  private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;  // bytes hashed so far
};

// The digest of the bytes as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// The digest of a file's bytes as 64 lower-case hex digits; empty when the
// file cannot be read.
std::string Sha256FileHex(const std::string& path);

}  // namespace tav
