#pragma once
// Crash rounds over the store: a writer process puts orders, edits, pickups
// (cash, stored value, scan-to-pay), top-ups and refunded deletes into
// laundry.db and is killed with SIGKILL at a random moment; a checker then
// reads the file as the kill left it. The writer appends one acknowledgement
// line per committed write, and an intent line ("kind?") before a write that
// charges the wallet or edits an order.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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
// Appends to `into` the complete lines from byte `offset` on, and moves
// `offset` past them (the file only grows between calls).
void read_new_acks(const std::filesystem::path& file, uint64_t& offset, std::vector<Ack>& into);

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
// Checks the store file against the acknowledgements round after round. An
// acknowledgement is verified once, in the first check that sees it, and
// the orders it names with it; the rules over the whole file (integrity,
// each order's ledger, each wallet's journal, each stored-value charge) are
// checked each time, reading only the journal rows added since.
class StoreChecker {
public:
    // `sole_writer`: nobody but the acknowledged writer charges the wallet,
    // so every charge in the journal must have been announced by it (a
    // doubled charge is caught). Otherwise only missing charges count.
    explicit StoreChecker(bool sole_writer);
    ~StoreChecker();
    StoreChecker(const StoreChecker&) = delete;
    StoreChecker& operator=(const StoreChecker&) = delete;

    // What is wrong with the file; empty when all holds. `acks` is the
    // whole acknowledgement file so far: it only grows between calls.
    std::vector<std::string> check(const std::filesystem::path& db_file, const std::vector<Ack>& acks);

    // What earlier checks verified and read (the checker's own file).
    struct State;

private:
    std::unique_ptr<State> state_;
};

// One check of the file, with other writers (the phone clients) beside the
// acknowledged one; empty when all holds.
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
