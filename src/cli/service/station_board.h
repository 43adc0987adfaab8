#pragma once
// What the station's HTTP service shows: one row per port, the finished
// writes and the counters behind /metrics. The station's threads put in
// (Sample from the main loop, WriteFinished from each port); the service's
// threads read, and wait for changes. Nothing here waits on a reader.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tav::cli {

enum class PortPhase { Waiting, Synchronising, Writing, Passed, Failed };
const char* PhaseName(PortPhase phase);

// A port as the station's main loop sees it.
struct PortSample {
    std::string port;  // COMn, or the device path the user named
    std::string device;
    PortPhase phase = PortPhase::Waiting;
    int block = 0;
    int blocks = 0;
    std::string unit;  // the next or current radio's
    int writes = 0;
    int failures = 0;
    bool operator==(const PortSample&) const = default;
};

// A port's row: its sample and the last write's result.
struct PortRow : PortSample {
    std::string result;        // as shown, lines kept; empty before the first write
    std::optional<int> error;  // the last write's error number; none before the first write
    bool operator==(const PortRow&) const = default;
};

std::string PortRowJson(const PortRow& row);

class StationBoard {
  public:
    using Time = std::chrono::system_clock::time_point;

    explicit StationBoard(const std::vector<PortSample>& ports);

    // The ports as they are now; a row that changed wakes the event readers.
    void Sample(const std::vector<PortSample>& samples);
    // The unit bound to a port's next radio, shown at once. False for a port
    // the station does not serve.
    bool ShowUnit(const std::string& port, const std::string& unit);
    // One finished write: json is the object `write --json` prints for it;
    // error 0 passed, 130 cancelled, else failed.
    void WriteFinished(const std::string& port, Time end, double seconds, const std::string& result,
                       int error, std::string json);

    bool Serves(const std::string& port) const;
    std::vector<PortRow> Rows() const;
    // The rows changed after version (all of them for version 0), and the
    // version they bring the reader to. Waits at most `wait` for a change.
    std::vector<PortRow> ChangesAfter(std::uint64_t& version, std::chrono::milliseconds wait);
    // Wakes every waiting reader for good: the station ends.
    void Close();
    bool closed() const;

    // The finished writes' objects, oldest first, those that ended at or
    // after since when given. The board keeps the last kKeptWrites.
    std::vector<std::string> Writes(std::optional<Time> since) const;
    static constexpr std::size_t kKeptWrites = 10000;

    // The Prometheus text exposition of the counters.
    std::string Metrics(int outboxRecords) const;

  private:
    struct Entry {
        PortRow row;
        std::uint64_t version = 0;
    };
    struct Write {
        Time end;
        std::string json;
    };
    Entry* Find(const std::string& port);
    void Changed(Entry& entry);  // under m_mutex

    mutable std::mutex m_mutex;
    std::condition_variable m_change;
    std::vector<Entry> m_entries;  // in the station's order
    std::uint64_t m_version = 0;
    bool m_closed = false;
    std::deque<Write> m_writes;
    std::map<std::pair<std::string, std::string>, long long> m_writesTotal;  // port, result
    std::vector<long long> m_bucketCounts;                                   // one per kBuckets, cumulative
    long long m_secondsCount = 0;
    double m_secondsSum = 0;
};

// "2026-12-16", "2026-12-16T15:40[:07]" (local time) or with "Z" or an
// offset "+01:00"; none for anything else.
std::optional<std::chrono::system_clock::time_point> ParseIsoTime(const std::string& text);

// The unit of a POST body {"unit": "..."}: exactly one member, a string of at
// most kMaxUnitLength bytes without control characters. None if malformed.
std::optional<std::string> ParseUnitBody(const std::string& body);
inline constexpr std::size_t kMaxUnitLength = 128;

}  // namespace tav::cli
