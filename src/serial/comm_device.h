#pragma once
// The serial primitives under the port layer. Each call reports success or
// failure the way the platform's own serial calls do; the port layer decides
// what a failure means. One implementation per platform
// (comm_device_posix.cpp, comm_device_win32.cpp) and a scripted fake for tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tav {

// Read and write time-outs in milliseconds, as the port applies them.
// A read of n bytes may take ReadTotalTimeoutMultiplier x n +
// ReadTotalTimeoutConstant; a write of n bytes likewise with the write values.
// All three read values 0 (or the interval at kTimeoutNone and both totals 0)
// have the platform's meanings: block until a byte comes / return at once.
struct CommTimeouts {
    std::uint32_t readIntervalTimeout = 0;
    std::uint32_t readTotalTimeoutMultiplier = 0;
    std::uint32_t readTotalTimeoutConstant = 0;
    std::uint32_t writeTotalTimeoutMultiplier = 0;
    std::uint32_t writeTotalTimeoutConstant = 0;
};
inline constexpr std::uint32_t kTimeoutNone = 0xFFFFFFFFu;  // "return at once" interval

// The milliseconds a one-byte read may wait under these time-outs; -1 when it
// waits without bound, 0 when it returns at once.
int OneByteReadBound(const CommTimeouts& t);
// The milliseconds a write of n bytes may take; -1 when unbounded.
int WriteBound(const CommTimeouts& t, int n);

enum class DtrControl : std::uint8_t { Disable = 0, Enable = 1, Handshake = 2 };
enum class RtsControl : std::uint8_t { Disable = 0, Enable = 1, Handshake = 2, Toggle = 3 };
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };
enum class StopBits : std::uint8_t { One = 0, OneAndHalf = 1, Two = 2 };

// The line settings of a port (the fields of the platform's device control
// block that a write sets or keeps).
struct LineState {
    std::uint32_t baudRate = 0;
    bool binary = true;
    bool parityCheck = false;
    bool outxCtsFlow = false;
    bool outxDsrFlow = false;
    DtrControl dtrControl = DtrControl::Enable;
    bool dsrSensitivity = false;
    bool txContinueOnXoff = false;
    bool outX = false;
    bool inX = false;
    bool errorCharOn = false;
    bool nullStrip = false;
    RtsControl rtsControl = RtsControl::Enable;
    bool abortOnError = false;
    std::uint16_t xonLim = 0;
    std::uint16_t xoffLim = 0;
    std::uint8_t byteSize = 8;
    Parity parity = Parity::None;
    StopBits stopBits = StopBits::One;
    char xonChar = 0x11;
    char xoffChar = 0x13;
    char errorChar = 0;
    char eofChar = 0;
    char evtChar = 0;
};

// Event mask bits.
enum : std::uint32_t {
    kEvRxChar = 0x0001,
    kEvTxEmpty = 0x0004,
    kEvDsr = 0x0010,
    kEvErr = 0x0080,
};

// Purge flags.
enum : unsigned {
    kPurgeTxAbort = 0x0001,
    kPurgeRxAbort = 0x0002,
    kPurgeTxClear = 0x0004,
    kPurgeRxClear = 0x0008,
};

// Modem-line functions.
enum class EscapeCode : std::uint8_t { SetRts, ClrRts, SetDtr, ClrDtr };

// What a one-byte read did.
struct ByteRead {
    enum class Status : std::uint8_t {
        Immediate,  // completed without waiting (delivered may be 0 or 1)
        Waited,     // had to wait; delivered 0 means the time-out ran out
        Failed,     // the read could not be made (port gone, I/O error)
    };
    Status status = Status::Failed;
    int delivered = 0;
};

// What a read of up to n bytes did (CommDevice::ReadUpTo).
struct ChunkRead {
    // As for ByteRead: Immediate when the bytes were there; Waited when the
    // read had to wait for its first byte (delivered 0: none came in time).
    ByteRead::Status status = ByteRead::Status::Failed;
    int delivered = 0;  // bytes delivered, at most n
    // The read took what had come and kept to its wait. false: the device has
    // no such read and read one byte with ReadByte, waiting as its time-outs say.
    bool bulk = false;
};

// Why a port could not be opened, as the platform told it. The core turns it
// into words (PortOpenFailureText); the platform file only records it.
enum class PortOpenReason : std::uint8_t {
    None,              // no failure recorded
    NoSuchDevice,      // the device does not exist (cable unplugged, wrong port)
    PermissionDenied,  // the user may not open the device
    InUse,             // another program holds the device
    NotSerial,         // the device is not a serial port
    LineSettings,      // opened, but the line settings or the speed were refused
    Other,             // anything else; systemText says what
};

// What a driver answered to a request on the open port.
struct DriverAnswer {
    bool done = false;       // the driver did what was asked
    std::string systemText;  // when it did not: the platform's words for why
};

struct PortOpenFailure {
    PortOpenReason reason = PortOpenReason::None;
    std::string device;      // the device that was opened ("/dev/ttyUSB0", "\\.\COM7")
    std::string group;       // PermissionDenied: the group to join for access (GroupToJoin); empty for none
    int pid = 0;             // InUse: a process holding the device, when the system tells
    std::string process;     // InUse: that process's name
    std::string systemText;  // the platform's own words for the failure
    int baudRate = 0;        // LineSettings: the speed asked for
};

// The group worth joining to open a device: the owning group's name when that
// group may read and write it (`permissions` as the mode's nine bits) and is
// neither root's group nor the terminals'; empty otherwise (then only the
// owner, or a rule that grants access, lets a user in).
std::string GroupToJoin(unsigned permissions, unsigned groupId, const std::string& groupName);

class CommDevice {
  public:
    virtual ~CommDevice() = default;

    // Opens port number n for reading and writing, shared with nobody.
    virtual bool Open(int portNumber) = 0;
    // Why the last Open failed; reason None after a successful one.
    virtual PortOpenFailure LastOpenFailure() const { return PortOpenFailure{}; }
    // Closes the port. The device counts as closed afterwards even when the
    // close reported a failure.
    virtual bool Close() = 0;
    virtual bool IsOpen() const = 0;

    virtual bool SetupQueues(std::uint32_t inputBytes, std::uint32_t outputBytes) = 0;
    virtual bool GetLineState(LineState& state) = 0;
    virtual bool SetLineState(const LineState& state) = 0;
    virtual bool SetEventMask(std::uint32_t mask) = 0;
    virtual bool SetTimeouts(const CommTimeouts& timeouts) = 0;
    virtual bool Purge(unsigned flags) = 0;
    virtual bool Escape(EscapeCode code) = 0;

    // Reads one byte into *dest, waiting at most as the time-outs in force say.
    virtual ByteRead ReadByte(std::uint8_t* dest) = 0;
    // Reads up to n bytes into dest in one call: the bytes that have come and
    // were not read yet, at once; when there are none, it waits at most
    // waitMicros (0: not at all) for the first and takes what came with it.
    // The time-outs in force do not apply. This default, for a device without
    // such a read, is one ReadByte (reported with bulk false).
    virtual ChunkRead ReadUpTo(std::uint8_t* dest, int n, std::int64_t waitMicros);
    // Writes n bytes within the write time-outs; returns the number written
    // (n on success, less on a time-out, 0 on failure).
    virtual int Write(const std::uint8_t* data, int n) = 0;

    // The latency of a USB serial adapter: most hold received bytes until a
    // timer runs out. A platform or device without these answers "not done".
    // Whether the driver runs the open port in low-latency mode.
    virtual DriverAnswer GetLowLatency(bool& on) {
        on = false;
        return {false, "not supported on this platform"};
    }
    // Asks the driver to run the open port in low-latency mode (or not).
    virtual DriverAnswer SetLowLatency(bool) { return {false, "not supported on this platform"}; }
    // The adapter's latency timer in milliseconds as the system shows it; -1
    // when the port has none that can be read.
    virtual int ReadLatencyTimer() { return -1; }
    // Sets the adapter's latency timer where the system lets this user.
    virtual DriverAnswer WriteLatencyTimer(int) { return {false, "not supported on this platform"}; }
};

// Maps a port number to the device to open (a device path on POSIX systems).
// An empty result means there is no such port.
using PortResolver = std::function<std::string(int portNumber)>;

// The platform's serial device. On POSIX systems the resolver names the
// device behind each port number.
std::unique_ptr<CommDevice> MakePlatformCommDevice(PortResolver resolver);

}  // namespace tav
