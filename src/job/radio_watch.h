#pragma once
// Waiting for a radio on a port that stays at a bench: a station writes one
// radio after another on each cable and must not time out while nobody has
// switched the next one on. The wait opens the port as a write does, reads
// until the boot loader's sync byte comes, and closes the port again; the
// write that follows synchronises on the next sync byte as always.
#include "job/write_job.h"
#include "protocol/clock.h"
#include "protocol/write_host.h"
#include "protocol/write_state.h"
#include "serial/comm_device.h"

namespace tav {

enum class RadioWait {
    Present,     // a sync byte came: a radio is there
    Stopped,     // the write's stop request turned positive, or stop() said so
    CannotOpen,  // the port cannot be opened: the write would end with error 01
};

// Waits until a radio announces itself on the job's port. Looks at the stop
// request (and at stop, when given) after every empty read, so a stop is
// obeyed within one read time-out (200 ms).
RadioWait WaitForRadio(const WriteJob& job, WriteState& state, CommDevice& device, Clock& clock,
                       WriteHost& host, const std::atomic<bool>* stop = nullptr);

}  // namespace tav
