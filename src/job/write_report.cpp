/*
 * Turns a write's outcome into what is shown and logged. VerdictOf gives the log's result text and
 * the exit number. ShowProtocolEnd picks the box through the WriteRun. WriteFactsOf and
 * MakeWriteLogRow gather the file's facts and the outcome into a write log row.
 */
#include "job/write_report.h"

#include "app/hex_encode.h"
#include "app/string_table.h"
#include "job/error_detail.h"
#include "protocol/error_kind.h"

namespace tav {

WriteVerdict VerdictOf(const WriteThreadOutcome& outcome) {
    // The order decides: a finished write comes first, then a wrong checksum with
    // kWrongCheckSumError, then any error with a positive number, and otherwise cancelled with
    // 130.
    if (outcome.result == WriteResult::Finished) return {kWriteLogComplete, 0};
    if (const auto wrongSum = outcome.WrongCheckSum())
        return {VerdictWrongText(*wrongSum), kWrongCheckSumError};
    if (const int number = ErrorNumber(outcome.error); number > 0)
        return {ErrorText(outcome.error, outcome.errorBlock), number};
    return {kWriteLogCancelled, 130};
}

namespace {

// Why a numbered error happened and what to do; empty for the errors
// without a word to add.
std::string ErrorDetailOf(const ProtocolOutcome& outcome, int portNumber) {
    switch (outcome.error) {
        case ErrorKind::PortOpen:
            return PortOpenFailureText(outcome.openFailure, portNumber);
        case ErrorKind::SyncTimeOut:
            return SyncTimeOutText();
        case ErrorKind::Product:
            // The product detail is given only when the radio's code was read; without it the box
            // has no detail.
            return outcome.radioProductCode
                       ? ProductMismatchText(outcome.fileProductCode.data(), outcome.radioProductCode->data())
                       : std::string();
        default:
            return std::string();
    }
}

}  // namespace

void ShowProtocolEnd(const ProtocolOutcome& outcome, int portNumber, WriteRun& run) {
    WriteHost& host = run.Host();
    // Only one branch shows something: an error first, then a stop other than StopGoOn, then the
    // compared checksum's verdict; with none of them nothing is shown.
    if (outcome.error != ErrorKind::None) {
        run.ShowError(ErrorText(outcome.error, outcome.errorBlock), ErrorDetailOf(outcome, portNumber));
    } else if (outcome.stoppedBy != StopGoOn) {
        // Cancel on the prompt, or a quit (a signal, a confirmed Close) while
        // the radio was awaited: no box.
        run.WaitStopped();
    } else if (outcome.checkSumCompared) {
        if (outcome.result == WriteResult::Finished)
            host.ShowMessage(VerdictCorrectText(outcome.dataSum), Caption::Complete, Icon::Information);
        else
            host.ShowMessage(VerdictWrongText(outcome.dataSum), Caption::Error, Icon::Warning);
    }
    // Reset only when the transfer ran, whichever branch above was taken.
    if (outcome.transferRan) host.SetProgress(0);
}

std::string ErrorBoxText(const std::string& errorText, const std::string& detail) {
    if (detail.empty()) return errorText;
    return errorText + "\n\n" + detail;
}

std::string QuitDuringWriteText() {
    return std::string(LoadString(str::ConfirmQuit)) +
           "\nIf you finish now, the radio will not hold a complete firmware: write it again before it is "
           "used.";
}

const char* CableName(CableCode cable) {
    switch (cable) {
        case CableLc40:
            return "lc40";
        case CableLc40S:
            return "lc40s";
        case CableLc60:
            return "lc60";
        default:
            // Any code that is not LC40, LC40S or LC60, NoCable included, is named lc20.
            return "lc20";
    }
}

WriteFacts WriteFactsOf(const std::string& file, int baud, const FWFileInfo& image,
                        const PreparedWrite& prepared) {
    WriteFacts facts;
    facts.device = prepared.device;
    facts.baud = baud;
    facts.file = file;
    facts.sha256 = prepared.sha256;
    // Name, version and product code are taken only for a file read as a container; for other
    // reads they stay empty, and the 16 code bytes give 32 hex digits.
    if (prepared.containerFile == ReadAsContainer) {
        facts.productName = image.m_contents.m_productName;
        facts.firmVersion = image.m_contents.m_firmVersion;
        facts.productCode = HexEncode(image.m_transfer.productCode.data(), 16, HexCase::Lower);
    }
    facts.blocks = static_cast<int>(image.m_transfer.blocks.size());
    facts.checkSum = image.m_transfer.checkSum;
    return facts;
}

WriteLogRow MakeWriteLogRow(const WriteFacts& facts, std::chrono::system_clock::time_point start,
                            std::chrono::system_clock::time_point end, const WriteThreadOutcome& outcome) {
    WriteLogRow row;
    row.start = start;
    row.end = end;
    row.host = HostName();
    row.port = facts.port;
    row.device = facts.device;
    row.cable = CableName(facts.cable);
    row.baud = facts.baud;
    row.file = WriteLogFilePath(facts.file);  // the folder it was given from is this process's
    row.sha256 = facts.sha256;
    row.productName = facts.productName;
    row.firmVersion = facts.firmVersion;
    // The row's product code is the radio's, from the outcome, and it stays empty when that code
    // was never read, even though the facts carry the file's.
    if (outcome.radioProductCode) {
        const auto& code = *outcome.radioProductCode;
        row.productCode = HexEncode(code.data(), code.size(), HexCase::Lower);
    }
    row.blocks = facts.blocks;
    row.checkSum = facts.checkSum;
    row.signature = facts.signature;
    row.keyId = facts.keyId;
    // The result text and error number come from the same VerdictOf used for the exit status.
    const WriteVerdict verdict = VerdictOf(outcome);
    row.result = verdict.text;
    row.error = verdict.error;
    return row;
}

}  // namespace tav
