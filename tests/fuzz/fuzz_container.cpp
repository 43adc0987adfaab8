// Fuzz target: the container reader and the block builder on any bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/fw_file_info.h"
#include "image/info_pane.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tav::FWFileInfo image;
    // The first pass reads with true as the second argument and, on a zero result, formats the
    // contents for Manufacturing; the text is thrown away, since only a crash matters here.
    if (image.ReadContainerBytes(bytes, true) == 0) {
        (void)tav::BuildInfoPaneText(image.m_contents, tav::Manufacturing);
    }
    // The same object is read again with false, and BuildBlocks with true hands each produced line
    // to a callback that only counts them.
    if (image.ReadContainerBytes(bytes, false) == 0) {
        std::size_t lines = 0;
        image.BuildBlocks(true, [&lines](const std::string&) { ++lines; });
    }
    return 0;
}
