// The controls a write locks in each run mode, by the numbers the windows'
// resources give them.
#include "window/dialog_controls.h"

#include <gtest/gtest.h>

#include <vector>

namespace tav {
namespace {

TEST(WriteControls, LockedPerRunMode) {
    const std::vector<int> six = {1015, 1004, 1005, 1007, 1008, 1009};
    EXPECT_EQ(WriteControlsFor(Normal), six);
    EXPECT_EQ(WriteControlsFor(Shipping), six);
    auto manu = six;
    manu.push_back(1011);
    EXPECT_EQ(WriteControlsFor(Manufacturing), manu);
    auto dump = six;
    dump.push_back(1012);
    EXPECT_EQ(WriteControlsFor(Dump), dump);
}

}  // namespace
}  // namespace tav
