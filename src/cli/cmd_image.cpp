// tav-cli image, info and pack: inspect firmware files and make containers.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "app/run_mode.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/run_mode_option.h"
#include "image/container_writer.h"
#include "image/file_bytes.h"
#include "image/fw_file_info.h"
#include "image/info_pane.h"
#include "image/product_table.h"

namespace tav::cli {

namespace {

constexpr int kExitCannotCreate = 73;  // an output file could not be written

// Text 170 or 171 on stderr and the matching exit status.
int ReportLoadFailure(int result) {
    const bool cannotOpen = result == kLoadCannotOpen;
    std::cerr << LoadString(cannotOpen ? str::CannotOpen : str::FormatError) << '\n';
    return cannotOpen ? kExitCannotOpen : kExitFormat;
}

bool WriteBlockTable(const std::string& path, const TransferRecord& transfer) {
    std::ofstream out(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const FirmBlock& block : transfer.blocks) {
        out.write(reinterpret_cast<const char*>(block.blockData.data()),
                  static_cast<std::streamsize>(block.blockData.size()));
        const auto number = static_cast<std::uint32_t>(block.blockNo);
        const char le[4] = {static_cast<char>(number & 0xFF), static_cast<char>((number >> 8) & 0xFF),
                            static_cast<char>((number >> 16) & 0xFF),
                            static_cast<char>((number >> 24) & 0xFF)};
        out.write(le, 4);
    }
    out.close();
    return static_cast<bool>(out);
}

int RunImage(const std::string& file, const std::string& blocksOut) {
    FWFileInfo image;
    const bool hex = IsHexFile(file);
    const int result = hex ? image.LoadHex(file) : image.LoadContainer(file);
    if (result != kLoadOk) {
        // The load result still goes out as JSON (nothing was built), so a
        // script reads -1 or -2 the same way it reads 0.
        std::cout << "{\"load\": " << result << ", \"productCode\": \"" << std::string(32, '0')
                  << "\", \"checkSum\": 0, \"blockCount\": 0}\n";
        std::cout.flush();
        return ReportLoadFailure(result);
    }
    image.BuildBlocks(!hex);
    if (hex) ApplyHexProductCode(image.m_transfer);

    const TransferRecord& transfer = image.m_transfer;
    std::string productCode = HexText(transfer.productCode.data(), 16);
    for (char& c : productCode) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!blocksOut.empty() && !WriteBlockTable(blocksOut, transfer)) {
        std::cerr << "cannot write the block table to " << blocksOut << '\n';
        return kExitCannotCreate;
    }
    std::cout << "{\"load\": 0, \"productCode\": \"" << productCode
              << "\", \"checkSum\": " << transfer.checkSum << ", \"blockCount\": " << transfer.blocks.size()
              << "}\n";
    std::cout.flush();
    return kExitOk;
}

int RunInfo(const std::string& file, RunMode mode) {
    // A HEX file carries no header: nothing is shown, but the file must be
    // one that can be opened, as for any other command.
    if (IsHexFile(file)) {
        FileBytes probe;
        return ReadRegularFile(file, 0, probe) ? kExitOk : ReportLoadFailure(kLoadCannotOpen);
    }
    FWFileInfo image;
    const int result = image.LoadContainerHeader(file);
    if (result != kLoadOk) return ReportLoadFailure(result);
    std::cout << BuildInfoPaneText(image.m_contents, mode);
    std::cout.flush();
    return kExitOk;
}

struct PackOptions {
    std::string hexIn;
    std::string out;
    ContainerHeader header;
    int ceStart = -1;  // -1: no CEData area
    std::string ceDataFile;
};

int RunPack(PackOptions options) {
    FWFileInfo image;
    const int result = image.LoadHex(options.hexIn);
    if (result != kLoadOk) return ReportLoadFailure(result);

    std::optional<CEDataArea> ce;
    if (options.ceStart >= 0) {
        ce.emplace();
        ce->m_startBlock = static_cast<std::uint16_t>(options.ceStart);
        if (!options.ceDataFile.empty()) {
            std::ifstream in(options.ceDataFile, std::ios::in | std::ios::binary);
            if (!in) {
                std::cerr << LoadString(str::CannotOpen) << '\n';
                return kExitCannotOpen;
            }
            const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Split into 16-byte records; the last one is padded with zero bytes.
            for (std::size_t offset = 0; offset < data.size(); offset += 16) {
                std::array<std::uint8_t, 16> record{};
                for (std::size_t i = 0; i < 16 && offset + i < data.size(); ++i) {
                    record[i] = static_cast<std::uint8_t>(data[offset + i]);
                }
                ce->m_records.push_back(record);
            }
        }
    }
    if (options.header.m_fileName.empty()) {
        const std::size_t slash = options.out.find_last_of("/\\");
        options.header.m_fileName = slash == std::string::npos ? options.out : options.out.substr(slash + 1);
    }

    ContainerWriter writer;
    std::string text;
    std::string error;
    if (!writer.Pack(options.header, image.m_contents.m_firmRecords, ce, text, error)) {
        std::cerr << "cannot pack: " << error << '\n';
        return kExitUsage;
    }
    std::ofstream out(options.out, std::ios::out | std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
    }
    if (!out) {
        std::cerr << "cannot write " << options.out << '\n';
        return kExitCannotCreate;
    }
    return kExitOk;
}

}  // namespace

void AddImageCommands(CLI::App& app, Action& action) {
    // image
    {
        auto file = std::make_shared<std::string>();
        auto blocks = std::make_shared<std::string>();
        CLI::App* cmd = app.add_subcommand(
            "image", "Load a firmware file, build its transfer blocks and print them as one JSON line");
        cmd->add_option("FILE", *file, "Firmware file (.tav container or .hex)")->required();
        cmd->add_option("--blocks", *blocks, "Write the block table here as 1028-byte records");
        cmd->callback(
            [&action, file, blocks] { action = [file, blocks] { return RunImage(*file, *blocks); }; });
    }
    // info
    {
        auto file = std::make_shared<std::string>();
        auto mode = std::make_shared<RunMode>(Normal);
        CLI::App* cmd = app.add_subcommand("info", "Print the information pane of a firmware file");
        cmd->add_option("FILE", *file, "Firmware file")->required();
        // An inspector: it writes nothing to a radio, so no access code is asked for any mode.
        AddRunModeOption(*cmd, *mode, "Run mode whose pane is shown (default: normal)");
        cmd->callback([&action, file, mode] { action = [file, mode] { return RunInfo(*file, *mode); }; });
    }
    // pack
    {
        auto o = std::make_shared<PackOptions>();
        ContainerHeader& h = o->header;
        h.m_productName = "RM310";
        h.m_firmVersion = "1.00";
        h.m_chipName = "FLASH";
        h.m_productCode = " RM310 PORTABLE ";
        h.m_productAddress = "00000000";
        CLI::App* cmd = app.add_subcommand("pack", "Pack an Intel HEX file into a container file");
        cmd->add_option("--hex", o->hexIn, "Intel HEX input")->required();
        cmd->add_option("--out", o->out, "Container file to write")->required();
        cmd->add_option("--product-name", h.m_productName, "Header line 1")->capture_default_str();
        cmd->add_option("--firm-version", h.m_firmVersion, "Header line 2")->capture_default_str();
        cmd->add_option("--file-name", h.m_fileName, "Header line 4 (default: the output's file name)");
        cmd->add_option("--chip-name", h.m_chipName, "Header line 5")->capture_default_str();
        cmd->add_option("--product-code", h.m_productCode,
                        "Header line 6; its first 16 characters are the product code")
            ->capture_default_str();
        cmd->add_option("--product-address", h.m_productAddress, "Header line 7")->capture_default_str();
        cmd->add_option("--other1", h.m_other1, "Header line 8 (optional)");
        cmd->add_option("--other2", h.m_other2, "Header line 9 (optional, needs --other1)");
        auto* ceStart = cmd->add_option("--ce-start", o->ceStart, "First CEData block number (0-65535)")
                            ->check(CLI::Range(0, 65535));
        cmd->add_option("--ce-data", o->ceDataFile,
                        "Binary CEData contents, split into 16-byte records (last one zero-padded)")
            ->needs(ceStart);
        cmd->callback([&action, o] { action = [o] { return RunPack(*o); }; });
    }
}

}  // namespace tav::cli
