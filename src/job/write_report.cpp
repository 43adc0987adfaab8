#include "job/write_report.h"

#include <cstdio>

#include "app/string_table.h"

namespace tav {

WriteVerdict VerdictOf(const WriteThreadOutcome& outcome) {
    if (outcome.result == WriteResult::Finished) return {kWriteLogComplete, 0};
    int number = 0;
    if (std::sscanf(outcome.lastMessage.c_str(), "Error : %2d", &number) == 1 && number > 0)
        return {outcome.lastMessage, number};
    return {kWriteLogCancelled, 130};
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
            return "lc20";
    }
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
    if (outcome.radioProductCode) {
        static constexpr char kDigits[] = "0123456789abcdef";
        for (std::uint8_t b : *outcome.radioProductCode) {
            row.productCode += kDigits[b >> 4];
            row.productCode += kDigits[b & 0x0F];
        }
    }
    row.blocks = facts.blocks;
    row.checkSum = facts.checkSum;
    const WriteVerdict verdict = VerdictOf(outcome);
    row.result = verdict.text;
    row.error = verdict.error;
    return row;
}

}  // namespace tav
