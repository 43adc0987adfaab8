#pragma once
// The process-wide run mode, settled once at start-up from the command line.

namespace tav {

enum RunMode : int {
    Normal = 0,
    Manufacturing = 1,
    Dump = 2,
    Shipping = 3,
};

}  // namespace tav
