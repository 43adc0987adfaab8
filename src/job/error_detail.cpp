/*
 * Builds the advice line shown after a numbered error. A port-open failure gets a cause and remedy
 * chosen by its reason. A product-code mismatch shows both 16-byte codes, each as quoted text and
 * as grouped hex. A sync time-out gets a checklist. Every function returns a new string and keeps
 * no state.
 */
#include "job/error_detail.h"

#include "app/shown_text.h"

#include "app/hex_encode.h"

namespace tav {
namespace {

std::string PortName(const PortOpenFailure& failure, int portNumber) {
    // A port number of zero or below gives no COM name. Port 3 with device "/dev/ttyUSB0" gives
    // "COM3 (/dev/ttyUSB0)", and port 0 with no device gives "the port".
    std::string com = portNumber > 0 ? "COM" + std::to_string(portNumber) : std::string();
    if (failure.device.empty()) return com.empty() ? std::string("the port") : com;
    if (com.empty()) return failure.device;
    return com + " (" + failure.device + ")";
}

// Reads exactly 16 bytes from code. Quote and backslash are escaped along with non-printable
// bytes, so the quoted text can be read back unambiguously.
std::string CodeText(const std::uint8_t* code) {
    std::string text = "\"";
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t c = code[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += char(c);
        } else {
            AppendHexEscape(text, c);
        }
    }
    return text + "\"";
}

// A product code on lines of its own: the text in quotes, then its bytes in
// hex (four to a group), so that its blanks show wherever the lines are
// drawn; each line is short enough for a message box not to break it.
std::string CodeLine(const std::uint8_t* code) {
    std::string hex;
    for (int i = 0; i < 16; ++i) {
        // A space goes before bytes 4, 8 and 12, so the hex prints as four groups of eight digits.
        if (i > 0 && i % 4 == 0) hex += ' ';
        AppendHexByte(hex, code[i], HexCase::Upper);
    }
    return CodeText(code) + "\n(hex " + hex + ")";
}

}  // namespace

std::string PortOpenFailureText(const PortOpenFailure& failure, int portNumber, const std::string& retry) {
    const std::string port = PortName(failure, portNumber);
    switch (failure.reason) {
        case PortOpenReason::NoSuchDevice:
            return port + " does not exist: plug the programming cable in, or choose the port it is on.";
        case PortOpenReason::PermissionDenied:
            // With no owning group known, the advice falls back to installing the cable rule; with
            // a group, it names that group and the command that joins it.
            if (failure.group.empty()) {
                return "Permission denied on " + port +
                       ": the device admits only its owner. Install the program's udev rule for the "
                       "programming cables (70-tav-cables.rules, in the package) and plug the cable in "
                       "again, or ask an administrator for read and write access to it.";
            }
            return "Permission denied on " + port + ": it belongs to the group " + failure.group +
                   ". Add your user to that group (sudo usermod -aG " + failure.group +
                   " $USER), then log out and in again.";
        case PortOpenReason::InUse: {
            std::string holder = "another program";
            // The pid and process name are added only for a positive pid, and the name passes
            // through ShownText before it is shown.
            if (failure.pid > 0) {
                holder += " (pid " + std::to_string(failure.pid);
                if (!failure.process.empty()) holder += ", " + ShownText(failure.process);
                holder += ")";
            }
            return port + " is in use by " + holder + ": close that program, then " + retry + ".";
        }
        case PortOpenReason::NotSerial:
            return port + " is not a serial port: choose the port of the programming cable.";
        case PortOpenReason::LineSettings:
            return port + " refused the line settings (" + std::to_string(failure.baudRate) +
                   " bps, 8 data bits, no parity): choose another baud rate, or check the cable and its "
                   "driver.";
        case PortOpenReason::Other:
        // Other and None fall through to the generic text, which adds the system text in
        // parentheses only when there is some.
        case PortOpenReason::None:
            break;
    }
    std::string why = failure.systemText.empty() ? std::string() : " (" + failure.systemText + ")";
    return port + " could not be opened" + why +
           ": unplug the programming cable and plug it in again, then " + retry + ".";
}

// Both pointers must reach 16 readable bytes each, since CodeLine reads that many from each.
std::string ProductMismatchText(const std::uint8_t* fileCode, const std::uint8_t* radioCode) {
    return "The firmware file is for product code\n" + CodeLine(fileCode) + "\nbut the radio reported\n" +
           CodeLine(radioCode) + "\nChoose the firmware file made for this radio.";
}

std::string SyncTimeOutText() {
    return "The radio did not answer: check that it is switched on in programming mode, that the right port "
           "is "
           "chosen and that the cable is seated at both ends; switch the radio off and on before the next "
           "try.";
}

}  // namespace tav
