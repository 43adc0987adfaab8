#pragma once
// The numbered texts shown to the user. Every text a front end shows comes
// from here by number; a number without a text gives the empty text.
#include <string>

namespace tav {

// Returns the text with the given number, or "" when there is none.
const char* LoadString(int id);

// printf-style formatting of a numbered text that takes one integer
// ("%02X" block numbers, "%04X" checksums).
std::string FormatString(int id, unsigned value);

namespace str {
enum : int {
    ComPortLabel = 141,
    BaudRateLabel = 142,
    ConfigureGroup = 143,
    ConnectedTypeLabel = 144,
    Lc40Series = 145,
    Lc20 = 146,
    NotFound = 147,
    Reload = 148,
    Browse = 149,
    Write = 150,
    FileConv = 151,
    DumpButton = 152,
    Close = 153,
    PasswordCaption = 154,
    Ok = 155,
    Cancel = 156,
    FileColumn = 157,
    DateColumn = 158,
    SelectFolder = 159,
    ProductNameLabel = 161,
    FirmVersionLabel = 162,
    CheckSumLabel = 163,
    FileNameLabel = 164,
    ChipNameLabel = 165,
    ProductCodeLabel = 166,
    ProductAddressLabel = 167,
    Other1Label = 168,
    Other2Label = 169,
    CannotOpen = 170,
    FormatError = 171,
    SyncError = 172,
    ProductError = 173,
    BlockTimeout1 = 174,
    BlockTimeout2 = 175,
    FlashWriting1 = 176,
    FlashWriting2 = 177,
    CheckSumCorrect = 178,
    CheckSumWrong = 179,
    AppCaption = 180,
    ProductMismatch = 181,
    ConfirmQuit = 182,
    PortOpenError = 183,
    CompleteCaption = 184,
    ErrorCaption = 185,
    CommError = 186,
    TimeOutError = 187,
    SupplyVoltageNotice = 188,
    Lc40BaudWarning = 189,
    Lc60Series = 190,
    Lc20BaudWarning = 192,
    FlashReading1 = 194,
    WritingPrompt = 1025,  // numbered as the Writing prompt's text control
};
}  // namespace str

}  // namespace tav
