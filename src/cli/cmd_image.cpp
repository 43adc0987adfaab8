// tav-cli image, info and pack: inspect firmware files and make containers.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "app/file_bytes.h"
#include "app/run_mode.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "cli/run_mode_option.h"
#include "image/container_writer.h"
#include "image/conversion.h"
#include "image/fw_file_info.h"
#include "image/info_pane.h"
#include "image/product_table.h"

namespace tav::cli {

namespace {

constexpr int kExitCannotCreate = 73;  // an output file could not be written

// Text 170 or 171 on stderr (with the loader's detail, a file's size, on the
// next line) and the matching exit status.
int ReportLoadFailure(int result, const std::string& detail = {}) {
    const bool cannotOpen = result == kLoadCannotOpen;
    std::cerr << LoadString(cannotOpen ? str::CannotOpen : str::FormatError) << '\n';
    if (!detail.empty()) std::cerr << detail << '\n';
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
                  << "\", \"checkSum\": 0, \"checkSumHex\": \"0000\", \"blockCount\": 0}\n";
        std::cout.flush();
        return ReportLoadFailure(result, image.LoadFailureDetail());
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
    // The checksum in decimal for the scripts that read it so, and as the
    // four hex digits every other place shows.
    char checkSumHex[8];
    std::snprintf(checkSumHex, sizeof checkSumHex, "%04X", unsigned(transfer.checkSum) & 0xFFFFu);
    std::cout << "{\"load\": 0, \"productCode\": \"" << productCode
              << "\", \"checkSum\": " << transfer.checkSum << ", \"checkSumHex\": \"" << checkSumHex
              << "\", \"blockCount\": " << transfer.blocks.size() << "}\n";
    std::cout.flush();
    return kExitOk;
}

// The pane's text; nothing for a HEX file. A load result other than kLoadOk
// when the file cannot be shown.
int InfoText(const std::string& file, RunMode mode, std::string& text, std::string& detail) {
    // A HEX file carries no header: nothing is shown, but the file must be
    // one that can be opened, as for any other command.
    if (IsHexFile(file)) {
        FileBytes probe;
        return ReadRegularFile(file, 0, probe) ? kLoadOk : kLoadCannotOpen;
    }
    FWFileInfo image;
    const int result = image.LoadContainerHeader(file);
    if (result == kLoadOk) text = BuildInfoPaneText(image.m_contents, mode);
    detail = image.LoadFailureDetail();
    return result;
}

int RunInfo(const std::string& file, RunMode mode, bool json) {
    std::string text;
    std::string detail;
    const int result = InfoText(file, mode, text, detail);
    const int status = result == kLoadOk ? kExitOk : ReportLoadFailure(result, detail);
    if (json) {
        static const char* const kModeNames[] = {"normal", "manufacturing", "dump", "shipping"};
        JsonObject o;
        o.Add("file", WriteLogFilePath(file)).Add("mode", kModeNames[int(mode) & 3]);
        if (result == kLoadOk)
            o.Add("text", text);
        else
            o.AddRaw("text", "null");
        std::cout << o.Add("exitStatus", status).str() << '\n';
    } else {
        std::cout << text;
    }
    std::cout.flush();
    return status;
}

struct PackOptions {
    ConversionFields fields;
    std::string fileName;  // header line 4; the output's file name when empty
    std::optional<std::uint64_t> seed;
};

// The same conversion as ConvKit's Convert; a script overwrites without being asked.
int RunPack(const PackOptions& options) {
    ContainerWriter writer = options.seed ? ContainerWriter(*options.seed) : ContainerWriter();
    const ConversionResult r = Convert(options.fields, writer, options.fileName);
    switch (r.kind) {
        case ConversionResult::Written:
            return kExitOk;
        case ConversionResult::HexCannotOpen:
            return ReportLoadFailure(kLoadCannotOpen);
        case ConversionResult::HexFormat:
            return ReportLoadFailure(kLoadFormatError);
        case ConversionResult::NotWritable:
            std::cerr << r.message << '\n';
            return kExitCannotCreate;
        default:
            std::cerr << r.message << '\n';
            return kExitUsage;
    }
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
        auto json = std::make_shared<bool>(false);
        CLI::App* cmd = app.add_subcommand("info", "Print the information pane of a firmware file");
        cmd->add_flag("--json", *json, "Print one JSON object: the file, the mode and the pane's text");
        cmd->add_option("FILE", *file, "Firmware file")->required();
        // An inspector: it writes nothing to a radio, so no access code is asked for any mode.
        AddRunModeOption(*cmd, *mode, "Run mode whose pane is shown (default: normal)");
        cmd->callback([&action, file, mode, json] {
            action = [file, mode, json] { return RunInfo(*file, *mode, *json); };
        });
    }
    // pack
    {
        auto o = std::make_shared<PackOptions>();
        ConversionFields& f = o->fields;
        f = DefaultFields();
        f.productCode = " RM310 PORTABLE ";
        CLI::App* cmd = app.add_subcommand("pack", "Pack an Intel HEX file into a container file");
        cmd->add_option("--hex", f.hexPath, "Intel HEX input")->required();
        cmd->add_option("--out", f.outputPath, "Container file to write")->required();
        cmd->add_option("--product-name", f.productName, "Header line 1")->capture_default_str();
        cmd->add_option("--firm-version", f.firmVersion, "Header line 2")->capture_default_str();
        cmd->add_option("--file-name", o->fileName, "Header line 4 (default: the output's file name)");
        cmd->add_option("--chip-name", f.chipName, "Header line 5")->capture_default_str();
        cmd->add_option("--product-code", f.productCode,
                        "Header line 6; its first 16 characters are the product code")
            ->capture_default_str();
        cmd->add_option("--product-address", f.productAddress, "Header line 7")->capture_default_str();
        cmd->add_option("--other1", f.other1, "Header line 8 (optional)");
        cmd->add_option("--other2", f.other2, "Header line 9 (optional, needs --other1)");
        auto* ceStart = cmd->add_option("--ce-start", f.ceStart, "First CEData block number (0-65535)")
                            ->check(CLI::Range(0, 65535));
        cmd->add_option("--ce-data", f.ceFile,
                        "Binary CEData contents, split into 16-byte records (last one zero-padded)")
            ->needs(ceStart);
        cmd->add_option("--seed", o->seed,
                        "Seed of the per-record keys: the same inputs and seed give the same file "
                        "(ConvKit's own files use a fresh seed)");
        cmd->callback([&action, o] { action = [o] { return RunPack(*o); }; });
    }
}

}  // namespace tav::cli
