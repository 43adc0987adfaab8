// The time the check before a write adds: the file's signature verified
// (minisign's prehashed and legacy forms, over the bytes already loaded, and
// with the file read once more as `verify` and the window's status bar read
// it), and the line's pins decided from their local copy, for a 1 MB and a
// 32 MB file, beside the length of a full write on the line. Keys and
// signatures are made by the real minisign. Reports; asserts nothing.
//
// Usage: bench_signature [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/file_bytes.h"
#include "app/sha256.h"
#include "minisign_tool_posix.h"
#include "provenance/firmware_gate.h"
#include "records/release_pins.h"
#include "temp_folder.h"

namespace {

using namespace tav;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename Fn>
double MedianMs(int rounds, Fn fn) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        fn();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return Median(ms);
}

std::string RandomBytes(std::size_t size) {
    std::mt19937_64 random(42);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(random());
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    test::TempFolder dir;
    test::MinisignKeyPair key;
    if (!test::MakeKeyPair(dir.path(), "bench", key)) {
        std::fprintf(stderr, "bench_signature: minisign is needed (Debian: apt-get install minisign)\n");
        return 1;
    }
    // A full write: 540 blocks of 1028 bytes, 10 bits a byte on the line.
    const double fullWriteBytes = 540.0 * 1028;
    std::printf("A full 540-block write's line time: %.0f s at 38400 bit/s, %.0f s at 230400 bit/s\n\n",
                fullWriteBytes * 10 / 38400, fullWriteBytes * 10 / 230400);
    std::printf("%-7s %-10s %14s %14s %14s %14s\n", "file", "signature", "check (ms)", "+read (ms)",
                "pins (ms)", "of 38400 write");
    for (const std::size_t mb : {std::size_t(1), std::size_t(32)}) {
        const std::string file = dir.file("fw" + std::to_string(mb) + ".tav");
        test::WriteBytes(file, RandomBytes(mb * 1024 * 1024));
        for (const bool legacy : {false, true}) {
            if (!test::SignFile(dir.path(), key, file, "bench", legacy)) return 1;
            FileBytes loaded;
            if (!ReadRegularFile(file, 64u * 1024 * 1024, loaded)) return 1;
            GateSettings settings;
            settings.policy = SignaturePolicy::Require;
            settings.keyFiles = {key.publicKey};
            GateFile gateFile{
                std::string_view(loaded.data.get(), loaded.size), file, std::string(32, '0'), {}};
            bool trusted = true;
            // The write's check: the bytes are in memory already.
            const double check =
                MedianMs(rounds, [&] { trusted = trusted && !CheckFirmware(gateFile, settings).refused; });
            // verify and the status bar: the file is read for it.
            const double withRead = MedianMs(rounds, [&] {
                FileBytes again;
                ReadRegularFile(file, 64u * 1024 * 1024, again);
                trusted =
                    trusted &&
                    !CheckFirmware(
                         {std::string_view(again.data.get(), again.size), file, std::string(32, '0'), {}},
                         settings)
                         .refused;
            });
            // A line's write: the file's SHA-256 and the pins' local copy (the server down).
            GateSettings line = settings;
            line.policy = SignaturePolicy::Off;
            line.line = "L1";
            line.pinsCopyPath = dir.file("pins-L1.txt");
            gateFile.sha256 = Sha256Hex(gateFile.bytes);
            PinsCopy copy{"L1", std::chrono::system_clock::now(), {}};
            copy.pins.push_back({"L1", std::string(32, '0'), gateFile.sha256, key.keyId, "bench", "", {}});
            test::WriteBytes(line.pinsCopyPath, EncodePinsCopy(copy));
            const double pins = MedianMs(rounds, [&] {
                GateFile hashed = gateFile;
                hashed.sha256 = Sha256Hex(hashed.bytes);
                trusted = trusted && !CheckFirmware(hashed, line).refused;
            });
            if (!trusted) {
                std::fprintf(stderr, "bench_signature: the check refused the file\n");
                return 1;
            }
            std::printf("%4zu MB %-10s %14.1f %14.1f %14.1f %13.3f%%\n", mb, legacy ? "legacy" : "prehashed",
                        check, withRead, pins,
                        100 * (withRead + pins) / (fullWriteBytes * 10 / 38400 * 1000));
        }
    }
    return 0;
}
