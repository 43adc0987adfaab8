#pragma once
// The numbered errors a write reports, and the verdict texts. The message
// number the user sees ("Error : 01" ...) is not the kind number.
#include <cstdint>
#include <string>

namespace tav {

enum class ErrorKind : int {
    None = 0,
    PortOpen = 1,        // "Error : 01" port cannot be opened or configured
    Sync = 2,            // "Error : 03" (reserved)
    SyncTimeOut = 3,     // "Error : 10" no synchronisation in 4 runs
    Product = 4,         // "Error : 04" product rejected
    Communication = 5,   // "Error : 02" no accepted product-code reply
    BlockTimeout1 = 6,   // "Error : 05" a block failed after 10 attempts
    BlockTimeout2 = 7,   // "Error : 06" (reserved)
    FlashWriting1 = 8,   // "Error : 07" (reserved)
    FlashWriting2 = 9,   // "Error : 08" (reserved)
    Reserved10 = 10,     // empty text (reserved)
    FlashReading1 = 11,  // "Error : 10" (reserved)
};

// NN of the "Error : NN" a kind's message begins with; 0 for a kind without
// a message.
int ErrorNumber(ErrorKind kind);

// NN of the verdict of a wrong checksum ("Error : 09").
inline constexpr int kWrongCheckSumError = 9;

// The message of a kind; kinds 6 to 9 carry the block number as %02X.
// Any other kind gives the empty text.
std::string ErrorText(ErrorKind kind, std::uint16_t blockNumber);

// The verdict texts with the data sum as %04X.
std::string VerdictCorrectText(std::uint16_t dataSum);
std::string VerdictWrongText(std::uint16_t dataSum);

}  // namespace tav
