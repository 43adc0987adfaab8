/*
 * Turns a protocol ErrorKind into the message loaded from the string table and into the number
 * shown with it; block errors format the block number into their text. The verdict texts format
 * the 16-bit data sum into the correct or wrong checksum string.
 */
#include "protocol/error_kind.h"

#include "app/string_table.h"

namespace tav {

// blockNumber is used only by the four block errors; any kind not listed, such as None, gives an
// empty text.
std::string ErrorText(ErrorKind kind, std::uint16_t blockNumber) {
    switch (kind) {
        case ErrorKind::PortOpen:
            return LoadString(str::PortOpenError);
        case ErrorKind::Sync:
            return LoadString(str::SyncError);
        case ErrorKind::SyncTimeOut:
            return LoadString(str::TimeOutError);
        case ErrorKind::Product:
            return LoadString(str::ProductError);
        case ErrorKind::Communication:
            return LoadString(str::CommError);
        case ErrorKind::BlockTimeout1:
            return FormatString(str::BlockTimeout1, blockNumber);
        case ErrorKind::BlockTimeout2:
            return FormatString(str::BlockTimeout2, blockNumber);
        case ErrorKind::FlashWriting1:
            return FormatString(str::FlashWriting1, blockNumber);
        case ErrorKind::FlashWriting2:
            return FormatString(str::FlashWriting2, blockNumber);
        case ErrorKind::FlashReading1:
            return LoadString(str::FlashReading1);
        default:
            return std::string();
    }
}

// SyncTimeOut and FlashReading1 share number 10; kinds not listed give 0.
int ErrorNumber(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::PortOpen:
            return 1;
        case ErrorKind::Communication:
            return 2;
        case ErrorKind::Sync:
            return 3;
        case ErrorKind::Product:
            return 4;
        case ErrorKind::BlockTimeout1:
            return 5;
        case ErrorKind::BlockTimeout2:
            return 6;
        case ErrorKind::FlashWriting1:
            return 7;
        case ErrorKind::FlashWriting2:
            return 8;
        case ErrorKind::SyncTimeOut:
        case ErrorKind::FlashReading1:
            return 10;
        default:
            return 0;
    }
}

// The correct and wrong verdicts differ only in their string table entry; both format the data
// sum.
std::string VerdictCorrectText(std::uint16_t dataSum) {
    return FormatString(str::CheckSumCorrect, dataSum);
}

std::string VerdictWrongText(std::uint16_t dataSum) {
    return FormatString(str::CheckSumWrong, dataSum);
}

}  // namespace tav
