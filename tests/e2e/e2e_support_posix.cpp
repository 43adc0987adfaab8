/*
 * Runs the end-to-end helpers on POSIX. Every program runs as a Child whose standard output and
 * error go to files in the test's TempDir, and callers poll those files instead of reading pipes.
 * Child keeps the pid until waitpid reaps it, and after that keeps only the decoded status, which
 * Ended, Wait, Stop and status() then report. RadioSim and RunCli build their argument lists and
 * file names from the TempDir path, so the TempDir must outlive them. The firmware helpers run
 * tav-fwgen and tav-cli, then read back the 1028-byte block records those programs write.
 */
#include "e2e_support.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "spawn_child_posix.h"

namespace tav::e2e {

namespace fs = std::filesystem;

// Each path is a compile-time macro returned as given, with no check that the program exists.
const char* RadioSimPath() {
    return TAV_RADIO_SIM;
}
const char* CliPath() {
    return TAV_CLI;
}
const char* FwgenPath() {
    return TAV_FWGEN;
}

std::string ReadFile(const std::string& path) {
    return test::ReadFile(path);
}

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    // Each char of the text becomes one uint8_t, so chars stored as negative values come out as
    // 128..255.
    const std::string text = ReadFile(path);
    return {text.begin(), text.end()};
}

void WriteFile(const std::string& path, const std::string& text) {
    // The stream is binary and truncating, so the file holds exactly the text with no line-ending
    // changes and nothing left over from an older, longer file. A failure to open is silent.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

TempDir::TempDir() {
    // An empty TMPDIR is treated as unset; TMPDIR="" gives /tmp/tav-e2e-XXXXXX.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tav-e2e-XXXXXX";
    // mkdtemp replaces the six X's in place, so it needs a writable, NUL-terminated copy of the
    // pattern.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // When mkdtemp fails, m_path stays empty, and names built later with operator/ start with a
    // bare slash.
    if (::mkdtemp(buffer.data())) m_path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of a destructor. An empty
    // path means no folder was made.
    if (!m_path.empty()) fs::remove_all(m_path, ec);
}

Child::~Child() {
    // SIGKILL followed by a blocking waitpid reaps the child, so no zombie stays behind after the
    // test.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& stdoutPath,
                  const std::string& stderrPath, const std::string& stdinPath,
                  const std::vector<std::string>& env) {
    const pid_t pid = test::SpawnChild(argv, stdoutPath, stderrPath, stdinPath, env);
    // On failure, m_pid and m_status keep their earlier values.
    if (pid < 0) return false;
    m_pid = pid;
    // A fresh start forgets the status of any earlier run.
    m_status = -1;
    return true;
}

void Child::Signal(int sig) const {
    if (m_pid > 0) ::kill(m_pid, sig);
}

namespace {
// Maps a waitpid status to the shell convention. Exit 3 gives 3, and death by SIGTERM (15) gives
// 143. Anything else gives -1.
int DecodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}
}  // namespace

bool Child::Ended() {
    // A child that was never started, or was already reaped, counts as ended and leaves m_status
    // as it was.
    if (m_pid <= 0) return true;
    int raw = 0;
    // With WNOHANG, waitpid returns 0 while the child runs. Only a return equal to the pid means
    // the child was reaped, and then the pid is dropped.
    if (::waitpid(m_pid, &raw, WNOHANG) == m_pid) {
        m_status = DecodeStatus(raw);
        m_pid = -1;
        return true;
    }
    return false;
}

int Child::Wait(Millis timeout) {
    // Polls Ended every 5 ms. On timeout it kills and reaps the child and reports -1, the same
    // value as an undecodable status.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!Ended()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            m_status = -1;
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return m_status;
}

RadioSim::RadioSim(const TempDir& dir, std::string name) : m_dir(dir), m_name(std::move(name)) {}

RadioSim::~RadioSim() {
    Stop();
}

bool RadioSim::Start(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    // The dump option comes first and the caller's args follow it. Files are named after m_name,
    // so two simulators in one TempDir need different names.
    std::vector<std::string> argv{RadioSimPath(), "--dump", m_dir / (m_name + ".flash")};
    argv.insert(argv.end(), args.begin(), args.end());
    if (!m_child.Start(argv, m_dir / (m_name + ".out"), m_dir / (m_name + ".err"), "/dev/null", env))
        return false;
    // The simulator gets five seconds to print its PTY line as the very first output.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = Events();
        const auto end = out.find('\n');
        // Only a complete first line counts: "PTY /dev/pts/3\n" gives the device /dev/pts/3. A
        // line still missing its newline is read again on the next round.
        if (out.rfind("PTY ", 0) == 0 && end != std::string::npos) {
            m_device = out.substr(4, end - 4);
            return true;
        }
        // A simulator that has already exited cannot print the line later, so the wait stops
        // early.
        if (m_child.Ended()) return false;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

std::string RadioSim::Events() {
    return ReadFile(m_dir / (m_name + ".out"));
}
std::string RadioSim::Errors() {
    return ReadFile(m_dir / (m_name + ".err"));
}

int RadioSim::CountEvents(const std::string& text) {
    const std::string out = Events();
    int count = 0;
    // Searching again from pos + 1 counts overlapping matches, so "aa" occurs twice in "aaa".
    for (auto pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1)) ++count;
    return count;
}

bool RadioSim::WaitForEvent(const std::string& text, Millis timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Each round re-reads the whole output file, so a line printed before the call counts at once.
    while (Events().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int RadioSim::Stop() {
    // A radio that has already ended keeps its recorded status. Otherwise SIGTERM asks it to end,
    // and after five seconds Wait kills it and returns -1.
    if (m_child.Ended()) return m_child.status();
    m_child.Signal(SIGTERM);
    return m_child.Wait(5s);
}

std::vector<std::uint8_t> RadioSim::Flash() {
    return ReadBytes(m_dir / (m_name + ".flash"));
}

CliResult RunCli(const TempDir& dir, const std::string& cli, const std::vector<std::string>& args,
                 const std::string& stdinText, const std::vector<std::string>& env, Millis timeout) {
    // The counter is shared by every call in the process, so each run gets its own cli1, cli2, …
    // files.
    static int serial = 0;
    const std::string stem = dir / ("cli" + std::to_string(++serial));
    // Standard input always comes from a file, which is empty when stdinText is empty, so the
    // program reads end of input.
    WriteFile(stem + ".in", stdinText);
    std::vector<std::string> argv{cli};
    argv.insert(argv.end(), args.begin(), args.end());
    CliResult result;
    Child child;
    const auto start = std::chrono::steady_clock::now();
    // A failed start returns status -1 with empty output and zero elapsed time.
    if (!child.Start(argv, stem + ".out", stem + ".err", stem + ".in", env)) return result;
    result.status = child.Wait(timeout);
    // The elapsed time covers both the start and the wait, including the kill of a run that timed
    // out.
    result.elapsed = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - start);
    result.out = ReadFile(stem + ".out");
    result.err = ReadFile(stem + ".err");
    return result;
}

std::int32_t Image::number(std::size_t i) const {
    std::int32_t n = 0;
    // Bytes 1024..1027 of record i hold the block number, least significant byte first; 0x1C 0x02
    // 0x00 0x00 gives 540.
    for (int k = 3; k >= 0; --k) n = (n << 8) | table[i * 1028 + 1024 + k];
    return n;
}

unsigned Image::dataSum() const {
    unsigned sum = 0;
    for (std::size_t i = 0; i < count(); ++i)
        for (std::size_t k = 0; k < 1024; ++k) sum += table[i * 1028 + k];
    // Only the first 1024 bytes of each record are added, not the number. Masking once at the end
    // gives the same result as wrapping at every step, because 65536 divides the range of
    // unsigned.
    return sum & 0xFFFF;
}

std::string MakeHex(const TempDir& dir, int blocks, int seed) {
    // Files are named by seed, so two calls with the same seed in one folder write the same file.
    const std::string path = dir / ("fw" + std::to_string(seed) + ".hex");
    Child gen;
    // A failed start or a nonzero exit is recorded as a non-fatal test failure, and the path is
    // still returned.
    if (!gen.Start(
            {FwgenPath(), "--blocks", std::to_string(blocks), "--seed", std::to_string(seed), "--out", path},
            dir / "fwgen.out", dir / "fwgen.err") ||
        gen.Wait(30s) != 0)
        ADD_FAILURE() << "tav-fwgen failed: " << ReadFile(dir / "fwgen.err");
    return path;
}

std::string MakeContainer(const TempDir& dir, const std::string& cli, const std::string& hex,
                          const std::string& productCode) {
    // The container sits beside the HEX file: /tmp/x/fw5.hex gives /tmp/x/fw5.tav.
    const std::string path = fs::path(hex).replace_extension(".tav").string();
    CliResult r = RunCli(dir, cli, {"pack", "--hex", hex, "--out", path, "--product-code", productCode});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return path;
}

Image LoadImage(const TempDir& dir, const std::string& cli, const std::string& file) {
    Image image{file, {}};
    // The table is written next to the input as file.blocks. A failed run is recorded by
    // EXPECT_EQ, and whatever file is there is still read.
    const std::string blocks = file + ".blocks";
    CliResult r = RunCli(dir, cli, {"image", file, "--blocks", blocks});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    image.table = ReadBytes(blocks);
    // count() divides by 1028 and would drop a partial record silently, so this check reports one.
    EXPECT_EQ(image.table.size() % 1028, 0u);
    return image;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    // quoted marks being inside double quotes. any marks that the current record has seen a
    // character outside quotes, so text ending in a quoted empty field such as "" still yields its
    // record.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote is one literal quote. Everything else, commas and
            // line breaks included, is field text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
            continue;
        }
        any = true;
        if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        } else if (c == '\n') {
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            any = false;
        } else {
            field += c;
        }
    }
    // Text without a final line break still yields its last record. After a trailing LF all three
    // are clear, so no empty record is added. Both "a,b" and "a,b\n" give {{"a","b"}}.
    if (any || !record.empty() || !field.empty()) {
        record.push_back(field);
        records.push_back(record);
    }
    return records;
}

std::string Sha256Sum(const TempDir& dir, const std::string& path) {
    Child sum;
    // The tool is run by absolute path, so PATH does not matter. Any failure gives an empty
    // string.
    if (!sum.Start({"/usr/bin/sha256sum", path}, dir / "sha256.out", dir / "sha256.err")) return {};
    if (sum.Wait(30s) != 0) return {};
    const std::string out = ReadFile(dir / "sha256.out");
    // sha256sum prints the digest, a separator and the name, so the text up to the first space is
    // the digest.
    return out.substr(0, out.find(' '));
}

}  // namespace tav::e2e
