#pragma once
// Crash rounds over the store: a writer process puts orders, pickups, top-ups,
// stored-value payments and refunded deletes into laundry.db and is killed
// with SIGKILL at a random moment; a checker then reads the file as the kill
// left it. The writer appends one acknowledgement line per committed write.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::crash {

// ---- acknowledgements ----
// One line per committed write: its kind, then tab-separated fields.
struct Ack {
    std::string kind;
    std::vector<std::string> fields;
};
// The complete lines of the file; a torn last line is left out.
std::vector<Ack> read_acks(const std::filesystem::path& file);

// ---- the writer (the driver's child process) ----
struct WriterOptions {
    uint64_t seed = 0;
    int round = 0;
    // Writes per thread before a clean close; below 0, until killed.
    int64_t max_ops = -1;
    // Runs on a thread of its own beside the two writers, over the same store,
    // and is waited for before the close (the stress test's portal clients).
    std::function<void(DatabaseManager&)> alongside;
};
// Opens the store of TIDEWICK_HOME as the program does and writes from two
// threads. Answers the process exit code.
int run_writer(const WriterOptions& options);

// ---- the checker ----
// What is wrong with the store file against the acknowledgements; empty when
// all holds.
std::vector<std::string> check_store(const std::filesystem::path& db_file, const std::vector<Ack>& acks);

// ---- the rounds ----
struct RoundsOptions {
    std::filesystem::path driver;  // this executable
    int rounds = 20;
    uint64_t seed = 0;
    int min_delay_ms = 30;
    int max_delay_ms = 1500;
};
struct RoundsResult {
    std::vector<std::string> problems;
    std::map<std::string, int64_t> acks_by_kind;
    int kills = 0;
    int kills_while_writing = 0;  // rounds that acknowledged a write before the kill
};
// Runs the rounds in the data folder of TIDEWICK_HOME, then one clean open
// and close; stops at the first round with a problem.
RoundsResult run_rounds(const RoundsOptions& options);

// File names inside the data folder.
std::filesystem::path ack_file();
std::filesystem::path store_file();

}  // namespace tw::crash
