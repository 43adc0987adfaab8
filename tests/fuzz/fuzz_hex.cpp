// Fuzz target: the HEX reader and the block builder on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/fw_file_info.h"
#include "image/product_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tav::FWFileInfo image;
    if (image.ReadHexBytes(bytes) == 0) {
        image.BuildBlocks(false);
        tav::ApplyHexProductCode(image.m_transfer);
        if (tav::LookupProductType(image.m_transfer.productCode) != 1) std::abort();
        // A loaded file only ever holds firmware blocks within the image space.
        for (const tav::FirmBlock& block : image.m_transfer.blocks) {
            if (block.blockNo < 0 || block.blockNo >= 540) std::abort();
        }
    }
    // The same bytes through the container reader as well.
    image.ReadContainerBytes(bytes, false);
    return 0;
}
