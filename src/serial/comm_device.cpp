/*
 * Holds the serial pieces shared by all platforms: waits derived from time-outs, the one-byte
 * fallback for chunked reads, and the group to suggest when access is denied.
 */
#include "serial/comm_device.h"

namespace tav {

int OneByteReadBound(const CommTimeouts& t) {
    const std::uint64_t total =
        std::uint64_t(t.readTotalTimeoutMultiplier) + std::uint64_t(t.readTotalTimeoutConstant);
    // When both totals are zero, an interval of kTimeoutNone means return at once (0); any other
    // interval waits without bound (-1).
    if (total == 0) return t.readIntervalTimeout == kTimeoutNone ? 0 : -1;
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : int(total);
}

int WriteBound(const CommTimeouts& t, int n) {
    // For example, a multiplier of 2, a constant of 100 and an n of 50 give 200 ms. Totals above
    // INT_MAX are clamped.
    const std::uint64_t total = std::uint64_t(t.writeTotalTimeoutMultiplier) * std::uint64_t(n < 0 ? 0 : n) +
                                std::uint64_t(t.writeTotalTimeoutConstant);
    if (total == 0) return -1;
    return total > 0x7FFFFFFF ? 0x7FFFFFFF : int(total);
}

ChunkRead CommDevice::ReadUpTo(std::uint8_t* dest, int n, std::int64_t) {
    if (n <= 0) return ChunkRead{ByteRead::Status::Immediate, 0, false};
    const ByteRead r = ReadByte(dest);
    return ChunkRead{r.status, r.delivered, false};
}

std::string GroupToJoin(unsigned permissions, unsigned groupId, const std::string& groupName) {
    constexpr unsigned kGroupReadWrite = 060;
    if ((permissions & kGroupReadWrite) != kGroupReadWrite) return std::string();
    if (groupId == 0 || groupName.empty() || groupName == "root" || groupName == "tty") return std::string();
    return groupName;
}

}  // namespace tav
