#pragma once
// Helpers of the end-to-end tests: child processes started without a shell,
// a private temporary folder per test, the simulated radio, and firmware files
// made with the project's own tools.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tav::e2e {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;

// The built programs (paths passed in by CMake).
const char* RadioSimPath();
const char* CliPath();
const char* FwgenPath();

std::string ReadFile(const std::string& path);
std::vector<std::uint8_t> ReadBytes(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// A fresh folder, removed with everything in it at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// A child process; stdout and stderr go to files, stdin comes from a file.
class Child {
  public:
    Child() = default;
    ~Child();  // kills a child that is still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // env: extra NAME=VALUE entries added to (or replacing in) our environment.
    bool Start(const std::vector<std::string>& argv, const std::string& stdoutPath,
               const std::string& stderrPath, const std::string& stdinPath = "/dev/null",
               const std::vector<std::string>& env = {});
    bool running() const { return m_pid > 0; }
    void Signal(int sig) const;
    // Exit status, 128 + signal number for a child ended by a signal, or -1
    // when it did not end in time (it is then killed).
    int Wait(Millis timeout);
    // Whether it has ended, without waiting.
    bool Ended();
    int status() const { return m_status; }

  private:
    int m_pid = -1;
    int m_status = -1;
};

struct CliResult {
    int status = -1;
    std::string out;
    std::string err;
    Millis elapsed{0};
};

// The simulated radio of one test.
class RadioSim {
  public:
    explicit RadioSim(const TempDir& dir, std::string name = "sim");
    ~RadioSim();
    // Starts radio-sim with the arguments (a --dump file is added) and waits
    // for its "PTY" line. Returns false when it does not come up.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
    const std::string& device() const { return m_device; }
    // Waits until an event line containing text has been printed.
    bool WaitForEvent(const std::string& text, Millis timeout);
    int CountEvents(const std::string& text);
    std::string Events();
    std::string Errors();
    // Waits for the radio to end by itself.
    int WaitExit(Millis timeout) { return m_child.Wait(timeout); }
    // Ends the radio (SIGTERM) if it still runs and returns its exit status.
    int Stop();
    std::vector<std::uint8_t> Flash();  // the dump written on exit
    Child& child() { return m_child; }

  private:
    const TempDir& m_dir;
    std::string m_name;
    Child m_child;
    std::string m_device;
};

// A firmware file and its block table as `tav-cli image --blocks` writes it.
struct Image {
    std::string path;
    std::vector<std::uint8_t> table;  // consecutive 1028-byte records
    std::size_t count() const { return table.size() / 1028; }
    std::int32_t number(std::size_t i) const;
    unsigned dataSum() const;  // of every data byte, modulo 65536
};

// A HEX file of `blocks` blocks of pseudo-random data, made by tav-fwgen.
std::string MakeHex(const TempDir& dir, int blocks, int seed);
// A container of the HEX file's data with the given product code (tav-cli pack).
std::string MakeContainer(const TempDir& dir, const std::string& cli, const std::string& hex,
                          const std::string& productCode);
// The file with its block table.
Image LoadImage(const TempDir& dir, const std::string& cli, const std::string& file);

// The records of an RFC 4180 text (quoted fields may hold commas, quotes and
// line breaks; records end in CR LF or LF).
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

// The SHA-256 of a file as the system's sha256sum prints it.
std::string Sha256Sum(const TempDir& dir, const std::string& path);

// Runs tav-cli to its end. stdinText is fed on standard input.
CliResult RunCli(const TempDir& dir, const std::string& cli, const std::vector<std::string>& args,
                 const std::string& stdinText = "", const std::vector<std::string>& env = {},
                 Millis timeout = 120s);

}  // namespace tav::e2e
