#pragma once
// The numbers of the flash write protocol as the PC speaks it: the bytes and
// frames on the line, the replies it waits for, how often it tries and how
// long it waits. The radio's side (tools/radio-sim) keeps its own copy on
// purpose: it is the other end of the line, and a slip in one of the two
// shows up as a failed write instead of two matching mistakes.
#include <array>
#include <cstdint>

#include "image/byte_sum.h"
#include "serial/comm_device.h"

namespace tav::ecom {

// ------------------------------------------------------------ single bytes

inline constexpr std::uint8_t kSyncByte = 0x5A;    // the boot loader calls with it
inline constexpr std::uint8_t kSyncAnswer = 0xA0;  // the PC's answer; the line echoes it
inline constexpr std::uint8_t kAck = 0x06;         // a block or the write-complete command taken

// ------------------------------------------------------------------ frames
// A frame is an opcode, the length of what follows the length field (high
// byte first), the payload, and the 8-bit sum of every byte before it.

inline constexpr int kFrameHeaderSize = 3;  // opcode, length high, length low
inline constexpr int kFrameSumSize = 1;

constexpr int FrameSize(int payloadSize) {
    return kFrameHeaderSize + payloadSize + kFrameSumSize;
}
constexpr int FrameLength(int payloadSize) {
    return payloadSize + kFrameSumSize;
}

// A command without payload: opcode, 00 01, sum.
inline constexpr int kCommandSize = FrameSize(0);
using Command = std::array<std::uint8_t, kCommandSize>;

constexpr Command MakeCommand(std::uint8_t opcode) {
    Command command{opcode, 0x00, std::uint8_t(FrameLength(0)), 0};
    command[kCommandSize - 1] = Sum8(std::span(command.data(), kCommandSize - 1));
    return command;
}

inline constexpr std::uint8_t kProductAddressOpcode = 0x5C;
inline constexpr std::uint8_t kBlockOpcode = 0xE0;
inline constexpr std::uint8_t kWriteCompleteOpcode = 0xE9;
inline constexpr std::uint8_t kEndOpcode = 0x38;

inline constexpr Command kProductAddressRequest = MakeCommand(kProductAddressOpcode);
inline constexpr Command kWriteCompleteCommand = MakeCommand(kWriteCompleteOpcode);
inline constexpr Command kEndCommand = MakeCommand(kEndOpcode);
static_assert(kProductAddressRequest == Command{0x5C, 0x00, 0x01, 0x5D});
static_assert(kWriteCompleteCommand == Command{0xE9, 0x00, 0x01, 0xEA});
static_assert(kEndCommand == Command{0x38, 0x00, 0x01, 0x39});

// The Product Code reply: the request's opcode, two bytes nobody reads, the
// radio's 16-byte product code, the sum of the 19 bytes before it.
inline constexpr int kProductCodeSize = 16;
inline constexpr int kProductReplyOpcodeAt = 0;
inline constexpr int kProductReplyCodeAt = 3;
inline constexpr int kProductReplySize = kProductReplyCodeAt + kProductCodeSize + kFrameSumSize;
inline constexpr int kProductReplySumAt = kProductReplySize - kFrameSumSize;
static_assert(kProductReplySize == 20 && kProductReplySumAt == 19);

// A block frame: E0, length 1027, block number (high byte first), the 1024
// data bytes, sum.
inline constexpr int kBlockNumberSize = 2;
inline constexpr int kBlockDataSize = 1024;
inline constexpr int kBlockPayloadSize = kBlockNumberSize + kBlockDataSize;
inline constexpr int kBlockNumberAt = kFrameHeaderSize;
inline constexpr int kBlockDataAt = kBlockNumberAt + kBlockNumberSize;
inline constexpr int kBlockFrameSize = FrameSize(kBlockPayloadSize);
inline constexpr int kBlockFrameLength = FrameLength(kBlockPayloadSize);
static_assert(kBlockFrameSize == 1030 && kBlockFrameLength == 1027);
static_assert(kBlockDataAt + kBlockDataSize + kFrameSumSize == kBlockFrameSize);

// After a failed block send, zeros fill the line in runs of 16 until two
// frames' worth went out, so the boot loader drops whatever it half-read.
inline constexpr int kFillRunSize = 16;
inline constexpr int kFillTarget = 2 * kBlockFrameSize;
static_assert(kFillTarget == 2060);

// ---------------------------------------------------------------- attempts

inline constexpr int kSyncRuns = 4;          // WaitSync runs of Synchronize
inline constexpr int kSyncAttempts = 8;      // counted attempts of one WaitSync
inline constexpr int kSyncAnswerTries = 3;   // answers sent before the echo is given up
inline constexpr int kProductRequests = 20;  // Product Address requests
inline constexpr int kBlockAttempts = 10;    // sends of one block

// The write time-outs an LC-40 cable gets for the block transfer, tighter
// than those the port opens with.
inline constexpr CommTimeouts kLc40TransferTimeouts{10, 100, 100, 10, 10};

// ------------------------------------------------------------------- waits

inline constexpr std::uint32_t kAfterSendMs = 10;         // after every frame sent
inline constexpr std::uint32_t kSyncByteTimeoutMs = 500;  // for the boot loader's call
inline constexpr std::uint32_t kProductReplyTimeoutMs = 10;
inline constexpr std::uint32_t kAckTimeoutMs = 500;      // for a block's or write-complete's ACK
inline constexpr std::uint32_t kSettlingMs = 200;        // between identification and the first block
inline constexpr std::uint32_t kFillPauseMs = 50;        // around the zero fill
inline constexpr std::uint32_t kSilenceFillPauseMs = 1;  // before the fill after a missing ACK
inline constexpr std::uint32_t kStopRequestPollMs = 10;  // while a quit question is open
inline constexpr std::uint32_t kReceivePollMs = 1;       // between empty reads of GetRecvData

}  // namespace tav::ecom
