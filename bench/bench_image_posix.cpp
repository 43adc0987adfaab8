// Loading a full 540-block image, as a user meets it and in process.
//
// Whole processes, side by side in one run (each round runs every program
// once, in turn): `tav-cli image` of the HEX file and of the container file
// with the same contents, and srec_cat turning that HEX file into a
// 0xFF-filled binary of the whole image space. Wall and CPU time per run, the
// ratio to srec_cat, and the peak resident memory of tav-cli above its
// baseline (the same command on a one-record file), against the file size.
// Then the in-process figures: load + build from the file, and from bytes
// already in memory. Reports; asserts nothing about speed.
//
// Usage: bench_image [rounds]
//        bench_image --measure PROGRAM ARGS...   (the helper: one run, its figures on stdout)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "child_process_posix.h"
#include "image/container_writer.h"
#include "image/fw_file_info.h"
#include "image/hex_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tav::bench::Program;

struct Run {
    bool ok = false;
    double wallMs = 0;
    double cpuMs = 0;
    long peakKb = 0;
};

// Runs a program with an argument list, without a shell, its output dropped.
// A child's peak memory counts what it held before its exec as well, a copy
// of its parent: so this runs in a small helper process (Measure).
Run Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    run.peakKb = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs the program from a fresh copy of this benchmark ("--measure ARGS..."),
// which holds little memory, and reads back what it measured.
Run Measure(const std::vector<std::string>& args) {
    std::vector<std::string> helper = {"/proc/self/exe", "--measure"};
    helper.insert(helper.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const std::string& a : helper) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    Run run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    int ok = 0;
    if (std::sscanf(text.c_str(), "%d %lf %lf %ld", &ok, &run.wallMs, &run.cpuMs, &run.peakKb) == 4)
        run.ok = ok != 0;
    return run;
}

struct Figures {
    std::vector<double> wall, cpu;
    long peakKb = 0;
    bool ok = true;
    void Add(const Run& run) {
        ok = ok && run.ok;
        wall.push_back(run.wallMs);
        cpu.push_back(run.cpuMs);
        peakKb = std::max(peakKb, run.peakKb);
    }
    static double Median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double wallMedian() const { return Median(wall); }
    double cpuMedian() const { return Median(cpu); }
    double best() const { return wall.empty() ? 0 : *std::min_element(wall.begin(), wall.end()); }
};

double InProcessMs(int rounds, const std::function<bool()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        if (!run()) return -1;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Figures::Median(ms);
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--measure") {
        const Run run = Spawn(std::vector<std::string>(argv + 2, argv + argc));
        std::printf("%d %.3f %.3f %ld\n", run.ok ? 1 : 0, run.wallMs, run.cpuMs, run.peakKb);
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const fs::path dir =
        fs::temp_directory_path() / ("tav-bench-image-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    const std::string hexPath = (dir / "full.hex").string();
    const std::string tavPath = (dir / "full.tav").string();
    const std::string binPath = (dir / "full.bin").string();
    const std::string tinyPath = (dir / "tiny.hex").string();
    const std::string cli = Program(TAV_CLI, "../src/cli/tav-cli");

    // A full image: 540 blocks of pseudo-random bytes in 16-byte records.
    std::vector<std::uint8_t> data(static_cast<std::size_t>(tav::kImageSpaceSize));
    std::mt19937 random(1);
    for (auto& b : data) b = static_cast<std::uint8_t>(random());
    std::ofstream(hexPath, std::ios::binary) << tav::FormatIntelHex(data.data(), data.size(), 0, 16);
    std::ofstream(tinyPath, std::ios::binary) << tav::FormatIntelHex(data.data(), 16, 0, 16);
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
    const auto hexSize = static_cast<double>(fs::file_size(hexPath));
    const auto tavSize = static_cast<double>(fs::file_size(tavPath));
    std::printf("image: 540 blocks; HEX %.0f bytes, container %.0f bytes; %d rounds\n", hexSize, tavSize,
                rounds);

    // Whole processes, in turn.
    Figures cliHex, cliTav, cliTiny, srec;
    const std::vector<std::string> srecArgs = {"srec_cat", hexPath,   "-Intel", "-fill", "0xFF",
                                               "0",        "0x87000", "-o",     binPath, "-Binary"};
    bool haveSrec = true;
    for (int i = 0; i < rounds; ++i) {
        cliHex.Add(Measure({cli, "image", hexPath}));
        cliTav.Add(Measure({cli, "image", tavPath}));
        cliTiny.Add(Measure({cli, "image", tinyPath}));
        if (haveSrec) {
            const Run run = Measure(srecArgs);
            haveSrec = run.ok;
            if (haveSrec) srec.Add(run);
        }
    }
    if (!cliHex.ok || !cliTav.ok || !cliTiny.ok) {
        std::fprintf(stderr, "tav-cli image failed (%s)\n", cli.c_str());
        return 1;
    }
    const char* row = "%-40s wall median %7.2f ms  best %7.2f ms  cpu %7.2f ms  peak %7ld KiB\n";
    std::printf("\nwhole process\n");
    std::printf(row, "tav-cli image full.hex", cliHex.wallMedian(), cliHex.best(), cliHex.cpuMedian(),
                cliHex.peakKb);
    std::printf(row, "tav-cli image full.tav", cliTav.wallMedian(), cliTav.best(), cliTav.cpuMedian(),
                cliTav.peakKb);
    std::printf(row, "tav-cli image tiny.hex (baseline)", cliTiny.wallMedian(), cliTiny.best(),
                cliTiny.cpuMedian(), cliTiny.peakKb);
    if (haveSrec) {
        std::printf(row, "srec_cat full.hex -> filled binary", srec.wallMedian(), srec.best(),
                    srec.cpuMedian(), srec.peakKb);
        std::printf("ratio tav-cli / srec_cat, HEX:       wall %.2f  cpu %.2f\n",
                    cliHex.wallMedian() / srec.wallMedian(), cliHex.cpuMedian() / srec.cpuMedian());
        std::printf("ratio tav-cli / srec_cat, container: wall %.2f  cpu %.2f\n",
                    cliTav.wallMedian() / srec.wallMedian(), cliTav.cpuMedian() / srec.cpuMedian());
    } else {
        std::printf("srec_cat: not available (Debian package srecord)\n");
    }
    std::printf("peak memory above baseline / file size: HEX %.2f  container %.2f\n",
                (cliHex.peakKb - cliTiny.peakKb) * 1024.0 / hexSize,
                (cliTav.peakKb - cliTiny.peakKb) * 1024.0 / tavSize);

    // In process.
    const int inRounds = rounds * 3;
    const std::string hexBytes = ReadAll(hexPath);
    const std::string tavBytes = ReadAll(tavPath);
    auto built = [](tav::FWFileInfo& image, bool container) {
        image.BuildBlocks(container);
        return image.m_transfer.blocks.size() == 540;
    };
    std::printf("\nin process (median of %d)\n", inRounds);
    const char* inRow = "%-40s %7.2f ms\n";
    std::printf(inRow, "HEX file: load + build", InProcessMs(inRounds, [&] {
                    tav::FWFileInfo image;
                    return image.LoadHex(hexPath) == 0 && built(image, false);
                }));
    std::printf(inRow, "container file: load + build", InProcessMs(inRounds, [&] {
                    tav::FWFileInfo image;
                    return image.LoadContainer(tavPath) == 0 && built(image, true);
                }));
    std::printf(inRow, "HEX bytes in memory: read + build", InProcessMs(inRounds, [&] {
                    tav::FWFileInfo image;
                    return image.ReadHexBytes(hexBytes) == 0 && built(image, false);
                }));
    std::printf(inRow, "container bytes in memory: read + build", InProcessMs(inRounds, [&] {
                    tav::FWFileInfo image;
                    return image.ReadContainerBytes(tavBytes, false) == 0 && built(image, true);
                }));
    tav::FWFileInfo reused;
    std::printf(inRow, "HEX file, one record reused: load + build",
                InProcessMs(inRounds, [&] { return reused.LoadHex(hexPath) == 0 && built(reused, false); }));

    // srec_cat and tav-cli must have made the same bytes.
    if (haveSrec) {
        const std::string image = ReadAll(binPath);
        tav::FWFileInfo check;
        check.LoadHex(hexPath);
        check.BuildBlocks(false);
        bool same = image.size() == data.size();
        for (const tav::FirmBlock& block : check.m_transfer.blocks) {
            same = same &&
                   std::equal(block.blockData.begin(), block.blockData.end(),
                              reinterpret_cast<const std::uint8_t*>(image.data()) + block.blockNo * 1024);
        }
        std::printf("\nsrec_cat output equals the block table: %s\n", same ? "yes" : "NO");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
