/*
 * Turns spdlog messages into dated text lines and keeps them in a size-limited file, or sends them
 * to stderr when no file can be opened. open_error_log picks the place and passes a sink to
 * install, which makes it the sink of spdlog's default logger and empties the table of lines
 * already said. log_due, log_recovered and log_cause share that table under one mutex. The first
 * two only keep track and leave the writing to the caller, while log_cause writes its own line
 * through the default logger.
 */
#include "platform/core/error_log.h"

#include <fcntl.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/core/paths.h"
#include "platform/core/test_overrides.h"

namespace fs = std::filesystem;

namespace tw::platform {
namespace {

const char* level_name(spdlog::level::level_enum lv) {
    switch (lv) {
        case spdlog::level::trace:
            return "TRACE";
        case spdlog::level::debug:
            return "DEBUG";
        case spdlog::level::info:
            return "INFO";
        case spdlog::level::warn:
            return "WARNING";
        case spdlog::level::err:
            return "ERROR";
        case spdlog::level::critical:
            return "CRITICAL";
        default:
            return "NOTSET";
    }
}

std::string format_line(const spdlog::details::log_msg& msg) {
    using namespace std::chrono;
    // Local time is used, so stamps follow the machine's time zone and its clock changes.
    auto t = msg.time;
    std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    // The remainder is the part below a second: 1700000000042 ms leaves 42, written as ",042".
    auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000;
    char msbuf[8];
    std::snprintf(msbuf, sizeof msbuf, ",%03d", static_cast<int>(ms));
    std::string line = stamp;
    line += msbuf;
    line += " [";
    line += level_name(msg.level);
    line += "] ";
    // The payload is a view without a closing NUL, so its size has to go along.
    line.append(msg.payload.data(), msg.payload.size());
    line += '\n';
    return line;
}

// The log quotes customers' names and phone numbers: made 0600 whatever the umask.
std::FILE* open_private_log(const fs::path& p, bool truncate) {
    // The mode given to open counts only for a new file and is cut by the umask; the fchmod below
    // also narrows a file that was already there.
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0600);
    if (fd < 0) return nullptr;
    ::fchmod(fd, 0600);
    // From here the stream owns fd and fclose closes it; only when fdopen fails must fd be closed
    // by hand.
    std::FILE* f = ::fdopen(fd, truncate ? "wb" : "ab");
    if (!f) ::close(fd);
    return f;
}

// Rotates the way the shop's log always has: app_error.log.1 is the newest old file.
class RotatingLogSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    // Throws when the file can't be opened, which is how open_error_log learns to try the next
    // folder.
    explicit RotatingLogSink(fs::path path) : path_(std::move(path)) {
        file_ = open_private_log(path_, false);
        if (!file_) throw std::system_error(errno, std::generic_category(), path_.string());
        // Text left by earlier runs counts towards the limit, so size_ starts at the file's
        // present length.
        std::fseek(file_, 0, SEEK_END);
        size_ = static_cast<std::size_t>(std::ftell(file_));
    }
    ~RotatingLogSink() override {
        if (file_) std::fclose(file_);
    }

protected:
    // base_sink calls this and flush_ with its mutex held, so file_ and size_ need no lock of
    // their own.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line = format_line(msg);
        // At 2097100 bytes a line of 52 still fits exactly, while one of 53 rotates first. A line
        // longer than the limit goes whole into an empty file. After a failed reopen size_ stays
        // 0, so rotate never closes a null file_.
        if (size_ > 0 && size_ + line.size() > LOG_MAX_BYTES) rotate();
        if (!file_) return;
        std::fwrite(line.data(), 1, line.size(), file_);
        size_ += line.size();
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    void rotate() {
        std::fclose(file_);
        file_ = nullptr;
        // Failures of the moves land in ec and are passed over, so logging a line throws no file
        // system error from here.
        std::error_code ec;
        auto name = [&](int i) { return fs::path(path_.string() + "." + std::to_string(i)); };
        fs::remove(name(LOG_BACKUPS), ec);
        // Highest number first, so no file is overwritten before it has moved: .3 is gone, .2
        // becomes .3, .1 becomes .2, and then the current log becomes .1.
        for (int i = LOG_BACKUPS - 1; i >= 1; --i)
            if (fs::exists(name(i), ec)) fs::rename(name(i), name(i + 1), ec);
        fs::rename(path_, name(1), ec);
        file_ = open_private_log(path_, true);
        size_ = 0;
    }

    fs::path path_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line = format_line(msg);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush_() override { std::fflush(stderr); }
};

// One table entry. log_due uses only state, log_cause only the other two, but both look up in the
// same map, so their keys must not coincide.
struct DueLine {
    std::string state;  // log_due's
    // log_cause's: when the cause was last written and how many came since.
    std::optional<std::chrono::steady_clock::time_point> written;
    long long left_out = 0;
};
struct DueLines {
    std::mutex mu;
    // std::less<> lets find take a string_view without building a string for each lookup.
    std::map<std::string, DueLine, std::less<>> last;
};
// Made on first use, so it is ready however early a line is logged.
DueLines& due_lines() {
    static DueLines d;
    return d;
}

void install(std::shared_ptr<spdlog::sinks::sink> sink) {
    auto logger = std::make_shared<spdlog::logger>("tidewick", std::move(sink));
    // A test of the built program may follow its steps in the log as they come.
    const auto level = test_override(TestOverride::log_info) ? spdlog::level::info : spdlog::level::warn;
    logger->set_level(level);
    // The same level as the filter, so each line let through is flushed at once and isn't left in
    // the buffer if the program dies.
    logger->flush_on(level);
    spdlog::set_default_logger(logger);
    // A log opened anew has none of the lines said once.
    auto& d = due_lines();
    std::lock_guard lk(d.mu);
    d.last.clear();
}

}  // namespace

fs::path fallback_log_dir() {
    return xdg_state_home() / "Tidewick";
}

std::optional<fs::path> open_error_log(const fs::path& data_dir) {
    // An empty data_dir is refused by create_private_dirs, which leads on to the fallback folder.
    for (const fs::path& dir : {data_dir, fallback_log_dir()}) {
        try {
            if (!create_private_dirs(dir)) continue;
            fs::path p = dir / "app_error.log";
            // The sink opens its file before install runs, so a folder that fails leaves the
            // former logger in place.
            install(std::make_shared<RotatingLogSink>(p));
            return p;
        } catch (const std::exception&) {
            // No log to write to yet: the next folder is tried, and the console takes it last.
            continue;
        }
    }
    install(std::make_shared<ConsoleSink>());
    return std::nullopt;
}

void flush_error_log() {
    if (auto l = spdlog::default_logger()) l->flush();
}

// Only the last state is kept: "missing", "missing", "unreadable", "missing" under one key answers
// true, false, true, true. Asking also records, so call it once per failure and write the line
// when it says true.
bool log_due(std::string_view key, std::string_view state) {
    auto& d = due_lines();
    std::lock_guard lk(d.mu);
    const auto it = d.last.find(key);
    if (it == d.last.end()) {
        d.last.emplace(std::string(key), DueLine{std::string(state), std::nullopt, 0});
        return true;
    }
    if (it->second.state == state) return false;
    it->second.state = std::string(state);
    return true;
}

void log_recovered(std::string_view key) {
    auto& d = due_lines();
    std::lock_guard lk(d.mu);
    const auto it = d.last.find(key);
    if (it != d.last.end()) d.last.erase(it);
}

void log_cause(spdlog::level::level_enum level, std::string_view cause,
               std::chrono::steady_clock::time_point now, std::string_view line) {
    long long left_out = 0;
    {
        auto& d = due_lines();
        std::lock_guard lk(d.mu);
        auto it = d.last.find(cause);
        if (it == d.last.end()) it = d.last.emplace(std::string(cause), DueLine{}).first;
        DueLine& due = it->second;
        // The window runs from the last line written, not the last one left out. Written at 10:00,
        // calls at 10:20 and 10:40 are counted; one at 11:00 is written and reports 2.
        if (due.written && now - *due.written < LOG_CAUSE_WINDOW) {
            ++due.left_out;
            return;
        }
        due.written = now;
        // Takes the count and resets it under the lock; the writing itself happens after the lock
        // is released, so slow output doesn't hold up other callers.
        left_out = std::exchange(due.left_out, 0);
    }
    // The text is passed as an argument to "{}", so braces inside it are not read as a format.
    const std::string_view text = line.empty() ? cause : line;
    if (left_out > 0)
        spdlog::log(level, "{}(上次記錄後另有 {} 次相同情形未記)", text, left_out);
    else
        spdlog::log(level, "{}", text);
}

}  // namespace tw::platform
