// The install half of self-update: a complete new program folder beside the
// installed one (program parts, the shop's data, a consistent copy of the
// database), then a detached shell script that swaps the folders once the
// program has ended and left its go-ahead file. No go-ahead, no swap.
#include <fcntl.h>
#include <spawn.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "net/updater.h"
#include "platform/core/paths.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/sqlite_closer.h"
#include "store/zip_entry.h"

// Turns a checked manifest into a second program folder and hands it to a waiting shell script, in
// two calls. apply_update fills the folder from single parts or the whole package, lays the
// installed data over it, records the paths as the pending stage and starts the script.
// finalize_and_confirm must follow: it stops database writes, copies the data once more and writes
// the go file, or else writes the cancel file and lifts the stop. The pending stage links the two
// calls; the script learns their outcome from the marker files and from the end of the process.
extern char** environ;

namespace fs = std::filesystem;

namespace tw::net::updater {

namespace {

// Guards `pending`. The accessors below copy the whole struct under the lock, so a caller works on
// its own snapshot and holds no lock during file work.
std::mutex pending_mu;
PendingStage pending;

// Guards both seams. An unset seam means the real value: the build's own packaged flag, or the
// constants from the header.
std::mutex seam_mu;
std::optional<bool> frozen_seam;
std::optional<std::pair<int, int>> timing_seam;

bool frozen() {
    std::lock_guard lk(seam_mu);
    return frozen_seam ? *frozen_seam : config::IS_FROZEN();
}

// The pair is (rounds, pause in seconds), 120 and 2 unless a test sets it; apply_update passes
// both to the script in this order.
std::pair<int, int> swap_timing() {
    std::lock_guard lk(seam_mu);
    return timing_seam ? *timing_seam : std::pair{SWAP_WAIT_ROUNDS, SWAP_PAUSE_SEC};
}

// A failing callback never disturbs the update.
void report(const ProgressCb& cb, const std::string& phase, std::optional<double> f, const std::string& msg) {
    if (!cb) return;
    try {
        cb(phase, f, msg);
    } catch (const std::exception& e) {
        spdlog::warn("update progress callback failed: {}", e.what());
    }
}

// A missing key, a value that is not a string and a non-object all come back as an empty string,
// so callers need one emptiness test for "not given".
std::string field(const Json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Returns a reference into `j` or to a static empty object, so `j` has to outlive the result.
// Callers can chain field() on it without checking whether the key was there.
const Json& object_or_empty(const Json& j, const char* key) {
    static const Json empty = Json::object();
    if (!j.is_object()) return empty;
    auto it = j.find(key);
    return (it != j.end() && it->is_object()) ? *it : empty;
}

// Hashes are compared as plain strings, and sha256_of gives lower-case hex, so hashes from a
// manifest or a component file pass through here first.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_program_part(const std::string& name) {
    for (const char* p : PROGRAM_PARTS)
        if (name == p) return true;
    return false;
}

void write_text(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing before the check flushes the buffer, so a full disk shows up here as an exception
    // and not as a silently short file.
    out.close();
    if (!out) throw std::runtime_error("無法寫入 " + p.string());
}

// Files replaced, folders merged, times kept.
void copy_entry(const fs::path& from, const fs::path& to) {
    if (fs::is_directory(from) && !fs::is_symlink(from)) {
        fs::create_directories(to);
        for (const auto& e : fs::directory_iterator(from)) copy_entry(e.path(), to / e.path().filename());
        return;
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::last_write_time(from));
}

// A path that cannot be examined counts as a different filesystem, which makes apply_update refuse
// instead of starting a swap whose moves might not be plain renames.
bool same_filesystem(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

void fsync_file(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("無法開啟 " + p.string());
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) throw std::runtime_error("無法寫入磁碟 " + p.string());
}

// Reaps the detached script so it leaves no zombie behind.
void start_script(const fs::path& script, const std::vector<std::string>& args, const fs::path& log) {
    // argv points into these strings, so the vector must be complete before the pointers are taken
    // and stay unchanged until the spawn returns.
    std::vector<std::string> all{"sh", script.string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child performs these actions in the order they are added: stderr is duplicated from
    // stdout, so stdout must already point at the log.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own session: the script outlives the program it waits for.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    // posix_spawnp returns the error code itself, zero meaning success. A throw here reaches
    // apply_update, which then drops the pending stage.
    const int rc = posix_spawnp(&pid, "sh", &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("無法啟動換版程序");
    std::thread([pid] {
        int st = 0;
        ::waitpid(pid, &st, 0);
    }).detach();
}

// Throws when the marker cannot be written.
void write_marker(const fs::path& target, const std::string& text) {
    fs::create_directories(target.parent_path());
    const fs::path tmp = target.string() + ".tmp";
    write_text(tmp, text);
    fs::rename(tmp, target);
}

}  // namespace

void set_frozen_for_test(std::optional<bool> f) {
    std::lock_guard lk(seam_mu);
    frozen_seam = f;
}

void set_swap_timing_for_test(std::optional<std::pair<int, int>> t) {
    std::lock_guard lk(seam_mu);
    timing_seam = t;
}

// ---- pending stage ----

void set_pending_stage(const fs::path& new_dir, const fs::path& current_dir, const fs::path& go_file,
                       const fs::path& cancel_file) {
    std::lock_guard lk(pending_mu);
    pending = {new_dir, current_dir, go_file, cancel_file};
}

void clear_pending_stage() {
    std::lock_guard lk(pending_mu);
    pending = {};
}

PendingStage pending_stage() {
    std::lock_guard lk(pending_mu);
    return pending;
}

// ---- helpers ----

Json read_component(const fs::path& dir) {
    std::ifstream in(dir / COMPONENT_FILE, std::ios::binary);
    if (!in) return Json::object();
    std::stringstream ss;
    ss << in.rdbuf();
    Json j = Json::parse(ss.str(), nullptr, false);
    return j.is_object() ? j : Json::object();
}

// Records which parts a program folder was built from. The next update reads it through
// read_component to decide whether `_internal` and `assets` can be copied from the installed
// folder.
bool write_component(const fs::path& dir, const std::string& exe_sha, const std::string& internal_sha,
                     const std::string& version, const std::string& assets_sha) {
    try {
        const Json j{{"exe_sha", lower(exe_sha)},
                     {"internal_sha", lower(internal_sha)},
                     {"assets_sha", lower(assets_sha)},
                     {"version", version}};
        write_text(dir / COMPONENT_FILE, j.dump(1));
        return true;
    } catch (const std::exception& e) {
        spdlog::warn("寫入更新元件指紋失敗(下次更新會改為完整下載): {}", e.what());
        return false;
    }
}

// Goes by name prefix and leaves all other entries alone. The backup of the previous swap goes
// too, so it lasts only until the next update begins. Must run before the folders of the current
// update are created, since they carry the same prefixes.
void prune_old_workspace(const fs::path& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("work_") || name.starts_with("new_") || name.starts_with("bak_")) {
            std::error_code rm;
            fs::remove_all(it->path(), rm);
        }
    }
}

// Handles packages that wrap everything in one top folder. If `dir` holds just the folder `app`,
// the result is `dir/app`; if it holds `tidewick` and `_internal`, or a single file, the result is
// `dir` itself.
fs::path resolve_extracted_root(const fs::path& dir) {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path());
    if (entries.size() == 1 && fs::is_directory(entries[0]) && !fs::is_symlink(entries[0])) return entries[0];
    return dir;
}

// Reports a refused entry through the return value, but throws for an archive that cannot be
// opened or read or a file that cannot be written. After a throw `dest` may be partly filled, and
// removing it is left to the caller.
std::string extract_zip(const fs::path& zip, const fs::path& dest) {
    int err = 0;
    zip_t* za = zip_open(zip.c_str(), ZIP_RDONLY, &err);
    if (!za) throw std::runtime_error("更新包無法開啟");
    struct Closer {
        zip_t* z;
        // Discarding closes the archive without writing anything back, on the early returns and on
        // exceptions as well.
        ~Closer() { zip_discard(z); }
    } closer{za};
    const zip_int64_t n = zip_get_num_entries(za, 0);
    // Every name is checked before anything is written.
    for (zip_int64_t i = 0; i < n; ++i) {
        const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        if (!raw || !zip_entry_is_plain(za, static_cast<zip_uint64_t>(i), raw)) return raw ? raw : "?";
    }
    fs::create_directories(dest);
    std::vector<char> buf(1 << 16);
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const std::string name = zip_get_name(za, idx, ZIP_FL_ENC_GUESS);
        const fs::path target = dest / fs::path(name);
        // A trailing slash marks a folder entry, which has no content to read.
        if (name.back() == '/') {
            fs::create_directories(target);
            continue;
        }
        // An archive need not list its folders, so the parent is created for each file too.
        fs::create_directories(target.parent_path());
        zip_file_t* zf = zip_fopen_index(za, idx, 0);
        if (!zf) throw std::runtime_error("更新包損毀:" + name);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        for (;;) {
            const zip_int64_t got = zip_fread(zf, buf.data(), buf.size());
            if (got < 0) {
                zip_fclose(zf);
                throw std::runtime_error("更新包損毀:" + name);
            }
            if (got == 0) break;
            out.write(buf.data(), static_cast<std::streamsize>(got));
        }
        zip_fclose(zf);
        out.close();
        if (!out) throw std::runtime_error("無法寫入 " + target.string());
        // For entries made on Unix the upper 16 bits of the attributes hold the file mode. Only
        // files with an execute bit are touched: mode 0775 becomes 0755, since the mask drops
        // group write and special bits, while 0644 has no execute bit and keeps the permissions
        // the file was created with.
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(za, idx, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX &&
            ((attr >> 16) & 0111))
            fs::permissions(target, static_cast<fs::perms>((attr >> 16) & 0755));
    }
    return {};
}

// Builds the folder part by part, copying what is already installed and downloading the rest from
// `base` followed by the part's hash. It may return none or throw, with `new_dir` half filled;
// apply_update treats both alike, clears the folder and takes the full package.
std::optional<fs::path> assemble_delta(const UpdateManifest& manifest, const fs::path& current_dir,
                                       const fs::path& new_dir, const fs::path& work, const ProgressCb& cb) {
    const Json& parts = object_or_empty(manifest, "parts");
    const Json& signed_parts = object_or_empty(manifest, "signed_parts");
    const std::string base = field(parts, "base");
    const std::string exe_sha = lower(field(signed_parts, "exe"));
    const std::string internal_sha = lower(field(signed_parts, "internal"));
    // Assets are optional. When `parts` does not list them, nothing is placed here and
    // stage_update later carries the installed folder over. When they are listed without a signed
    // hash, the whole attempt is given up.
    const bool assets_given = parts.contains("assets");
    const std::string assets_sha = lower(field(signed_parts, "assets"));
    // Only signed hashes count: a part without one is never fetched alone.
    if (base.empty() || exe_sha.empty() || internal_sha.empty() || (assets_given && assets_sha.empty()))
        return std::nullopt;
    // Clears leftovers, so the folder holds only what this run puts there.
    fs::remove_all(new_dir);
    fs::create_directories(new_dir);
    const Json installed = read_component(current_dir);

    const fs::path exe_to = new_dir / EXE_NAME;
    // The executable is hashed afresh, unlike the folders below, which are matched by the hash
    // noted in the component file. An unreadable file gives no hash, compares unequal and is
    // downloaded.
    if (sha256_of(current_dir / EXE_NAME) == exe_sha) {
        fs::copy_file(current_dir / EXE_NAME, exe_to);
    } else if (!download_and_verify(base + exe_sha, exe_sha, signed_size(manifest, "exe"), exe_to,
                                    DOWNLOAD_TIMEOUT, cb)
                    .ok) {
        return std::nullopt;
    }
    // A downloaded file arrives without an execute bit, and the script starts the program
    // directly.
    fs::permissions(exe_to, fs::perms(0755));

    // Provides one folder part. `sha` is never empty here because of the checks above, so an
    // absent record, read as an empty string, cannot match. The archive holds the contents of the
    // folder, not the folder itself, hence the extraction into `new_dir / name`.
    auto folder = [&](const char* name, const char* installed_key, const std::string& sha,
                      const char* zip_name, const char* part) {
        if (lower(field(installed, installed_key)) == sha && fs::is_directory(current_dir / name)) {
            copy_entry(current_dir / name, new_dir / name);
            return true;
        }
        const fs::path z = work / zip_name;
        if (!download_and_verify(base + sha, sha, signed_size(manifest, part), z, DOWNLOAD_TIMEOUT, cb).ok)
            return false;
        const std::string bad = extract_zip(z, new_dir / name);
        if (!bad.empty()) throw std::runtime_error("更新包內有不安全的路徑:" + bad);
        fs::remove(z);
        return true;
    };
    if (!folder("_internal", "internal_sha", internal_sha, "internal.zip", "internal")) return std::nullopt;
    if (assets_given && !folder("assets", "assets_sha", assets_sha, "assets.zip", "assets"))
        return std::nullopt;
    if (!fs::is_regular_file(exe_to) || !fs::is_directory(new_dir / "_internal")) return std::nullopt;
    return new_dir;
}

// Lays the installed folder over the new one. Program parts already present in the new folder win
// and missing ones are filled in from the installed copy; everything else counts as the shop's own
// and replaces what the package brought. A database in this folder is copied as plain files, which
// snapshot_db_into later replaces.
void stage_update(const fs::path& new_dir, const fs::path& current_dir) {
    for (const auto& e : fs::directory_iterator(current_dir)) {
        const std::string name = e.path().filename().string();
        const fs::path target = new_dir / name;
        if (is_program_part(name)) {
            if (!fs::exists(target)) copy_entry(e.path(), target);
            continue;
        }
        copy_entry(e.path(), target);
    }
    // The custom logo sits inside `assets`, a program part that is not merged when the update
    // brings its own, so it has to be carried over separately.
    const fs::path logo = current_dir / "assets" / "custom_logo.png";
    const fs::path logo_to = new_dir / "assets" / "custom_logo.png";
    if (fs::exists(logo) && !fs::exists(logo_to)) copy_entry(logo, logo_to);
}

// Copies into a `.snap` file beside the target and renames it only once it is complete and synced,
// so an error during the copy leaves the target as it was. Runs twice in an update: apply_update
// finds out early whether a copy works at all, and finalize_data_sync catches what was written
// since.
Outcome snapshot_db_into(const fs::path& new_dir, DatabaseManager* db, std::optional<fs::path> db_file) {
    const fs::path src = db_file ? *db_file : config::DB_FILE();
    if (!fs::exists(src)) return {false, "找不到目前的資料庫"};
    const fs::path target = new_dir / src.filename();
    const fs::path snap = target.string() + ".snap";
    try {
        std::error_code ec;
        fs::remove(snap, ec);
        sqlite3* dest = nullptr;
        // SQLite can hand back a handle even when opening fails. It carries the error text and
        // still has to be closed.
        if (sqlite3_open(snap.c_str(), &dest) != SQLITE_OK) {
            const std::string msg = dest ? sqlite3_errmsg(dest) : "open";
            sqlite3_close(dest);
            throw std::runtime_error(msg);
        }
        SqliteCloser dest_closer;
        dest_closer.db = dest;
        // A step of -1 copies all pages in one go, so SQLITE_DONE is the only success. A busy or
        // locked database is reported as a failure, not retried.
        auto copy = [&](sqlite3* from) {
            sqlite3_backup* bk = sqlite3_backup_init(dest, "main", from, "main");
            if (!bk) throw std::runtime_error(sqlite3_errmsg(dest));
            const int rc = sqlite3_backup_step(bk, -1);
            sqlite3_backup_finish(bk);
            if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errstr(rc));
        };
        if (db && db->connection()) {
            // No statement runs during the copy, and the copy holds what is
            // still in the journal.
            std::lock_guard lk(db->statement_lock());
            copy(db->connection());
        } else {
            // Without a live connection the file is opened on its own, read-only.
            sqlite3* from = nullptr;
            if (sqlite3_open_v2(src.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                const std::string msg = from ? sqlite3_errmsg(from) : "open";
                sqlite3_close(from);
                throw std::runtime_error(msg);
            }
            SqliteCloser from_closer;
            from_closer.db = from;
            copy(from);
        }
        // Closed before the sync and rename so that SQLite is finished with the file; the closer
        // is then emptied because the handle must not be closed twice.
        sqlite3_close(dest);
        dest_closer.db = nullptr;
        fsync_file(snap);
        fs::remove(target);
        fs::rename(snap, target);
        // The new program must not apply the old journal to the copy.
        for (const char* ext : {"-wal", "-shm"}) fs::remove(target.string() + ext);
        return {true, "資料庫快照完成"};
    } catch (const std::exception& e) {
        spdlog::error("換版前資料庫快照失敗: {}", e.what());
        return {false, std::string("資料庫快照失敗: ") + e.what()};
    }
}

// Brings the copy up to date file by file and stops at the first failure. Without a photo folder
// there is nothing to do, which counts as success.
Outcome sync_photos_into(const fs::path& new_dir, std::optional<fs::path> photo_dir) {
    const fs::path src = photo_dir ? *photo_dir : config::BASE_DIR() / "photos";
    if (!fs::is_directory(src)) return {true, "沒有照片資料夾(略過)"};
    int count = 0;
    for (const auto& e : fs::recursive_directory_iterator(src)) {
        if (!e.is_regular_file()) continue;
        // Keeps the layout below the source: `photos/a/b.jpg` ends up as `photos/a/b.jpg` in the
        // new folder.
        const fs::path to = new_dir / src.filename() / fs::relative(e.path(), src);
        try {
            // Skips a photo whose copy has the same size and is not older. As copy_entry keeps
            // times, an unchanged photo has equal times and is skipped, so this last pass, made
            // while writing is stopped, mostly just compares.
            std::error_code ec;
            if (fs::is_regular_file(to, ec) && fs::file_size(to) == e.file_size() &&
                fs::last_write_time(to) >= e.last_write_time())
                continue;
            fs::create_directories(to.parent_path());
            copy_entry(e.path(), to);
            ++count;
        } catch (const std::exception& ex) {
            spdlog::error("換版前同步照片失敗 {}: {}", e.path().string(), ex.what());
            return {false, e.path().filename().string() + ":" + ex.what()};
        }
    }
    return {true, "照片同步完成(更新 " + std::to_string(count) + " 個檔案)"};
}

// Writing is stopped first and the copies are made after that, so no change can fall between the
// snapshot and the swap. Maintenance mode stays on whatever the result; finalize_and_confirm lifts
// it if the swap is called off.
Outcome finalize_data_sync(DatabaseManager* db) {
    const PendingStage st = pending_stage();
    if (st.new_dir.empty() || !fs::is_directory(st.new_dir))
        return {false, "沒有待換版的資料夾(略過最後同步)"};
    // Stricter than apply_update, which accepts a null `db` and copies from the file: without the
    // manager nothing here could stop further writes.
    if (!db) return {false, "無法停止資料庫寫入,本次不換版"};
    try {
        db->enter_maintenance("系統更新中");
    } catch (const std::exception& e) {
        return {false, std::string("無法停止寫入,本次不換版:") + e.what()};
    }
    // A TIDEWICK_HOME elsewhere stays where it is: nothing to carry.
    std::error_code ec;
    if (!fs::equivalent(config::BASE_DIR(), st.current_dir, ec))
        return {true, "資料不在程式資料夾(略過同步)"};
    const Outcome snap = snapshot_db_into(st.new_dir, db);
    spdlog::warn("換版前最後同步:{}", snap.message);
    if (!snap.ok) return snap;
    Outcome photos;
    // Walking the folder can throw outside the per-file handling in sync_photos_into; this turns
    // it into the same refusal.
    try {
        photos = sync_photos_into(st.new_dir);
    } catch (const std::exception& e) {
        photos = {false, e.what()};
    }
    spdlog::warn("換版前照片同步:{}", photos.message);
    if (!photos.ok) return {false, "換版前同步照片失敗,本次不換版:" + photos.message};
    return {true, snap.message + ";" + photos.message};
}

// The last step before the program ends. Until this file exists the script changes nothing, even
// when the program has already gone.
Outcome allow_swap() {
    const PendingStage st = pending_stage();
    if (st.go_file.empty()) return {false, "沒有放行檔路徑(這次換版不是由 apply_update 準備的)"};
    try {
        write_marker(st.go_file, "go");
        return {true, "已放行換版"};
    } catch (const std::exception& e) {
        spdlog::error("寫放行檔失敗(本次不換版): {}", e.what());
        return {false, std::string("無法放行換版: ") + e.what()};
    }
}

// The script looks for this file on every waiting round and again before it checks the go-ahead,
// so a cancel wins if both exist. Only its existence counts; the reason is there for a reader.
bool cancel_swap(const std::string& reason) {
    const PendingStage st = pending_stage();
    if (st.cancel_file.empty()) return false;
    try {
        write_text(st.cancel_file, reason.empty() ? "cancelled" : reason);
        spdlog::warn("已通知換版批次取消:{}", reason);
        return true;
    } catch (const std::exception& e) {
        spdlog::error("寫取消檔失敗(換版批次可能仍會搬檔): {}", e.what());
        return false;
    }
}

// On success maintenance mode and the pending stage are left in place, since the program is about
// to end and later writes would be missing from the new folder. On failure it undoes the
// preparation and the program can go on running.
Outcome finalize_and_confirm(DatabaseManager* db) {
    Outcome r;
    try {
        r = finalize_data_sync(db);
    } catch (const std::exception& e) {
        spdlog::error("換版前同步資料失敗:{}", e.what());
        r = {false, std::string("換版前同步資料失敗:") + e.what()};
    }
    if (r.ok) {
        const Outcome go = allow_swap();
        if (go.ok) return r;
        r = go;
    }
    // The order matters: cancel_swap takes the file path from the pending stage, so the stage is
    // cleared only afterwards. Writing resumes last, once the script has been told to stand down.
    cancel_swap(r.message);
    clear_pending_stage();
    if (db) {
        try {
            db->leave_maintenance();
        } catch (const std::exception& e) {
            spdlog::error("取消換版後恢復寫入失敗: {}", e.what());
        }
    }
    return r;
}

// The script polls once a second until the program ends. With 120 rounds it gives up on the 120th
// check, after 119 sleeps, and changes nothing. It then needs the go file, pauses, and tries the
// first move up to ten times; with a pause of 2 that adds at most nine waits, 18 seconds. If the
// second move fails, the backup is moved back. `mv -T` treats the destination as the final name,
// so a folder is never moved inside an existing one.
std::string swap_script() {
    // Arguments: CUR NEW BAK GO CANCEL PID ROUNDS PAUSE. Output goes to the log.
    return R"SH(#!/bin/sh
# Swaps the program folder once the program has ended and left its go-ahead.
CUR=$1
NEW=$2
BAK=$3
GO=$4
CANCEL=$5
APP_PID=$6
ROUNDS=$7
PAUSE=$8

relaunch() {
    setsid "$CUR/tidewick" </dev/null >/dev/null 2>&1 &
}

echo "=== swap start ==="
n=0
while :; do
    if [ -e "$CANCEL" ]; then
        echo "[CANCEL] update cancelled by app, nothing changed"
        exit 0
    fi
    if ! kill -0 "$APP_PID" 2>/dev/null; then
        break
    fi
    n=$((n + 1))
    if [ "$n" -ge "$ROUNDS" ]; then
        echo "[CANCEL] app still running, update aborted"
        exit 0
    fi
    sleep 1
done
if [ -e "$CANCEL" ]; then
    echo "[CANCEL] update cancelled by app, nothing changed"
    exit 0
fi
if [ ! -e "$GO" ]; then
    echo "[SKIP] no go-ahead from app, nothing changed"
    exit 0
fi
sleep "$PAUSE"
try=0
while :; do
    echo "move CUR -> BAK (try $try)"
    if mv -T -- "$CUR" "$BAK" 2>&1; then
        break
    fi
    try=$((try + 1))
    if [ "$try" -ge 10 ]; then
        echo "[FAIL] cannot move CUR after retries"
        relaunch
        exit 1
    fi
    sleep "$PAUSE"
done
echo "move NEW -> CUR"
if ! mv -T -- "$NEW" "$CUR" 2>&1; then
    echo "[FAIL] cannot move NEW, rollback"
    mv -T -- "$BAK" "$CUR" 2>&1
    relaunch
    exit 1
fi
echo "[OK] swapped, relaunching"
relaunch
exit 0
)SH";
}

// Everything up to the script start leaves the installed folder unchanged, so each early return
// simply keeps the current version. The manifest is taken by value because verify_manifest may
// drop its `parts`, and the code below must see that result.
Outcome apply_update(UpdateManifest manifest, std::optional<fs::path> current_dir, std::optional<int> app_pid,
                     std::optional<fs::path> work_parent, const ProgressCb& cb, DatabaseManager* db) {
    if (!verify_manifest(manifest)) return {false, "更新清單簽章驗證失敗,為了安全已停止更新(請聯絡系統廠商)"};
    if (!frozen()) return {false, "更新換版僅在打包後的程式可用(開發模式不執行,以免動到原始碼)"};
    const std::string url = field(manifest, "url");
    if (url.empty()) return {false, "版本清單缺少下載網址(url)"};
    try {
        // Resolved to a canonical path because the script later moves this very folder and the
        // work area is derived from its parent.
        const fs::path cur = fs::weakly_canonical(current_dir ? *current_dir : platform::executable_dir());
        // Beside the install folder: a move within one filesystem is a rename,
        // not a copy of the whole program.
        const fs::path area = work_parent ? *work_parent : cur.parent_path() / WORK_AREA_NAME;
        std::error_code ec;
        fs::create_directories(area, ec);
        if (ec || !fs::is_directory(area)) return {false, "更新失敗:無法建立更新工作資料夾 " + area.string()};
        if (!same_filesystem(area, cur))
            return {false, "更新失敗:更新工作資料夾與程式不在同一個磁碟(" + area.string() + ")"};
        prune_old_workspace(area);
        // One stamp, to the second, names the three folders of this run, so they can be matched in
        // the work area. The backup path is only a name here; the script creates it by moving the
        // installed folder there.
        const std::string stamp = format_local(Clock::now(), "%Y%m%d_%H%M%S");
        const fs::path work = area / ("work_" + stamp);
        const fs::path new_dir = area / ("new_" + stamp);
        const fs::path bak = area / ("bak_" + stamp);
        fs::create_directories(work);
        report(cb, "start", std::nullopt, "開始下載更新…");

        std::optional<fs::path> root;
        if (manifest.contains("parts")) {
            try {
                root = assemble_delta(manifest, cur, new_dir, work, cb);
            } catch (const std::exception& e) {
                spdlog::warn("部分更新無法完成,改用完整更新包:{}", e.what());
                root.reset();
            }
        }
        if (!root) {
            // A failed part-by-part attempt may have left files behind, and they must not mix with
            // the full package.
            fs::remove_all(new_dir);
            const fs::path zip = work / "update.zip";
            const auto got = download_and_verify(url, field(manifest, "sha256"), signed_size(manifest), zip,
                                                 DOWNLOAD_TIMEOUT, cb);
            if (!got.ok) return got;
            report(cb, "extract", std::nullopt, "解壓縮更新檔…");
            const std::string bad = extract_zip(zip, new_dir);
            if (!bad.empty()) {
                fs::remove_all(new_dir);
                return {false, "更新失敗:更新包內有不安全的路徑(" + bad + "),已拒絕"};
            }
            fs::remove(zip);
            // From here on `root` may be a folder inside `new_dir`. It is what gets staged,
            // recorded and passed to the script as the new program folder.
            root = resolve_extracted_root(new_dir);
        }
        if (!fs::is_regular_file(*root / EXE_NAME))
            return {false, std::string("更新包內找不到 ") + EXE_NAME + "(格式不符)"};
        fs::permissions(*root / EXE_NAME, fs::perms(0755));

        report(cb, "stage", std::nullopt, "保留你的資料…");
        // With the data kept in another folder there is no database to carry over, and the new
        // program goes on using that one. finalize_data_sync makes the same comparison.
        const bool data_here = fs::equivalent(config::BASE_DIR(), cur, ec);
        stage_update(*root, cur);
        // Both marker files lie in the work folder, which the swap does not move, so their paths
        // hold before and after it.
        set_pending_stage(*root, cur, work / "swap.go", work / "swap.cancel");
        if (data_here) {
            const Outcome snap = snapshot_db_into(*root, db);
            if (!snap.ok) {
                clear_pending_stage();
                return {false, "更新中止:" + snap.message + "(沒有變更任何資料)"};
            }
        }
        // The fingerprint decides what the next update copies: only signed values.
        const Json& signed_parts = object_or_empty(manifest, "signed_parts");
        // stage_update has just copied the installed component file, which describes the old
        // parts. It is replaced, or removed when there are no signed hashes, so that the next
        // update does not match against outdated values.
        if (!field(signed_parts, "exe").empty() && !field(signed_parts, "internal").empty()) {
            write_component(*root, field(signed_parts, "exe"), field(signed_parts, "internal"),
                            field(manifest, "version"), field(signed_parts, "assets"));
        } else {
            fs::remove(*root / COMPONENT_FILE, ec);
        }

        report(cb, "script", std::nullopt, "即將套用更新…");
        const fs::path script = work / SCRIPT_NAME;
        write_text(script, swap_script());
        const auto [rounds, pause] = swap_timing();
        // Started while the program still runs: the script waits for this process id and acts only
        // after finalize_and_confirm has written the go file.
        start_script(script,
                     {cur.string(), root->string(), bak.string(), (work / "swap.go").string(),
                      (work / "swap.cancel").string(), std::to_string(app_pid ? *app_pid : ::getpid()),
                      std::to_string(rounds), std::to_string(pause)},
                     work / "swap.log");
        report(cb, "done", std::nullopt, "更新完成,準備重新啟動…");
        return {true, "已開始更新,程式即將關閉並自動換版重啟"};
    } catch (const std::exception& e) {
        // Once the stage is cleared allow_swap has no path to write to, so the go-ahead can no
        // longer be given for this attempt.
        clear_pending_stage();
        return {false, std::string("更新失敗:") + e.what()};
    }
}

}  // namespace tw::net::updater
