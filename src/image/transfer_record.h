#pragma once
// What a write consumes: the product code the radio must report, the firmware
// checksum the write ends by comparing, and the block table in transfer order.
#include <array>
#include <cstdint>
#include <vector>

namespace tav {

// One transfer block, exactly 1028 bytes: the 1024 data bytes, then the block
// number as a signed 32-bit little-endian value. Blocks are copied whole.
struct FirmBlock {
    std::array<std::uint8_t, 1024> blockData{};
    std::int32_t blockNo = 0;  // little-endian on every platform we build for
};
static_assert(sizeof(FirmBlock) == 1028, "FirmBlock must stay 1028 bytes");

struct TransferRecord {
    std::array<std::uint8_t, 17> productCode{};  // 16 bytes, then a terminator that is always 0
    std::uint16_t checkSum = 0;
    std::vector<FirmBlock> blocks;
};

}  // namespace tav
