/*
 * Turns a parsed trace into a TraceSummary. The first pass groups events into exchanges: each tx
 * opens one, and the rx bytes, time-outs and failures that follow attach to it until the next tx
 * or a gap. Judge then decides for each request whether the radio took it; refusals are counted
 * and listed with their attempt number per request. The summary names the stage where the write
 * stopped, from which requests were seen and the header's "error" value. It also keeps the three
 * longest radio silences, measured by SilenceAfter from the estimated end of each echo. Exchanges
 * point into the caller's events, so they live only within SummariseTrace.
 */
#include "job/trace_summary.h"

#include <algorithm>
#include <cstdio>

#include "protocol/ecom_protocol.h"

namespace tav {

namespace {

using namespace ecom;

// What the PC asked with one write.
enum class Request { SyncAnswer, Product, Block, WriteComplete, End, Fill, Other };

struct Piece {
    // PieceOf uses at to find which rx event delivered a given byte, and so when it came.
    std::int64_t micros;  // when the rx event's first byte came
    std::size_t at;       // its first byte's place in the exchange's bytes
};

// One write of the PC and what came back before its next one.
struct Exchange {
    Request request = Request::Other;
    // Set only for Request::Block.
    int block = -1;
    std::int64_t micros = 0;
    // Points at the tx event's bytes in the events vector passed to SummariseTrace.
    const std::vector<std::uint8_t>* tx = nullptr;
    std::vector<Piece> pieces;
    std::vector<std::uint8_t> rx;
    // Reads that waited in vain: when each returned, and since when it waited.
    std::vector<std::pair<std::int64_t, std::int64_t>> timeouts;
    bool writeFailed = false;
    bool readFailed = false;
    bool cut = false;       // left-out events follow it
    bool afterGap = false;  // left-out events come before it
    std::int64_t end = 0;   // the PC's next write, the left-out events, or the trace's end
};

// True only for the same length and the same bytes.
bool Is(const std::vector<std::uint8_t>& bytes, const Command& command) {
    return std::equal(bytes.begin(), bytes.end(), command.begin(), command.end());
}

// The sync answer is tested first, so a one-byte 0 tx never counts as a fill. The block number is
// big-endian at kBlockNumberAt: bytes 01 2C give 300.
Request RequestOf(const std::vector<std::uint8_t>& b, int& block) {
    if (b.size() == 1 && b[0] == kSyncAnswer) return Request::SyncAnswer;
    if (Is(b, kProductAddressRequest)) return Request::Product;
    if (b.size() == std::size_t(kBlockFrameSize) && b[0] == kBlockOpcode &&
        b[1] == std::uint8_t(kBlockFrameLength >> 8) && b[2] == std::uint8_t(kBlockFrameLength & 0xFF)) {
        block = (b[kBlockNumberAt] << 8) | b[kBlockNumberAt + 1];
        return Request::Block;
    }
    if (Is(b, kWriteCompleteCommand)) return Request::WriteComplete;
    if (Is(b, kEndCommand)) return Request::End;
    if (std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0; })) return Request::Fill;
    return Request::Other;
}

// End, fill and other writes expect no answer, so no silence is measured after them.
bool Answered(Request r) {
    return r == Request::SyncAnswer || r == Request::Product || r == Request::Block ||
           r == Request::WriteComplete;
}

// The bytes the radio echoes before its answer; the sync answer's echo is
// the answer itself.
std::size_t EchoSize(const Exchange& x) {
    return x.request == Request::SyncAnswer ? 0 : x.tx->size();
}

// Only the low byte is shown: 0x15 gives "15".
std::string Hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v & 0xFFu);
    return text;
}

// Four hex digits of the low 16 bits: 300 gives "block 012C".
std::string BlockName(int number) {
    char text[24];
    std::snprintf(text, sizeof text, "block %04X", unsigned(number) & 0xFFFFu);
    return text;
}

std::string RequestName(const Exchange& x) {
    switch (x.request) {
        case Request::SyncAnswer:
            return "sync answer";
        case Request::Product:
            return "product request";
        case Request::Block:
            return BlockName(x.block);
        case Request::WriteComplete:
            return "write-complete";
        default:
            return "request";
    }
}

struct Judgement {
    // known is false when the events that would decide it were left out.
    bool known = true;  // false: left-out events hide how it ended
    bool taken = false;
    std::string reason;
};

// Checks run in order: the write, the echo's length, the echo's bytes, then the answer. A 10-byte
// block echoed only 7 bytes, with no gap after it, gives "echo cut short (7 of 10 bytes)".
Judgement Judge(const Exchange& x) {
    const std::vector<std::uint8_t>& tx = *x.tx;
    const std::size_t echo = EchoSize(x);
    const std::string lineFailed = "the line failed (a read failed)";
    if (x.writeFailed) return {true, false, "the write did not go out whole"};
    if (x.rx.size() < echo) {
        if (x.cut) return {false, false, {}};
        if (x.rx.empty()) return {true, false, x.readFailed ? lineFailed : "no echo"};
        return {true, false,
                "echo cut short (" + std::to_string(x.rx.size()) + " of " + std::to_string(echo) + " bytes)"};
    }
    for (std::size_t i = 0; i < echo; ++i)
        if (x.rx[i] != tx[i]) return {true, false, "echo mismatch at byte " + std::to_string(i + 1)};
    const std::size_t answer = x.rx.size() - echo;
    if (answer == 0) {
        if (x.cut) return {false, false, {}};
        if (x.readFailed) return {true, false, lineFailed};
        switch (x.request) {
            case Request::SyncAnswer:
                return {true, false, "no echo of A0"};
            case Request::Product:
                return {true, false, "no reply"};
            default:
                return {true, false, "no answer"};
        }
    }
    // The first byte after the echo is the radio's answer.
    const std::uint8_t first = x.rx[echo];
    switch (x.request) {
        case Request::SyncAnswer:
            if (first == kSyncAnswer) return {true, true, {}};
            return {true, false, Hex2(first) + " instead of the echo of A0"};
        case Request::Product: {
            if (answer < std::size_t(kProductReplySize)) {
                if (x.cut) return {false, false, {}};
                return {true, false,
                        "short reply (" + std::to_string(answer) + " of " +
                            std::to_string(kProductReplySize) + " bytes)"};
            }
            const std::uint8_t* reply = x.rx.data() + echo;
            // The product reply must carry the product-address opcode and a Sum8 of the bytes
            // before kProductReplySumAt equal to the byte at that place.
            if (reply[kProductReplyOpcodeAt] == kProductAddressOpcode &&
                Sum8(std::span(reply, std::size_t(kProductReplySumAt))) == reply[kProductReplySumAt])
                return {true, true, {}};
            return {true, false, "bad reply (its opcode or checksum)"};
        }
        default:
            if (first == kAck) return {true, true, {}};
            // Any other first byte than the ACK is a refusal, and 0x15 is reported as NAK.
            if (first == 0x15) return {true, false, "NAK (15)"};
            return {true, false, "refused (" + Hex2(first) + ")"};
    }
}

// Which piece holds byte `index` of the exchange's bytes.
std::size_t PieceOf(const Exchange& x, std::size_t index) {
    std::size_t p = 0;
    while (p + 1 < x.pieces.size() && x.pieces[p + 1].at <= index) ++p;
    return p;
}

// The radio's silence after a request: from the end of its echo to the first
// byte of its answer, or to the PC's next request when none came.
TraceSilence SilenceAfter(const Exchange& x, std::int64_t byteMicros) {
    TraceSilence s;
    s.after = RequestName(x);
    const std::size_t echo = EchoSize(x);
    std::int64_t echoEnd = x.micros;
    std::size_t echoPiece = 0;
    const std::size_t echoed = std::min(echo, x.rx.size());
    if (echoed > 0) {
        echoPiece = PieceOf(x, echoed - 1);
        const Piece& p = x.pieces[echoPiece];
        // Assumes bytes in one rx event arrived byteMicros apart: echo bytes 0 to 4 in a piece at
        // 1000 µs at 38400 baud (260 µs a byte) end near 1000 + 4 × 260 = 2040 µs.
        echoEnd = p.micros + std::int64_t(echoed - 1 - p.at) * byteMicros;
        // A read that waited in vain after it began puts the echo's end
        // before its wait; so does the next event's first byte.
        for (const auto& [returned, waitedFrom] : x.timeouts)
            if (returned > p.micros) echoEnd = std::min(echoEnd, std::max(waitedFrom, p.micros));
        if (echoPiece + 1 < x.pieces.size()) echoEnd = std::min(echoEnd, x.pieces[echoPiece + 1].micros);
    }
    s.micros = echoEnd;
    if (x.rx.size() > echo) {
        s.answered = true;
        const std::size_t answerPiece = PieceOf(x, echo);
        // In the same event as the echo's end: it came at once.
        if (echo > 0 && answerPiece == echoPiece) return s;
        s.length = x.pieces[answerPiece].micros - echoEnd;
    } else {
        // No answer: the silence lasts until the next tx, the gap, or the trace's end.
        s.length = x.end - echoEnd;
    }
    // Clamped, since the estimate of the echo's end can pass the next event.
    s.length = std::max<std::int64_t>(s.length, 0);
    return s;
}

// Empty text, any non-digit, or a value above 10^9 gives 0: "200" gives 200, "12a" gives 0.
long long Number(const std::string& text) {
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9' || value > 1'000'000'000) return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

const char* TraceStageName(TraceStage stage) {
    switch (stage) {
        case TraceStage::NotOpened:
            return "not-opened";
        case TraceStage::Synchronising:
            return "synchronising";
        case TraceStage::Identifying:
            return "identifying";
        case TraceStage::Transfer:
            return "transfer";
        case TraceStage::Verdict:
            return "verdict";
        case TraceStage::Complete:
            return "complete";
    }
    return "?";
}

TraceSummary SummariseTrace(const TraceHeader& header, const std::vector<TraceEvent>& events) {
    TraceSummary s;
    s.events = events.size();
    // A missing or malformed "blocks" gives 0, which turns off the "N of M" and the all-sent test
    // below.
    s.blocks = int(Number(header.Get("blocks")));
    const long long baud = Number(header.Get("baud"));
    // Ten bit times a byte, in whole microseconds: 38400 baud gives 260 µs. A missing baud gives
    // 0, so every byte of an event is taken at the event's time.
    const std::int64_t byteMicros = baud > 0 ? 10'000'000 / baud : 0;

    bool opened = false;
    std::int64_t openAt = 0;
    std::int64_t firstRxAt = -1;
    bool gapSeen = false;
    std::size_t lastRx = 0, lastReadFailed = 0;  // 1-based places; 0 none
    std::vector<Exchange> exchanges;
    bool inExchange = false;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        // Ends as the last event's time, the trace's length.
        s.lengthMicros = e.micros;
        // Recomputed on every event, because push_back below can move the exchanges. Rx events
        // before the first tx or after a gap belong to no exchange.
        Exchange* current = inExchange ? &exchanges.back() : nullptr;
        switch (e.kind) {
            case TraceEventKind::Open:
                if (!opened) openAt = e.micros;
                opened = true;
                break;
            case TraceEventKind::Tx: {
                // A new tx ends the previous exchange at its own time.
                if (current != nullptr) current->end = e.micros;
                Exchange x;
                x.request = RequestOf(e.bytes, x.block);
                x.micros = e.micros;
                x.tx = &e.bytes;
                x.afterGap = gapSeen;
                exchanges.push_back(std::move(x));
                inExchange = true;
                break;
            }
            case TraceEventKind::Rx:
                if (firstRxAt < 0) firstRxAt = e.micros;
                lastRx = i + 1;
                if (current != nullptr) {
                    // at is the number of bytes this exchange held before this event.
                    current->pieces.push_back({e.micros, current->rx.size()});
                    current->rx.insert(current->rx.end(), e.bytes.begin(), e.bytes.end());
                }
                break;
            case TraceEventKind::WriteFailed:
                if (current != nullptr) current->writeFailed = true;
                break;
            case TraceEventKind::Timeout:
                if (current != nullptr)
                    current->timeouts.push_back({e.micros, e.micros - Number(e.text) * 1000});
                break;
            case TraceEventKind::ReadFailed:
                lastReadFailed = i + 1;
                if (current != nullptr) current->readFailed = true;
                break;
            case TraceEventKind::Gap:
                s.leftOut += std::size_t(Number(e.text));
                gapSeen = true;
                if (current != nullptr) {
                    current->cut = true;
                    current->end = e.micros;
                }
                // Bytes after a gap belong to no exchange until the next tx.
                inExchange = false;
                break;
            default:
                break;
        }
    }
    if (inExchange) exchanges.back().end = s.lengthMicros;
    // True when a read failed after the last rx, or when reads failed and nothing was ever
    // received.
    s.hungUp = lastReadFailed > lastRx;

    // Each attempt, counted per block (a retry follows its zero fill).
    std::vector<int> blocksSeen;
    // A fill in between is skipped below, so it does not reset the count: block 0005, a fill, then
    // block 0005 again gives attempts 1 and 2.
    int attemptOfBlock = 0, productAttempt = 0, syncAttempt = 0;
    bool lastBlockTaken = false;
    bool hasProduct = false, hasComplete = false;
    for (const Exchange& x : exchanges) {
        int attempt = 0;
        switch (x.request) {
            case Request::Block:
                if (x.block != s.lastBlock || blocksSeen.empty()) {
                    attemptOfBlock = 0;
                    if (std::find(blocksSeen.begin(), blocksSeen.end(), x.block) == blocksSeen.end())
                        blocksSeen.push_back(x.block);
                }
                s.lastBlock = x.block;
                // The number of distinct blocks seen so far gives the position; after a gap it is
                // 0, since left-out blocks make the count unknown.
                s.blockPosition = x.afterGap ? 0 : int(blocksSeen.size());
                attempt = ++attemptOfBlock;
                break;
            case Request::Product:
                hasProduct = true;
                attempt = ++productAttempt;
                break;
            case Request::SyncAnswer:
                attempt = ++syncAttempt;
                break;
            case Request::WriteComplete:
                hasComplete = true;
                continue;
            default:
                continue;
        }
        const Judgement j = Judge(x);
        if (x.request == Request::Block) lastBlockTaken = j.known && j.taken;
        // Unknown and accepted requests are not retries; every refused one is counted, though only
        // the first kMaxTraceRetriesListed are listed.
        if (!j.known || j.taken) continue;
        ++s.retryCount;
        if (s.retries.size() < kMaxTraceRetriesListed)
            s.retries.push_back(
                {RequestName(x), x.request == Request::Block ? x.block : -1, attempt, j.reason, x.micros});
    }

    // Where it stopped.
    const std::string error = header.Get("error");
    // Checked from the furthest stage back: open, write-complete, blocks, product request,
    // otherwise synchronisation.
    if (!opened) {
        s.stage = TraceStage::NotOpened;
        s.stoppedAt = "the port's opening";
    } else if (hasComplete) {
        // Only the exact header text "0" counts as no error.
        s.stage = error == "0" ? TraceStage::Complete : TraceStage::Verdict;
        s.stoppedAt = error == "0" ? "write complete" : "the verdict (write-complete sent)";
    } else if (s.lastBlock >= 0) {
        // With 64 blocks in the header, the 64th distinct block accepted means every block went
        // and the write stopped at its verdict.
        const bool allSent = lastBlockTaken && s.blocks > 0 && s.blockPosition == s.blocks;
        s.stage = allSent ? TraceStage::Verdict : TraceStage::Transfer;
        std::string where = BlockName(s.lastBlock);
        // For example "block 012C (5 of 64)", or "block 012C of 64 blocks" when the position is
        // unknown after a gap.
        if (s.blockPosition > 0)
            where += " (" + std::to_string(s.blockPosition) + " of " + std::to_string(s.blocks) + ")";
        else if (s.blocks > 0)
            where += " of " + std::to_string(s.blocks) + " blocks";
        s.stoppedAt = allSent ? "the verdict, after the last block, " + where : where;
    } else if (hasProduct) {
        s.stage = TraceStage::Identifying;
        s.stoppedAt = "identification (the radio's product code)";
    } else {
        s.stage = TraceStage::Synchronising;
        s.stoppedAt = "waiting for the radio's call (synchronisation)";
    }
    if (error == "130") s.stoppedAt += ", stopped by a cancel or quit";

    // The radio's longest silences.
    std::vector<TraceSilence> silences;
    // The wait for the radio runs from the first open to the first rx, else to the first tx, else
    // to the trace's end.
    if (opened) {
        TraceSilence wait;
        wait.after = "opening the port";
        wait.micros = openAt;
        const std::int64_t end =
            firstRxAt >= 0 ? firstRxAt : (exchanges.empty() ? s.lengthMicros : exchanges.front().micros);
        wait.answered = firstRxAt >= 0;
        wait.length = std::max<std::int64_t>(end - openAt, 0);
        silences.push_back(wait);
    }
    for (const Exchange& x : exchanges)
        if (Answered(x.request) && !x.writeFailed && !x.cut) silences.push_back(SilenceAfter(x, byteMicros));
    // The longest first; the stable sort keeps equal lengths in time order, with the opening wait
    // ahead of the exchanges.
    std::stable_sort(silences.begin(), silences.end(),
                     [](const TraceSilence& a, const TraceSilence& b) { return a.length > b.length; });
    for (const TraceSilence& silence : silences) {
        // At most three, and a silence of length 0 or less is never listed.
        if (s.silences.size() >= 3 || silence.length <= 0) break;
        s.silences.push_back(silence);
    }
    return s;
}

}  // namespace tav
