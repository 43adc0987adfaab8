#pragma once
// What one write carries of its own, so that several writes can run in one
// process: its stop request, how its image was read, the stop bits of its
// line, where its log lines go, and its result. Whoever runs writes owns
// their state (OwnedWriteState): the main dialog one for its writes, tav-cli
// write one for its write, a station one per port.
#include <atomic>

#include "app/logging.h"
#include "serial/comm_device.h"

namespace tav {

// The stop request of a write. The checkpoints of the protocol pause on any
// negative value and stop on any positive one.
enum StopRequest : int {
    StopGoOn = 0,    // no request: the write goes on
    StopPause = -1,  // the quit question is open: hold at the next checkpoint
    StopQuit = 1,    // quit confirmed: stop at the next checkpoint, then the program ends
    StopCancel = 2,  // Cancel on the Writing prompt: stop, close the prompt, no message
};

// How the image of the write was read.
enum ContainerFlag : int {
    ReadAsHex = 0,        // a HEX file: the radio's product code is taken over
    ReadAsContainer = 1,  // a container file
    NotYetLoaded = 2,     // before the first load
};

struct WriteState {
    std::atomic<int>& stopRequest;    // StopRequest; written by both threads
    std::atomic<int>& containerFile;  // ContainerFlag
    StopBits& stopBits;               // of the line; one stop bit for every write
    LogSink log;                      // the debug log of this write
    std::atomic<bool>& lastResult;    // true when the write finished
};

// The state of a write that shares nothing with another write.
struct OwnedWriteState {
    std::atomic<int> stopRequest{StopGoOn};
    std::atomic<int> containerFile{NotYetLoaded};
    StopBits stopBits = StopBits::One;
    std::atomic<bool> lastResult{false};

    WriteState Bind(LogSink log = {}) {
        return {stopRequest, containerFile, stopBits, std::move(log), lastResult};
    }
};

}  // namespace tav
