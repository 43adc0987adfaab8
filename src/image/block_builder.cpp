// The transfer image builder: places the firmware's data records into a
// 0xFF-filled image space, cuts out the blocks they touched (in the order
// they were first touched), then appends the CEData area as blocks.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/fw_file_info.h"

namespace tav {

namespace {

void Emit(const std::function<void(const std::string&)>& sink, const char* format, unsigned value) {
    if (!sink) return;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    sink(text);
}

void EmitCount(const std::function<void(const std::string&)>& sink, std::size_t count) {
    if (!sink) return;
    char text[64];
    std::snprintf(text, sizeof text, "Vec = %d\n", static_cast<int>(count));
    sink(text);
}

}  // namespace

int FWFileInfo::BuildBlocks(bool fromContainer, const std::function<void(const std::string&)>& debugOutput) {
    const FWFileContents& c = m_contents;
    TransferRecord& transfer = m_transfer;

    // Product code and checksum.
    transfer.productCode.fill(0);
    std::memcpy(transfer.productCode.data(), c.m_productCode.data(), 16);
    transfer.productCode[16] = 0;
    transfer.checkSum = fromContainer ? ConvertCheckSumText(c.m_checkSumText) : 0;

    // Empty table; segment base 0. The blocks are built in place: each
    //      starts all 0xFF when a record first touches it, and the records'
    //      bytes go straight into it, which is what cutting it out of a
    //      0xFF-filled image space would give.
    transfer.blocks.clear();
    constexpr int kBlockCount = static_cast<int>(kImageSpaceSize / kBlockSize);
    // A data record touches at most two blocks.
    transfer.blocks.reserve(std::min<std::size_t>(kBlockCount, 2 * c.m_firmRecords.size()) +
                            (c.m_ceRecords.size() + 63) / 64);
    std::array<int, kBlockCount> tableIndex;
    tableIndex.fill(-1);
    auto appendBlock = [&](int blockNo) {
        if (tableIndex[blockNo] >= 0) return;
        tableIndex[blockNo] = static_cast<int>(transfer.blocks.size());
        FirmBlock& block = transfer.blocks.emplace_back();
        block.blockData.fill(0xFF);
        block.blockNo = blockNo;
    };
    std::int64_t base = 0;

    // Firmware records in file order. The readers refuse records that would
    //    leave the image space; such a record is passed over here as well.
    for (const HexRecord record : c.m_firmRecords) {
        if (record.size() < 4) continue;
        const std::size_t n = record[0];
        const std::size_t carried = record.size() >= 5 ? record.size() - 5 : 0;
        const std::uint8_t type = record[3];
        if (type == 1) break;
        if (type == 2 || type == 4) {
            // Extended segment address (16 times the value) or extended
            // linear address (the value as the upper 16 address bits).
            std::uint64_t value = 0;
            for (std::size_t i = 0; i < std::min(n, carried); ++i) {
                value = (value << 8 | record[4 + i]) & 0xFFFFFFFFFFull;
            }
            base = static_cast<std::int64_t>(value) * (type == 2 ? 16 : 65536);
            continue;
        }
        if (type != 0) continue;
        const std::int64_t address = record[1] * 256 + record[2] + base;
        if (n > carried || address >= kImageSpaceSize ||
            address + static_cast<std::int64_t>(n) > kImageSpaceSize) {
            continue;
        }
        const int first = static_cast<int>(address / kBlockSize);
        appendBlock(first);
        const int last = static_cast<int>((address + static_cast<std::int64_t>(n) - 1) / kBlockSize);
        if (last != first) appendBlock(last);
        // Copy block by block: a record of up to 255 bytes touches no block
        // but first and last, both in the table now.
        std::size_t done = 0;
        while (done < n) {
            const std::int64_t at = address + static_cast<std::int64_t>(done);
            const auto offset = static_cast<std::size_t>(at % kBlockSize);
            const std::size_t length = std::min(n - done, static_cast<std::size_t>(kBlockSize) - offset);
            const int index = tableIndex[static_cast<std::size_t>(at / kBlockSize)];
            std::memcpy(transfer.blocks[static_cast<std::size_t>(index)].blockData.data() + offset,
                        record.data() + 4 + done, length);
            done += length;
        }
    }
    EmitCount(debugOutput, transfer.blocks.size());

    // A HEX file's checksum is the sum of its blocks.
    if (!fromContainer) {
        transfer.checkSum = BlocksCheckSum(transfer);
        Emit(debugOutput, "check sum = %04X\n", transfer.checkSum);
    }

    // CEData: 16 bytes of each data record, 64 records to a block.
    if (!c.m_ceRecords.empty()) {
        const HexRecord start = c.m_ceRecords.front();
        std::int32_t number = (start.size() > 0 ? start[0] : 0) * 256 + (start.size() > 1 ? start[1] : 0);
        FirmBlock buffer;
        std::size_t p = 0;
        for (std::size_t i = 1; i < c.m_ceRecords.size(); ++i) {
            const HexRecord record = c.m_ceRecords[i];
            std::memcpy(buffer.blockData.data() + p, record.data(), std::min<std::size_t>(16, record.size()));
            p += 16;
            if (p == kBlockSize) {
                buffer.blockNo = number++;
                transfer.blocks.push_back(buffer);
                buffer.blockData.fill(0);
                p = 0;
            }
        }
        if (p > 0) {
            buffer.blockData[p] = 0xFF;
            buffer.blockNo = number;
            transfer.blocks.push_back(buffer);
        }
    }

    // The number of blocks built goes to the debugger output.
    EmitCount(debugOutput, transfer.blocks.size());
    return 0;
}

}  // namespace tav
