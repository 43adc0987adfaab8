// The WRITE command's shared steps: which files stop a write with which
// message, the product/cable/baud rule as the job gets it, and a file whose
// declared checksum disagrees with its blocks refused before anything is sent.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../image/image_test_util.h"
#include "app/string_table.h"
#include "job/write_preparation.h"
#include "protocol/error_kind.h"
#include "serial/comm_port.h"

using namespace tav;
using namespace tav::test;

namespace {

// A container of two blocks' worth of data, with the product code given.
std::string WriteContainer(const ScratchDir& dir, const std::string& name, const std::string& productCode) {
    ContainerHeader header = SampleHeader();
    header.m_productCode = productCode;
    RecordList records;
    for (std::uint16_t a = 0; a < 1500; a += 16)
        records.push_back(WithChecksum(DataBody(a, Bytes(16, a & 0xFF))));
    records.push_back(WithChecksum(EofBody()));
    ContainerWriter writer(7);
    std::string error;
    const std::string path = dir.Path(name);
    EXPECT_TRUE(writer.WriteFile(path, header, records, std::nullopt, error)) << error;
    return path;
}

// The same file with another value on its CHECK SUM line (line 3).
std::string WithCheckSumLine(const ScratchDir& dir, const std::string& from, const std::string& name,
                             const std::string& value) {
    std::ifstream in(from, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    std::size_t start = 0;
    for (int line = 0; line < 2; ++line) start = s.find("\r\n", start) + 2;
    const std::size_t end = s.find("\r\n", start);
    s.replace(start, end - start, value);
    return dir.File(name, s);
}

}  // namespace

TEST(PrepareWrite, StopsAndRules) {
    ScratchDir dir;
    const std::string known = WriteContainer(dir, "known.tav", " RM310 PORTABLE ");
    const std::string unknown = WriteContainer(dir, "other.tav", " XX999 MOBILE   ");
    const std::string garbled =
        dir.File("bad.tav", "RM310\r\nVer\r\n0000\r\nx\r\ny\r\nz\r\nw\r\n[FirmData]\r\n:zz\r\n");
    // Files that read well but hold no block: any text saved under the
    // extension, a HEX file of its end record alone.
    const std::string text = dir.File("notes.tav", "hello");
    const std::string endOnly = dir.File("end.hex", ":00000001FF\r\n");

    struct Case {
        std::string path;
        CableCode cable;
        int baud;
        RunMode mode;
        WriteStop stop;
        int text;            // the message's string number, 0 for none
        CableCode jobCable;  // for a ready write
    };
    const Case cases[] = {
        // No file selected: "cannot be opened", nothing is read.
        {"", NoCable, 38400, Normal, WriteStop::CannotOpen, str::CannotOpen, NoCable},
        {dir.Path("missing.tav"), NoCable, 38400, Normal, WriteStop::CannotOpen, str::CannotOpen, NoCable},
        {garbled, NoCable, 38400, Normal, WriteStop::FormatError, str::FormatError, NoCable},
        // Refused before the supply-voltage notice an unknown product gets.
        {text, CableLc40, 115200, Normal, WriteStop::FormatError, str::FormatError, NoCable},
        {endOnly, NoCable, 38400, Manufacturing, WriteStop::FormatError, str::FormatError, NoCable},
        {known, NoCable, 0, Normal, WriteStop::NoBaudRate, 0, NoCable},
        {known, CableLc40, 115200, Normal, WriteStop::BaudRule, str::Lc40BaudWarning, NoCable},
        {known, NoCable, 230400, Shipping, WriteStop::BaudRule, str::Lc20BaudWarning, NoCable},
        {known, CableLc40S, 38400, Normal, WriteStop::None, 0, CableLc60},
        {known, CableLc60, 230400, Manufacturing, WriteStop::None, 0, CableLc60},
        {unknown, CableLc40, 115200, Normal, WriteStop::None, str::SupplyVoltageNotice, CableLc40},
        {unknown, CableLc40, 115200, Dump, WriteStop::None, 0, CableLc40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.baud) + " mode " + std::to_string(c.mode));
        FWFileInfo image;
        WriteRequest request{c.path, 7, "/dev/x", c.cable, c.baud, c.mode};
        const PreparedWrite p = PrepareWrite(image, request);
        EXPECT_EQ(p.stop, c.stop);
        EXPECT_EQ(p.message.has_value(), c.text != 0);
        if (p.message && c.text != 0) {
            EXPECT_EQ(p.message->text, LoadString(c.text));
        }
        EXPECT_EQ(p.clearsPane(), c.stop == WriteStop::CannotOpen || c.stop == WriteStop::FormatError);
        if (p.ready()) {
            EXPECT_EQ(p.job.portNumber, 7);
            EXPECT_EQ(p.job.baudRate, c.baud);
            EXPECT_EQ(p.job.cableCode, c.jobCable);
            EXPECT_EQ(p.job.transfer, &image.m_transfer);
            EXPECT_EQ(p.device, "/dev/x");
            EXPECT_EQ(p.progressRange, 2);
            EXPECT_EQ(p.containerFile, 1);
        }
    }
}

TEST(PrepareWrite, DeclaredCheckSumMustMatchTheBlocks) {
    ScratchDir dir;
    const std::string good = WriteContainer(dir, "good.tav", " RM310 PORTABLE ");
    FWFileInfo image;
    const PreparedWrite ok = PrepareWrite(image, WriteRequest{good, 1, "", NoCable, 38400, Normal});
    ASSERT_TRUE(ok.ready());
    EXPECT_EQ(ok.blocksSum, image.m_transfer.checkSum);
    // A ready write's state is set up for its line and its image.
    OwnedWriteState own;
    own.stopBits = StopBits::Two;
    WriteState state = own.Bind();
    ArmWriteState(state, ok);
    EXPECT_EQ(own.stopBits, StopBits::One);
    EXPECT_EQ(own.containerFile.load(), ReadAsContainer);

    // The same blocks with a declared sum one off: refused with the verdict
    // text of a wrong sum, naming the blocks' sum, and no job.
    char other[8];
    std::snprintf(other, sizeof other, "%04X", unsigned((ok.blocksSum + 1) & 0xFFFF));
    const std::string bad = WithCheckSumLine(dir, good, "bad.tav", other);
    own.stopBits = StopBits::Two;
    const PreparedWrite refused = PrepareWrite(image, WriteRequest{bad, 1, "", NoCable, 38400, Normal});
    EXPECT_EQ(refused.stop, WriteStop::CheckSum);
    ASSERT_TRUE(refused.message.has_value());
    EXPECT_EQ(refused.message->text.rfind("Error : 09\n", 0), 0u) << refused.message->text;
    EXPECT_EQ(refused.message->text, VerdictWrongText(ok.blocksSum));
    EXPECT_EQ(refused.message->caption, Caption::Error);
    EXPECT_EQ(refused.job.transfer, nullptr);
    ArmWriteState(state, refused);
    EXPECT_EQ(own.stopBits, StopBits::Two);  // nothing prepared for the port
}

TEST(PrepareWrite, FirmwarePathNeverNamesTheFolder) {
    EXPECT_EQ(FirmwarePath("/fw", ""), "");
    EXPECT_NE(FirmwarePath("/fw", "a.tav"), "");
    EXPECT_NE(FirmwarePath("/fw", "a.tav"), "/fw");
}
