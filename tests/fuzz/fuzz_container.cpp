// Fuzz target: the container reader and the block builder on any file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_scratch_file.h"
#include "image/fw_file_info.h"
#include "image/info_pane.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = tav::fuzz::WriteScratchFile(data, size, "-container.tav");
    tav::FWFileInfo image;
    if (image.LoadContainerHeader(path) == 0) {
        (void)tav::BuildInfoPaneText(image.m_contents, tav::Manufacturing);
    }
    if (image.LoadContainer(path) == 0) {
        std::size_t lines = 0;
        image.BuildBlocks(true, [&lines](const std::string&) { ++lines; });
    }
    return 0;
}
