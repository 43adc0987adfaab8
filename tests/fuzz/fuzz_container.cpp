// Fuzz target: the container reader and the block builder on any file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "image/fw_file_info.h"
#include "image/info_pane.h"

namespace {

std::string ScratchFile() {
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("tav-fuzz-container-" + std::to_string(std::random_device{}()) + ".tav"))
            .string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = ScratchFile();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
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
