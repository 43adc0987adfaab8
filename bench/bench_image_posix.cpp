// Load and build of a full 540-block image, from a container file and from
// a HEX file of the same contents; side by side, srec_cat turning that HEX
// file into a 0xFF-filled binary of the whole image space. Reports times and
// ratios; asserts nothing about speed.
//
// Usage: bench_image [iterations]   (srec_cat is run on POSIX systems only)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "image/container_writer.h"
#include "image/fw_file_info.h"
#include "image/hex_writer.h"

#if defined(__unix__) || defined(__APPLE__)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char** environ;
#define TAV_BENCH_SPAWN 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
    double median = 0;  // wall time, ms
    double best = 0;
    double cpu = 0;  // CPU time per run, ms (of this process, or of the child for srec_cat)
};

// CPU time used so far, in ms: this process's own, or that of its waited-for children.
double CpuMs(bool children) {
#ifdef TAV_BENCH_SPAWN
    rusage usage{};
    getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
#else
    return children ? 0.0 : 1e3 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

Timing Measure(int iterations, bool child, const std::function<bool()>& run) {
    std::vector<double> ms;
    const double cpuStart = CpuMs(child);
    for (int i = 0; i < iterations; ++i) {
        const auto start = Clock::now();
        if (!run()) return {-1, -1, -1};
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const double cpu = (CpuMs(child) - cpuStart) / iterations;
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), cpu};
}

#ifdef TAV_BENCH_SPAWN
// Runs a program with an argument list, without a shell; true on exit status 0.
bool Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("tav-bench-image-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string hexPath = (dir / "full.hex").string();
    const std::string tavPath = (dir / "full.tav").string();
    const std::string binPath = (dir / "full.bin").string();

    // A full image: 540 blocks of pseudo-random bytes in 16-byte records.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(tav::kImageSpaceSize));
    std::mt19937 random(1);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    {
        const std::string text = tav::FormatIntelHex(data.data(), data.size(), 0, 16);
        std::ofstream(hexPath, std::ios::binary) << text;
    }
    tav::FWFileInfo hexImage;
    if (hexImage.LoadHex(hexPath) != 0) {
        std::fprintf(stderr, "generated HEX file does not load\n");
        return 1;
    }
    tav::ContainerHeader header;
    header.m_productName = "RM310";
    header.m_firmVersion = "1.00";
    header.m_fileName = "full.tav";
    header.m_chipName = "FLASH";
    header.m_productCode = " RM310 PORTABLE ";
    header.m_productAddress = "00000000";
    std::string error;
    if (!tav::ContainerWriter(1).WriteFile(tavPath, header, hexImage.m_contents.m_firmRecords, std::nullopt,
                                           error)) {
        std::fprintf(stderr, "cannot write the container: %s\n", error.c_str());
        return 1;
    }
    std::printf("image: 540 blocks, HEX %ju bytes, container %ju bytes, %d iterations\n",
                static_cast<std::uintmax_t>(fs::file_size(hexPath)),
                static_cast<std::uintmax_t>(fs::file_size(tavPath)), iterations);

    std::size_t blocks = 0;
    const Timing container = Measure(iterations, false, [&] {
        tav::FWFileInfo image;
        if (image.LoadContainer(tavPath) != 0) return false;
        image.BuildBlocks(true);
        blocks = image.m_transfer.blocks.size();
        return blocks == 540;
    });
    const Timing hex = Measure(iterations, false, [&] {
        tav::FWFileInfo image;
        if (image.LoadHex(hexPath) != 0) return false;
        image.BuildBlocks(false);
        return image.m_transfer.blocks.size() == 540;
    });
    const char* row = "%-44s wall median %8.2f ms  best %8.2f ms  cpu %8.2f ms\n";
    std::printf(row, "container load + build", container.median, container.best, container.cpu);
    std::printf(row, "HEX load + build", hex.median, hex.best, hex.cpu);

#ifdef TAV_BENCH_SPAWN
    const std::vector<std::string> args = {"srec_cat", hexPath,   "-Intel", "-fill", "0xFF",
                                           "0",        "0x87000", "-o",     binPath, "-Binary"};
    const Timing srec = Measure(iterations, true, [&] { return Spawn(args); });
    if (srec.median < 0) {
        std::printf("srec_cat: not available (Debian package srecord)\n");
    } else {
        std::printf(row, "srec_cat HEX -> 0xFF-filled binary (process)", srec.median, srec.best, srec.cpu);
        std::printf("ratio srec_cat / HEX load + build:       wall %.2f  cpu %.2f\n",
                    srec.median / hex.median, srec.cpu / hex.cpu);
        std::printf("ratio srec_cat / container load + build: wall %.2f  cpu %.2f\n",
                    srec.median / container.median, srec.cpu / container.cpu);
        // Both must have made the same bytes.
        std::ifstream bin(binPath, std::ios::binary);
        const std::vector<char> image((std::istreambuf_iterator<char>(bin)),
                                      std::istreambuf_iterator<char>());
        tav::FWFileInfo check;
        check.LoadHex(hexPath);
        check.BuildBlocks(false);
        bool same = image.size() == data.size();
        for (const tav::FirmBlock& block : check.m_transfer.blocks) {
            same = same &&
                   std::equal(block.blockData.begin(), block.blockData.end(),
                              reinterpret_cast<const std::uint8_t*>(image.data()) + block.blockNo * 1024);
        }
        std::printf("srec_cat output equals the block table: %s\n", same ? "yes" : "NO");
    }
#endif
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
