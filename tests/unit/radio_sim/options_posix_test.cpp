// radio-sim's command line: what it takes, what it refuses before any line is
// set up, and the counted faults it derives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "options_posix.h"

namespace tav::sim {
namespace {

// Parses `args` after the program name; the status to end with, if any.
std::optional<int> Parse(std::vector<std::string> args, Options& options) {
    // argv[0] is the program name, as the parser expects. The pointers point into args, which
    // stays alive until ParseOptions returns.
    args.insert(args.begin(), "radio-sim");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data(), options);
}

// A bad value makes the parser return kUsage, and --version makes it return 0. Only when parsing
// does not end the program does ValidateOptions check how the options combine; an empty string
// means they are accepted.
TEST(RadioSimOptions, RefusesWhatCannotGoTogetherBeforeAnyLine) {
    struct Case {
        std::vector<std::string> args;
        std::optional<int> status;  // of the parser
        std::string usage;          // what the later check says; empty: nothing
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, ""},
        {{"--product-code", "SHORT"}, kUsage, ""},
        {{"--cable", "lc60"}, kUsage, ""},
        {{"--register", "7", "--cable", "lc60"}, std::nullopt, ""},
        {{"--adapter-buffer", "8"}, kUsage, ""},
        {{"--baud", "100"}, kUsage, ""},
        {{"--version"}, 0, ""},
        {{"--wrong-product", "--ff-product"},
         std::nullopt,
         "--wrong-product and --ff-product exclude each other"},
        {{"--byte-paced"}, std::nullopt, "--byte-paced needs a line rate: --baud or --follow-baud"},
        {{"--byte-paced", "--follow-baud"}, std::nullopt, ""},
        {{"--byte-paced", "--baud", "230400", "--adapter-latency", "2"},
         std::nullopt,
         "--byte-paced and --adapter-latency exclude each other"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        Options options;
        EXPECT_EQ(Parse(c.args, options), c.status);
        // Options whose parse ended with a status are not validated.
        if (!c.status) {
            EXPECT_EQ(ValidateOptions(options), c.usage);
        }
    }
}

// Without --times, a flag that was given counts -1, meaning every time, while flags not given stay
// 0. The default nakTimes is also -1.
TEST(RadioSimOptions, CountedFaultsTakeTheirFlagsAndTimes) {
    Options plain;
    ASSERT_EQ(Parse({}, plain), std::nullopt);
    EXPECT_EQ(plain.productCode, " RM310 PORTABLE ");
    ApplyCountedFaults(plain);
    EXPECT_EQ(plain.faults.noA0Echo, 0);
    EXPECT_EQ(plain.faults.nakTimes, -1);  // every time the block comes

    Options twice;
    // A --times of 2 sets each given fault's count to 2, and --nak-block keeps its block number.
    ASSERT_EQ(Parse({"--no-a0-echo", "--no-reply", "--nak-block", "3", "--times", "2"}, twice), std::nullopt);
    ApplyCountedFaults(twice);
    EXPECT_EQ(twice.faults.noA0Echo, 2);
    EXPECT_EQ(twice.faults.noReply, 2);
    // Not given, so --times leaves it at 0.
    EXPECT_EQ(twice.faults.badReplyChecksum, 0);
    EXPECT_EQ(twice.faults.nakBlock, 3);
    EXPECT_EQ(twice.faults.nakTimes, 2);
    EXPECT_EQ(twice.faults.noAckTimes, 2);

    Options always;
    ASSERT_EQ(Parse({"--bad-reply-checksum"}, always), std::nullopt);
    ApplyCountedFaults(always);
    EXPECT_EQ(always.faults.badReplyChecksum, -1);
}

}  // namespace
}  // namespace tav::sim
