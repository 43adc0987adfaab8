#pragma once
// What a write consumes: the product code the radio must report, the firmware
// checksum the write ends by comparing, and the block table in transfer order.
#include <array>
#include <cstdint>
#include <vector>

#include "image/byte_sum.h"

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

// The 16-bit sum of the data bytes of every block: what a write of these
// blocks ends by comparing with the firmware's checksum.
inline std::uint16_t BlocksCheckSum(const std::vector<FirmBlock>& blocks) {
    std::uint16_t sum = 0;
    for (const FirmBlock& block : blocks) sum = Sum16(block.blockData, sum);
    return sum;
}
inline std::uint16_t BlocksCheckSum(const TransferRecord& transfer) {
    return BlocksCheckSum(transfer.blocks);
}

}  // namespace tav
