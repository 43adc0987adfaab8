// Fuzz target: the HEX reader and the block builder on any file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_scratch_file.h"
#include "image/fw_file_info.h"
#include "image/product_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tav::fuzz::WriteScratchFile(data, size, "-hex.hex");
    tav::FWFileInfo image;
    if (image.LoadHex(path) == 0) {
        image.BuildBlocks(false);
        tav::ApplyHexProductCode(image.m_transfer);
        if (tav::LookupProductType(image.m_transfer.productCode) != 1) std::abort();
        // A loaded file only ever holds firmware blocks within the image space.
        for (const tav::FirmBlock& block : image.m_transfer.blocks) {
            if (block.blockNo < 0 || block.blockNo >= 540) std::abort();
        }
    }
    // The same bytes through the container reader as well.
    image.LoadContainer(path);
    return 0;
}
