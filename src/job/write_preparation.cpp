#include "job/write_preparation.h"

#include "app/path_join.h"
#include "app/string_table.h"
#include "image/product_table.h"
#include "protocol/error_kind.h"

namespace tav {

std::string FirmwarePath(const std::string& folder, const std::string& name) {
    if (name.empty()) return std::string();
    return JoinPath(folder, name);
}

PreparedWrite PrepareWrite(FWFileInfo& image, const WriteRequest& request,
                           const std::function<void(const std::string&)>& debugOutput) {
    PreparedWrite out;
    out.device = request.device;
    if (request.baudRate == 0) {
        out.stop = WriteStop::NoBaudRate;
        return out;
    }

    // Load with the reader the extension calls for. No file selected is a
    // file that cannot be opened: the folder itself is never read.
    const bool hex = IsHexFile(request.path);
    if (request.path.empty())
        out.loadResult = kLoadCannotOpen;
    else
        out.loadResult = hex ? image.LoadHex(request.path) : image.LoadContainer(request.path);
    out.containerFile = hex ? ReadAsHex : ReadAsContainer;
    if (out.loadResult != kLoadOk) {
        const bool format = out.loadResult == kLoadFormatError;
        out.stop = format ? WriteStop::FormatError : WriteStop::CannotOpen;
        out.message = WriteMessage{LoadString(format ? str::FormatError : str::CannotOpen), Caption::Error,
                                   Icon::Warning};
        // A file too large for any radio: its size on the next line.
        if (const std::string detail = image.LoadFailureDetail(); !detail.empty())
            out.message->text += "\n" + detail;
        return out;
    }

    // The row of the write log names the bytes read here, not whatever the
    // file holds by the time the write has ended.
    if (request.hashFile) out.sha256 = image.SourceSha256Hex();

    image.BuildBlocks(out.containerFile == ReadAsContainer, debugOutput);
    // A file that reads well but yields no block (any text saved under the
    // extension) has nothing for the radio: refused before any notice.
    if (image.m_transfer.blocks.empty()) {
        out.stop = WriteStop::FormatError;
        out.message = WriteMessage{LoadString(str::FormatError), Caption::Error, Icon::Warning};
        return out;
    }
    if (hex) ApplyHexProductCode(image.m_transfer);
    const int productType = LookupProductType(image.m_transfer.productCode);
    const WriteDecision decision =
        DecideWrite(productType, request.cableCode, request.baudRate, request.runMode);
    if (decision.refuseText != 0) {
        out.stop = WriteStop::BaudRule;
        out.message = WriteMessage{LoadString(decision.refuseText), Caption::Tav, Icon::Warning};
        return out;
    }

    // Both sums are known before the first block leaves the PC: a file that
    // disagrees with itself is refused with the verdict the radio's write
    // would end with, and nothing is sent.
    out.blocksSum = BlocksCheckSum(image.m_transfer);
    if (out.blocksSum != image.m_transfer.checkSum) {
        out.stop = WriteStop::CheckSum;
        out.message = WriteMessage{VerdictWrongText(out.blocksSum), Caption::Error, Icon::Warning};
        return out;
    }

    if (decision.supplyNotice)
        out.message = WriteMessage{LoadString(str::SupplyVoltageNotice), Caption::Tav, Icon::Warning};

    out.job.portNumber = request.portNumber;
    out.job.cableCode = decision.cableCode;
    out.job.baudRate = request.baudRate;
    out.job.transfer = &image.m_transfer;
    const int blocks = static_cast<int>(image.m_transfer.blocks.size());
    out.progressRange = blocks > 0 ? blocks : 1;
    out.stop = WriteStop::None;
    return out;
}

void ArmWriteState(WriteState& state, const PreparedWrite& prepared) {
    if (!prepared.ready()) return;
    state.containerFile.store(prepared.containerFile);
    state.stopBits = StopBits::One;
}

}  // namespace tav
