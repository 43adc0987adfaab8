// bench_records: the record path of a production line against one database
// server, without radios: 20 stations x 8 ports as 160 concurrent writers.
// Each station is one sender (one outbox, one connection) shared by its 8
// port threads, as in `tav-cli station`.
//
//   1. load: every writer keeps and sends records as fast as it can for
//      --seconds; reported: records per second stored, and the slowest
//      write's wait for its record.
//   2. catch-up: the server is stopped for --down seconds while the writers
//      go on at one record per --pace-ms each; then it is started again and
//      every station syncs its outbox: reported: the backlog and the time
//      until every outbox is empty.
//
// Usage: bench_records [--stations N] [--ports N] [--seconds S] [--down S] [--pace-ms MS]
// Needs a server from tools/records-db.sh; started without one, it runs
// itself through that script.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/keep_write.h"
#include "records/records_sender.h"

namespace {

using namespace std::chrono;
using namespace tav;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

WriteLogRow Row(int station, int port) {
    WriteLogRow row;
    row.start = system_clock::now() - seconds(30);
    row.end = system_clock::now();
    row.host = "bench-" + std::to_string(station);
    row.port = "COM" + std::to_string(port + 1);
    row.device = "/dev/ttyUSB" + std::to_string(port);
    row.cable = "lc60";
    row.baud = 230400;
    row.file = "/srv/fw/rm310-v1.02.tav";
    row.sha256 = std::string(64, 'a');
    row.productName = "RM310";
    row.firmVersion = "V1.02";
    row.productCode = "20524d33313020504f525441424c4520";
    row.blocks = 540;
    row.checkSum = 0xABCD;
    row.result = kWriteLogComplete;
    return row;
}

int Ctl(const char* action) {
    const std::string command =
        "'" + Env("TAV_TEST_PG_CTL") + "' " + action + " '" + Env("TAV_TEST_PG_DIR") + "'";
    return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    int stations = 20, ports = 8, loadSeconds = 10, downSeconds = 60, paceMs = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string o = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (o == "--stations")
            stations = v;
        else if (o == "--ports")
            ports = v;
        else if (o == "--seconds")
            loadSeconds = v;
        else if (o == "--down")
            downSeconds = v;
        else if (o == "--pace-ms")
            paceMs = v;
    }
    if (Env("TAV_TEST_PG_PORT").empty()) {
        // No server yet: run again under a throw-away one.
        std::vector<char*> args{const_cast<char*>(TAV_RECORDS_DB_SCRIPT), const_cast<char*>("run")};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(TAV_RECORDS_DB_SCRIPT, args.data());
        std::perror("bench_records: cannot start tools/records-db.sh");
        return 1;
    }
    const std::string dir =
        std::filesystem::temp_directory_path() / ("tav-bench-records-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string password = "tav-test";
    const RecordsConnection connection = ResolveRecordsConnection(
        "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + Env("TAV_TEST_PG_PORT") +
            ";Database=postgres;Uid=tav",
        false, password.c_str());
    std::vector<std::unique_ptr<RecordsSender>> senders;
    for (int s = 0; s < stations; ++s)
        senders.push_back(
            std::make_unique<RecordsSender>(Outbox(dir + "/outbox" + std::to_string(s) + ".txt"),
                                            OdbcStoreFactory(connection, password.c_str())));
    // The table exists before the clock starts.
    senders[0]->Sync(seconds(10));

    std::printf("records: %d stations x %d ports = %d writers, PostgreSQL on 127.0.0.1, outboxes in %s\n",
                stations, ports, stations * ports, dir.c_str());

    // 1. Load.
    std::atomic<long> stored{0}, waiting{0};
    std::atomic<long long> slowestUs{0};
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        const auto start = steady_clock::now();
        for (int s = 0; s < stations; ++s)
            for (int p = 0; p < ports; ++p)
                writers.emplace_back([&, s, p] {
                    while (!stop.load()) {
                        const auto t0 = steady_clock::now();
                        const KeptWrite kept = KeepWrite(senders[s].get(), std::string(), Row(s, p));
                        const long long us = duration_cast<microseconds>(steady_clock::now() - t0).count();
                        long long seen = slowestUs.load();
                        while (us > seen && !slowestUs.compare_exchange_weak(seen, us)) {
                        }
                        (kept.stored == RecordStored::Database ? stored : waiting)++;
                    }
                });
        std::this_thread::sleep_for(seconds(loadSeconds));
        stop = true;
        for (auto& w : writers) w.join();
        const double elapsed = duration<double>(steady_clock::now() - start).count();
        std::printf(
            "load: %ld records stored in %.1f s = %.0f records/s; %ld left waiting; slowest write's wait "
            "%.2f s\n",
            stored.load(), elapsed, stored.load() / elapsed, waiting.load(), slowestUs.load() / 1e6);
    }
    for (auto& s : senders) s->Sync(seconds(60));

    // 2. Catch-up after the server was down.
    if (Ctl("stop") != 0) {
        std::fprintf(stderr, "bench_records: cannot stop the server\n");
        return 1;
    }
    std::atomic<long> kept{0};
    slowestUs = 0;
    {
        std::atomic<bool> stop{false};
        std::vector<std::thread> writers;
        for (int s = 0; s < stations; ++s)
            for (int p = 0; p < ports; ++p)
                writers.emplace_back([&, s, p] {
                    while (!stop.load()) {
                        const auto t0 = steady_clock::now();
                        KeepWrite(senders[s].get(), std::string(), Row(s, p));
                        const long long us = duration_cast<microseconds>(steady_clock::now() - t0).count();
                        long long seen = slowestUs.load();
                        while (us > seen && !slowestUs.compare_exchange_weak(seen, us)) {
                        }
                        ++kept;
                        std::this_thread::sleep_until(t0 + milliseconds(paceMs));
                    }
                });
        std::this_thread::sleep_for(seconds(downSeconds));
        stop = true;
        for (auto& w : writers) w.join();
    }
    std::printf(
        "down %d s: %ld records kept in the outboxes (one per %d ms per writer); slowest write's wait %.2f "
        "s\n",
        downSeconds, kept.load(), paceMs, slowestUs.load() / 1e6);
    if (Ctl("start") != 0) {
        std::fprintf(stderr, "bench_records: cannot start the server again\n");
        return 1;
    }
    const auto start = steady_clock::now();
    std::vector<std::thread> syncs;
    std::atomic<long> sent{0};
    for (auto& sender : senders)
        syncs.emplace_back([&sent, s = sender.get()] {
            for (;;) {
                const SyncResult r = s->Sync(seconds(120));
                sent += r.sent;
                if (r.waiting == 0 && !r.error) return;
            }
        });
    for (auto& t : syncs) t.join();
    const double catchUp = duration<double>(steady_clock::now() - start).count();
    std::printf("catch-up: %ld records sent in %.1f s (%.0f records/s) after the server came back\n",
                sent.load(), catchUp, sent.load() / catchUp);
    senders.clear();
    std::filesystem::remove_all(dir);
    return 0;
}
