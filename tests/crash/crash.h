#pragma once
// Crash rounds over the store: a writer process puts orders, edits, pickups
// (cash, stored value, scan-to-pay), top-ups, returns and refunded deletes
// into laundry.db and is killed with SIGKILL at a random moment; a checker
// then reads the file as the kill left it, and every backup archive the
// store's scheduler made meanwhile. The writer appends one acknowledgement
// line per committed write, an intent line ("kind?") before a write that
// charges the wallet, edits, returns or deletes an order, and a refusal line
// ("kind!") when the store refused such a write because the order moved
// since it was shown (it wrote nothing).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {
class DatabaseManager;
struct OrderPiece;
}  // namespace tw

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

// ---- an order's lines, as an acknowledgement names them ----
// What the checker compares of each line: beside the item, what an edit of
// a paid order changes (its method and colours).
struct OrderLine {
    std::string item, method, color, color2;
};
// The lines as one field, in an order of their own (stored rows come back
// in any order).
std::string lines_text(std::vector<OrderLine> lines);
// The lines the pieces are stored as.
std::vector<OrderLine> piece_lines(const std::vector<OrderPiece>& pieces);
// The stored lines of `oid`; none when they cannot be read.
std::optional<std::vector<OrderLine>> stored_lines(DatabaseManager& db, const std::string& oid);

// ---- the writer (the driver's child process) ----
struct WriterOptions {
    uint64_t seed = 0;
    int round = 0;
    // Writes per thread before a clean close; below 0, until killed.
    int64_t max_ops = -1;
    // After a clean close's writes, the exit backup the program makes on
    // closing with its default settings.
    bool exit_backup = false;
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

// What is wrong with a backup archive: it must read as a restore reads it
// (every entry whole, checksums right), hold a laundry.db that passes
// integrity_check, and inside it each order's ledger and each wallet's
// journal must agree with the order and the balance. Empty when all holds.
std::vector<std::string> check_archive(const std::filesystem::path& zip_file);

// ---- the rounds ----
struct RoundsOptions {
    std::filesystem::path driver;  // this executable
    int rounds = 20;
    uint64_t seed = 0;
    // A kill falls at a random moment up to this long after the writer's
    // first confirmed write, however long a loaded machine takes to start it.
    int max_delay_ms = 1500;
    // One round in this many (drawn by the seed) is killed at a random moment
    // of the writer's start instead, before its first write on the last
    // round's pace, so the store is cut while it opens too.
    int start_kill_every = 5;
};
struct RoundsResult {
    std::vector<std::string> problems;
    std::map<std::string, int64_t> acks_by_kind;
    int kills = 0;
    int kills_after_write = 0;   // rounds with a confirmed write before the kill
    int archives_checked = 0;    // backup archives opened and checked
    int archives_in_rounds = 0;  // of them, made in the killed rounds
};
// Runs the rounds in the data folder of TIDEWICK_HOME, then one clean open
// and close with its exit backup; stops at the first round with a problem.
RoundsResult run_rounds(const RoundsOptions& options);

// File names inside the data folder.
std::filesystem::path ack_file();
std::filesystem::path store_file();
// The finished backup archives of the data folder's backup folder, by name.
std::vector<std::filesystem::path> backup_archives();

}  // namespace tw::crash
