/*
 * Maps text numbers to fixed English texts and formats those that take one integer. The table is a
 * function-local static map, built on first use and shared by every later call. LoadString looks a
 * number up and gives "" for any number not listed, such as 160 or 191; FormatString uses the
 * looked-up text as the printf format for its single value.
 */
#include "app/string_table.h"

#include <cstdio>
#include <map>

namespace tav {

namespace {

const std::map<int, const char*>& Table() {
    // Keys mirror the str enum in string_table.h number for number; the texts holding %02X or %04X
    // are the ones meant for FormatString.
    static const std::map<int, const char*> table = {
        {141, "&COM Port"},
        {142, "&Baud Rate"},
        {143, " CONFIGURE "},
        {144, "Connected Type"},
        {145, "LC-40 Series"},
        {146, "LC-20"},
        {147, "Not Found"},
        {148, "&Reload"},
        {149, "Br&owse"},
        {150, "&WRITE"},
        {151, "&File Conv"},
        {152, "&Dump"},
        {153, "C&lose"},
        {154, "Password"},
        {155, "OK"},
        {156, "Cancel"},
        {157, "File"},
        {158, "Date"},
        {159, "Please select the TAV file folder."},
        {161, "[PRODUCT NAME   ]"},
        {162, "[FIRM VERSION   ]"},
        {163, "[CHECK SUM      ]"},
        {164, "[File Name      ]"},
        {165, "[Chip Name      ]"},
        {166, "[Product Code   ]"},
        {167, "[Product Address]"},
        {168, "[Other 1        ]"},
        {169, "[Other 2        ]"},
        {170, "The file cannot be opened."},
        {171, "It found a mistake by the internal format of the file. "},
        {172, "Error : 03\nSynchronization Error."},
        {173, "Error : 04\nProduct Error."},
        {174, "Error : 05\n%02X Block Timeout Error 1.\nRetry to write the firmware."},
        {175, "Error : 06\n%02X Block Timeout Error 2.\nRetry to write the firmware."},
        {176, "Error : 07\n%02X Block Flash Writing Error 1.\nRetry to write the firmware."},
        {177, "Error : 08\n%02X Block Flash Writing Error 2.\nRetry to write the firmware."},
        {178, "CheckSum is correct. (%04X)\n\nWriting Complete."},
        {179, "Error : 09\nCheckSum is wrong. (%04X)\n\nWriting Error. \nRetry to write the firmware."},
        {180, "TAV"},
        {181, "Product Type mismatched!\nDo you overwrite the different firmware?"},
        {182, "Are you sure you want to finish this program? "},
        {183, "Error : 01\nComm Port Open Error"},
        {184, "Complete"},
        {185, "Error"},
        {186, "Error : 02\nCommunication Error!\nRetry to write the firmware."},
        {187, "Error : 10\nTime out error.\nRetry to write the firmware."},
        {188,
         "If the programming cable is connected to the Microphone Jack, supply the DC voltage to the "
         "radio."},
        {189,
         "In case of connecting with LC-40/A and MIC/SP Jack,\nthe Baud Rate should be set \"38400bps\"."},
        {190, "LC-60 Series"},
        {192,
         "In case of connecting with LC-20 and MIC/SP Jack, \nthe Baud Rate should be set \"38400bps\"."},
        {194, "Error : 10\nFlash Reading Error 1.\nRetry to write the firmware."},
        {1025, "Swith Radio ON, then start downloading"},
    };
    return table;
}

}  // namespace

const char* LoadString(int id) {
    const auto& table = Table();
    auto it = table.find(id);
    // The pointer refers to a string literal, so it stays valid for the whole run.
    return it == table.end() ? "" : it->second;
}

std::string FormatString(int id, unsigned value) {
    // Output longer than 511 bytes is cut by snprintf, which still ends the buffer with a
    // terminator.
    char buffer[512];
    // The text is the format: FormatString(str::CheckSumCorrect, 0x1A2B) gives "CheckSum is
    // correct. (1A2B)" and the rest of that text; a number with no text formats "" and returns an
    // empty string.
    std::snprintf(buffer, sizeof buffer, LoadString(id), value);
    return buffer;
}

}  // namespace tav
