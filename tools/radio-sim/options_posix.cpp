/*
 * Turns radio-sim's command line into Options with CLI11, in groups: the radio and its line, the
 * session, the port and replay, the USB adapter and cable, and the faults. After ParseOptions,
 * main calls ValidateOptions for combinations CLI11 cannot express, then ApplyCountedFaults to
 * turn the counted fault flags into counters in options.faults. Only then does LoadReplay read and
 * check a trace, so a bad trace is reported before any line is set up.
 */
#include "options_posix.h"

#include <CLI/CLI.hpp>
#include <utility>

#include "app/shown_text.h"
#include "build_version.h"
#include "job/trace_file.h"
#include "replay.h"

namespace tav::sim {
namespace {

// The radio itself and its line: what it reports, how fast it answers.
void AddRadioOptions(CLI::App& app, Options& o) {
    app.add_option("--product-code", o.productCode, "product code the radio reports (16 characters)")
        ->check([](const std::string& s) {
            // Exactly 16 characters, the size of the product field the boot loader copies into its
            // reply.
            return s.size() == 16 ? std::string() : std::string("must be exactly 16 characters");
        });
    app.add_option("--baud", o.baud, "emulate this line rate: 10 bit times per byte, both directions")
        ->check(CLI::Range(300L, 4'000'000L));
    app.add_flag("--follow-baud", o.followBaud,
                 "emulate the line rate the PC sets on its port (as --baud does for a fixed rate)");
    // Its conflicts with a missing line rate and with --adapter-latency are checked in
    // ValidateOptions, not here.
    app.add_flag("--byte-paced", o.bytePaced,
                 "with a line rate (--baud or --follow-baud): hand the PC every byte of the echo and of the "
                 "answers on its own, each when its last bit is in, as a UART without a FIFO does (without "
                 "this, bytes that fall due within a millisecond go together); not with --adapter-latency; "
                 "--stats also prints the writes and bytes toward the PC");
    // Added to the ready time of each block ACK after the frame's last byte.
    app.add_option("--flash-delay", o.flashDelayMs, "milliseconds the radio takes before each block ACK")
        ->check(CLI::Range(0, 60'000));
    app.add_option("--sync-period", o.syncPeriodMs, "milliseconds between sync bytes")
        ->check(CLI::Range(1, 10'000));
}

// What the radio leaves behind, how long it serves and what it says about it.
void AddSessionOptions(CLI::App& app, Options& o) {
    app.add_option("--dump", o.dumpFile,
                   "on exit (and after each end command) write the flash: blocks in arrival order, "
                   "1028-byte records (1024 data bytes, block number int32 little-endian)");
    app.add_flag("--stay", o.stay, "after the end command wait for the next session instead of exiting");
    // Accepts 1 to 1 000 000 sessions; each one also writes its own numbered dump file.
    app.add_option(
           "--sessions", o.sessions,
           "serve this many radios in a row, then exit: after each session (its end command, or "
           "--idle-off) the radio is switched off for --off-gap, and the next one starts with an empty "
           "flash; each session's flash is also dumped to <dump>.<n>")
        ->check(CLI::Range(1, 1'000'000));
    app.add_option("--off-gap", o.offGapMs, "milliseconds the radio is off between two --sessions")
        ->check(CLI::Range(0, 60'000));
    // Only a synchronised radio is switched off this way, and its session ends.
    app.add_option("--idle-off", o.idleOffMs,
                   "switch a synchronised radio off when it has heard nothing for this many milliseconds "
                   "(a write that failed), ending its session")
        ->check(CLI::Range(1, 600'000));
    app.add_option("--linger", o.lingerMs, "milliseconds to stay on the line after the end command")
        ->check(CLI::Range(0, 60'000));
    app.add_flag("--timestamps", o.timestamps, "prefix event lines with the monotonic clock in microseconds");
    app.add_flag("--stats", o.stats,
                 "on exit print the PC's turn time after each block ACK (from our ACK to its next frame) "
                 "and how late our bytes left against the line model");
}

// Where the PC finds the line, and the trace it may play instead.
void AddPortOptions(CLI::App& app, Options& o) {
    app.add_option("--pty-link", o.ptyLink, "also make a link to the pseudo-terminal at this path");
    // Accepts COM1 to COM256; --cable uses the returned option so it can only be given together
    // with it.
    auto* reg = app.add_option("--register", o.registerNumber,
                               "register as port COMn: link comN and comN.name in the port folder "
                               "($TAV_PORTS_DIR, else $XDG_CONFIG_HOME/tav/ports, else ~/.config/tav/ports)")
                    ->check(CLI::Range(1, 256));
    app.add_option("--cable", o.cable, "cable named by the registered port")
        ->check(CLI::IsMember({"lc20", "lc40", "lc40s", "lc60"}))
        ->needs(reg);
    app.add_option("--seed", o.seed, "seed of the noise bytes");
    app.add_option("--replay", o.replayFile,
                   "play the radio of a trace that tav-cli write --trace-dir saved: from the PC's opening of "
                   "the line, send what the PC received at the recorded times, each after the PC's write "
                   "before it; wait for each write the PC made and compare it (a difference is said on "
                   "stderr and the play goes on); reads that failed to the trace's end hang the line up; "
                   "across events the recording left out, answer as a good radio (echo and ACK) until the "
                   "PC writes the first frame recorded after them. Ends once the PC has let the line go. "
                   "The fault options do not apply; --register, --cable, --baud and the adapter do")
        ->type_name("TRACE");
}

void AddCableOptions(CLI::App& app, Options& o) {
    auto* cableGroup = "USB adapter and cable";
    // Kept so --adapter-buffer, --adapter-timer and --sysfs can require it with needs.
    auto* latency =
        app.add_option(
               "--adapter-latency", o.adapterLatencyMs,
               "put a USB serial adapter between the line and the PC: it holds the bytes toward the PC "
               "until its latency timer of this many milliseconds runs out (counted from its last "
               "packet to the PC) or --adapter-buffer bytes are in")
            ->check(CLI::Range(1, 255))
            ->group(cableGroup);
    // Accepts 1 to 4096 bytes per packet.
    app.add_option("--adapter-buffer", o.adapterBuffer, "data bytes the adapter sends in one packet")
        ->check(CLI::Range(1, 4096))
        ->needs(latency)
        ->group(cableGroup);
    app.add_option("--adapter-timer", o.adapterTimer,
                   "when the latency timer starts: packet (from the adapter's last packet to the PC, as FTDI "
                   "chips do) or last-byte (again with every byte from the radio)")
        ->check(CLI::IsMember({"packet", "last-byte"}))
        ->needs(latency)
        ->group(cableGroup);
    app.add_option("--sysfs", o.sysfsRoot,
                   "show the adapter in this sysfs-shaped folder (class/tty/<pty>/device with latency_timer, "
                   "the USB device above it) and follow what the PC writes into latency_timer; the PC reads "
                   "the folder with TAV_SYSFS_ROOT set to it")
        ->needs(latency)
        ->group(cableGroup);
    app.add_flag("--no-echo", o.noEcho,
                 "a broken cable: what the PC sends reaches neither the radio nor the echo")
        ->group(cableGroup);
    // Written straight into faults, since it is a plain flag that needs no counter.
    app.add_flag("--no-radio", o.faults.noRadio,
                 "a cable with no radio on it: every byte the PC sends comes back, nothing else")
        ->group(cableGroup);
    // Accepts a share from 0 to 1; each echoed byte flips one random bit with this chance.
    app.add_option("--echo-noise", o.faults.echoNoise,
                   "a bad cable: this share of the echoed bytes (0 to 1) comes back with one bit flipped")
        ->check(CLI::Range(0.0, 1.0))
        ->group(cableGroup);
}

// Faults of the radio's answers: what it sends, and which frames it answers.
void AddAnswerFaultOptions(CLI::App& app, Options& o, const char* faults) {
    app.add_flag("--silent", o.faults.silent, "send nothing at all: no sync byte, no echo, no reply")
        ->group(faults);
    app.add_option("--noise", o.faults.noise, "random bytes other than 5A sent before each sync byte")
        ->check(CLI::Range(0, 4096))
        ->group(faults);
    // These counted faults land in plain Options flags; ApplyCountedFaults later gives each the
    // --times count.
    app.add_flag("--no-a0-echo", o.noA0Echo, "swallow the sync answer A0 (no reply; see --times)")
        ->group(faults);
    app.add_flag("--wrong-product", o.faults.wrongProduct, "report a product code other than --product-code")
        ->group(faults);
    app.add_flag("--ff-product", o.faults.ffProduct, "report 16 bytes of FF as the product code")
        ->group(faults);
    app.add_flag("--bad-reply-checksum", o.badReplyChecksum,
                 "send product replies with a wrong checksum (see --times)")
        ->group(faults);
    app.add_flag("--no-reply", o.noReply, "ignore product-code requests (see --times)")->group(faults);
    // Accepts 0 to 65535, the range of a block number; the default of -1 never matches a block.
    app.add_option("--nak-block", o.faults.nakBlock,
                   "answer the frame of this block number with NAK (see --times)")
        ->check(CLI::Range(0, 65535))
        ->group(faults);
    app.add_option("--no-ack-block", o.faults.noAckBlock,
                   "leave the frame of this block number unanswered (see --times)")
        ->check(CLI::Range(0, 65535))
        ->group(faults);
    // Sets the count each counted fault starts with; under the Faults rule a negative count fires
    // every time.
    app.add_option("--times", o.times,
                   "how often each counted fault (A0, reply checksum, no reply, NAK, no ACK) happens; "
                   "default: every time")
        ->check(CLI::Range(1, 1'000'000))
        ->group(faults);
}

// Faults of the line: the echo, a hang-up, the last answer.
void AddLineFaultOptions(CLI::App& app, Options& o, const char* faults) {
    // Accepts values from 1, so the -1 default is the only value that turns the fault off.
    app.add_option("--echo-drop-from", o.faults.echoDropFrom,
                   "stop echoing from the Nth byte received (counting from 1)")
        ->check(CLI::Range(1LL, 1'000'000'000LL))
        ->group(faults);
    app.add_option("--echo-corrupt-from", o.faults.echoCorruptFrom,
                   "echo every byte from the Nth received (counting from 1) with its bits inverted")
        ->check(CLI::Range(1LL, 1'000'000'000LL))
        ->group(faults);
    // Checked on every matching frame, not counted by --times.
    app.add_option("--hangup-at-block", o.faults.hangupAtBlock,
                   "close the line when this block's frame arrives")
        ->check(CLI::Range(0, 65535))
        ->group(faults);
    app.add_flag("--no-ack-complete", o.faults.noAckComplete, "leave the write-complete command unanswered")
        ->group(faults);
}

}  // namespace

std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options) {
    CLI::App app{
        "radio-sim: a radio boot loader on a pseudo-terminal.\n"
        "Prints \"PTY <device>\" first, then one line per protocol event. Ends after the\n"
        "end command (or keeps serving with --stay, or serves --sessions radios) and on\n"
        "SIGINT/SIGTERM/SIGHUP. With --replay TRACE it plays the radio of a saved trace instead.\n"
        "Exit status: 0 the end command came (--replay: the whole trace was played), 1 set-up\n"
        "failed, 2 bad usage, 3 stopped before any end command, 4 hung up by --hangup-at-block or\n"
        "by the replayed trace, 5 the --replay trace cannot be used, 6 --replay: the PC let the\n"
        "line go before the trace's end."};
    // Makes the help show each option's default value.
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", "radio-sim " TAV_VERSION_TEXT, "Print the version and exit");
    AddRadioOptions(app, options);
    AddSessionOptions(app, options);
    AddPortOptions(app, options);
    AddCableOptions(app, options);
    // Both fault groups share the heading "Faults", so the help lists them together.
    AddAnswerFaultOptions(app, options, "Faults");
    AddLineFaultOptions(app, options, "Faults");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        // Help and version make app.exit return 0, which is passed through; any other parse error
        // becomes kUsage.
        return status == 0 ? 0 : kUsage;
    }
    // nullopt tells main to go on instead of exiting.
    return std::nullopt;
}

// Returns the first conflict found, so only one message is shown at a time.
std::string ValidateOptions(const Options& options) {
    if (options.faults.wrongProduct && options.faults.ffProduct)
        return "--wrong-product and --ff-product exclude each other";
    if (options.bytePaced && options.baud == 0 && !options.followBaud)
        return "--byte-paced needs a line rate: --baud or --follow-baud";
    if (options.bytePaced && options.adapterLatencyMs > 0)
        return "--byte-paced and --adapter-latency exclude each other";
    return {};
}

void ApplyCountedFaults(Options& options) {
    // The received-byte options count from 1 for the user, from the running
    // count internally (which is the same number).
    options.faults.noA0Echo = options.noA0Echo ? options.times : 0;
    options.faults.badReplyChecksum = options.badReplyChecksum ? options.times : 0;
    options.faults.noReply = options.noReply ? options.times : 0;
    // Always set, even without a block number, since a block number of -1 never matches and the
    // count then stays unused.
    options.faults.nakTimes = options.times;
    options.faults.noAckTimes = options.times;
}

std::string LoadReplay(Options& options) {
    if (options.replayFile.empty()) return {};
    // A trace from outside: read whole and checked before any line is set up.
    TraceFile trace = ReadTraceFile(options.replayFile);
    if (trace.status != TraceFile::Status::Read)
        return trace.status == TraceFile::Status::CannotOpen
                   ? trace.trace.error
                   : ShownBounded(options.replayFile) + " is not a trace: " + trace.trace.error;
    // The events are moved into options for the later replay.
    options.replayEvents = std::move(trace.trace.events);
    // This Replay is built only to check the events; it is discarded at once.
    if (const Replay replay(options.replayEvents, BootLoaderConfig{}); !replay.error().empty())
        return ShownBounded(options.replayFile) + " cannot be replayed: " + replay.error();
    return {};
}

}  // namespace tav::sim
