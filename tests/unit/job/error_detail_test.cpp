// The line beside errors 01, 04 and 10 that says why and what to do.
#include <gtest/gtest.h>

#include "job/error_detail.h"

namespace tav {
namespace {

// Each failure is brace-built in field order: reason, device path, owning group, pid, process,
// system text, baud. A port above zero is named as COMn, with the device path in parentheses when
// there is one. At zero, the device path alone names it, or "the port" when there is none. A known
// group leads to the usermod advice, and no group leads to the udev rule advice.
TEST(ErrorDetail, PortOpenReasons) {
    using R = PortOpenReason;
    struct {
        PortOpenFailure failure;
        int port;
        const char* text;
    } cases[] = {
        {{R::NoSuchDevice, "/dev/ttyUSB0", "", 0, "", "No such file or directory", 0},
         7,
         "COM7 (/dev/ttyUSB0) does not exist: plug the programming cable in, or choose the port it is on."},
        {{R::NoSuchDevice, "", "", 0, "", "", 0},
         99,
         "COM99 does not exist: plug the programming cable in, or choose the port it is on."},
        {{R::PermissionDenied, "/dev/ttyUSB0", "dialout", 0, "", "Permission denied", 0},
         7,
         "Permission denied on COM7 (/dev/ttyUSB0): it belongs to the group dialout. Add your user to that "
         "group (sudo usermod -aG dialout $USER), then log out and in again."},
        {{R::PermissionDenied, "/dev/ttyS0", "", 0, "", "", 0},
         0,
         "Permission denied on /dev/ttyS0: the device admits only its owner. Install the program's udev rule "
         "for the programming cables (70-tav-cables.rules, in the package) and plug the cable in again, or "
         "ask an administrator for read and write access to it."},
        {{R::InUse, "/dev/pts/3", "", 4242, "minicom", "", 0},
         0,
         "/dev/pts/3 is in use by another program (pid 4242, minicom): close that program, then write "
         "again."},
        {{R::InUse, "\\\\.\\COM4", "", 0, "", "", 0},
         4,
         "COM4 (\\\\.\\COM4) is in use by another program: close that program, then write again."},
        {{R::NotSerial, "/tmp/fw.tav", "", 0, "", "", 0},
         0,
         "/tmp/fw.tav is not a serial port: choose the port of the programming cable."},
        {{R::LineSettings, "/dev/ttyACM0", "", 0, "", "", 230400},
         3,
         "COM3 (/dev/ttyACM0) refused the line settings (230400 bps, 8 data bits, no parity): choose another "
         "baud rate, or check the cable and its driver."},
        {{R::Other, "/dev/ttyUSB1", "", 0, "", "Input/output error", 0},
         5,
         "COM5 (/dev/ttyUSB1) could not be opened (Input/output error): unplug the programming cable and "
         "plug it in again, then write again."},
        {{R::None, "", "", 0, "", "", 0},
         0,
         "the port could not be opened: unplug the programming cable and plug it in again, then write "
         "again."},
    };
    // Whole texts are compared, so any change of wording fails here.
    for (const auto& c : cases) EXPECT_EQ(PortOpenFailureText(c.failure, c.port), c.text);
}

// The file's printable code is shown as it is. In the radio's code, the quote byte is escaped as
// \x22 so it cannot close the quoted value, and 0x00 and 0xFF are escaped too. The hex line groups
// four bytes per word: ' ', 'R', 'M', '3' gives 20524D33.
TEST(ErrorDetail, ProductCodesAreShownOnLinesOfTheirOwnAsTextAndHex) {
    const std::uint8_t file[16] = {' ', 'R', 'M', '3', '1', '0', ' ', 'P',
                                   'O', 'R', 'T', 'A', 'B', 'L', 'E', ' '};
    std::uint8_t radio[16];
    // All bytes start as 0xFF, then the first two are set to a quote and a zero byte.
    for (int i = 0; i < 16; ++i) radio[i] = 0xFF;
    radio[0] = '"';
    radio[1] = 0x00;
    EXPECT_EQ(ProductMismatchText(file, radio),
              "The firmware file is for product code\n"
              "\" RM310 PORTABLE \"\n"
              "(hex 20524D33 31302050 4F525441 424C4520)\n"
              "but the radio reported\n"
              "\"\\x22\\x00\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\"\n"
              "(hex 2200FFFF FFFFFFFF FFFFFFFF FFFFFFFF)\n"
              "Choose the firmware file made for this radio.");
}

}  // namespace
}  // namespace tav
