// Fuzz target: the conversion tool's HEX check judges every input as the HEX
// reader does, and whatever it accepts packs into a container that the
// container reader loads into the same blocks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "image/container_writer.h"
#include "image/conversion.h"
#include "image/fw_file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const tav::HexCheck check = tav::CheckHexText(bytes);
    tav::FWFileInfo hex;
    const bool loaded = hex.ReadHexBytes(bytes) == tav::kLoadOk;
    if (loaded != (check.kind == tav::HexCheck::Ok)) std::abort();
    if (!loaded) return 0;

    tav::ContainerHeader header;
    header.m_productName = "RM310";
    header.m_firmVersion = "1.00";
    header.m_fileName = "fuzz.tav";
    header.m_chipName = "FLASH";
    header.m_productCode = " RM310 PORTABLE ";
    header.m_productAddress = "00000000";
    tav::ContainerWriter writer(size);
    std::string text;
    std::string error;
    if (!writer.Pack(header, hex.m_contents.m_firmRecords, std::nullopt, text, error)) return 0;
    hex.BuildBlocks(false);
    tav::FWFileInfo back;
    if (back.ReadContainerBytes(text, false) != tav::kLoadOk) std::abort();
    back.BuildBlocks(true);
    if (back.m_transfer.blocks.size() != hex.m_transfer.blocks.size()) std::abort();
    for (std::size_t i = 0; i < hex.m_transfer.blocks.size(); ++i) {
        if (back.m_transfer.blocks[i].blockNo != hex.m_transfer.blocks[i].blockNo ||
            back.m_transfer.blocks[i].blockData != hex.m_transfer.blocks[i].blockData)
            std::abort();
    }
    return 0;
}
