#include "store/settings_file.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "store/config.h"
#include "store/settings_read.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

std::mutex& settings_mutex() {
    static std::mutex m;
    return m;
}

std::atomic<uint64_t> g_generation{0};

// Builds the object from the parser's events. The stock builder of an
// ordered object looks every key up by a linear search (a wide file parses in
// quadratic time) and knows no depth; this one keeps a hash of each open
// object's keys and stops at SETTINGS_MAX_DEPTH.
class BoundedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit BoundedBuilder(Json& root) : root_(root) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) {
        error = "binary value";
        return false;
    }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(string_t& k) {
        auto& members =
            static_cast<Json::object_t::Container&>(open_.back().value->get_ref<Json::object_t&>());
        const auto [it, fresh] = open_.back().keys.try_emplace(k, members.size());
        if (fresh) members.emplace_back(std::move(k), nullptr);
        slot_ = &members[it->second].second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
        error = e.what();
        if (error.empty()) error = "parse error at byte " + std::to_string(position);
        return false;
    }

    std::string error;

private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> keys;  // objects only
    };

    // Places `v` where the next value goes; answers where it went.
    Json* place(Json&& v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json* parent = open_.back().value;
        if (parent->is_array()) {
            parent->get_ref<Json::array_t&>().push_back(std::move(v));
            return &parent->get_ref<Json::array_t&>().back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Json&& v) {
        place(std::move(v));
        return true;
    }
    bool open(Json&& container) {
        if (open_.size() >= static_cast<std::size_t>(SETTINGS_MAX_DEPTH)) {
            error = "nested deeper than " + std::to_string(SETTINGS_MAX_DEPTH) + " levels";
            return false;
        }
        Json* at = place(std::move(container));
        open_.push_back({at, {}});
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    std::vector<Open> open_;
    Json* slot_ = nullptr;
};

// Depth of nested objects and arrays in `j`, counted without recursion and
// only up to `limit` + 1.
int container_depth(const Json& j, int limit) {
    struct Frame {
        const Json* v;
        int depth;
    };
    std::vector<Frame> todo{{&j, j.is_structured() ? 1 : 0}};
    int deepest = 0;
    while (!todo.empty()) {
        const Frame f = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, f.depth);
        if (deepest > limit) return deepest;
        if (!f.v->is_structured()) continue;
        for (const auto& child : *f.v)
            if (child.is_structured()) todo.push_back({&child, f.depth + 1});
    }
    return deepest;
}

// What identifies one version of a file on disk. A replace by rename gives a
// new inode; an edit in place a new size or modification time.
struct FileStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};

    static FileStamp of(const struct stat& st) {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileStamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec &&
               ctime.tv_nsec == o.ctime.tv_nsec;
    }
    // File times advance in clock ticks: a second edit in the tick of the
    // first may leave the stamp as it was. Until a tick has surely passed
    // since the last change, the cached copy is checked against the bytes.
    bool recent() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto ns = [](const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        return ns(now) - std::max(ns(mtime), ns(ctime)) < 1'000'000'000;
    }
};

enum class TextRead { ok, missing, failed };

// The whole file into `text` when it is a regular file of at most
// SETTINGS_MAX_BYTES; `stamp` of what was read.
TextRead read_text(const fs::path& path, std::string& text, FileStamp& stamp, std::string& error) {
    // Anything else in the file's place (a FIFO, a socket, a device, a
    // folder) is refused before it is opened: opening a FIFO waits for a
    // writer that never comes. Non-blocking and checked again once open, for
    // a swap between the two.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        if (errno == ENOENT) return TextRead::missing;
        error = std::strerror(errno);
        return TextRead::failed;
    }
    if (!S_ISREG(before.st_mode)) {
        stamp = FileStamp::of(before);
        error = "not a regular file";
        return TextRead::failed;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) return TextRead::missing;
        error = std::strerror(errno);
        return TextRead::failed;
    }
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return TextRead::failed;
    }
    stamp = FileStamp::of(st);
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return TextRead::failed;
    }
    const std::string too_big = "larger than " + std::to_string(SETTINGS_MAX_BYTES) + " bytes";
    if (static_cast<std::size_t>(st.st_size) > SETTINGS_MAX_BYTES) {
        error = too_big;
        return TextRead::failed;
    }
    // Read one byte past the bound: the file may have grown since fstat.
    text.assign(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            if (text.size() > SETTINGS_MAX_BYTES) {
                error = too_big;
                return TextRead::failed;
            }
            text.resize(std::min(SETTINGS_MAX_BYTES + 1, text.size() * 2));
        }
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return TextRead::failed;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    return TextRead::ok;
}

SettingsRead parsed(const std::string& text, std::string& error) {
    SettingsRead r;
    if (auto j = parse_settings_json(text, &error)) {
        r.status = SettingsReadStatus::ok;
        r.data = std::move(*j);
    } else {
        r.status = SettingsReadStatus::unreadable;
    }
    return r;
}

// The parsed file, kept until the file changes (under the settings lock).
struct Cached {
    bool valid = false;
    fs::path path;
    FileStamp stamp;
    std::string text;
    SettingsRead read;
};

Cached& cache() {
    static Cached c;
    return c;
}

// Read under the settings lock.
SettingsRead read_locked() {
    const fs::path p = config::UI_CONFIG_FILE();
    Cached& c = cache();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 && errno == ENOENT) {
        c.valid = false;
        return {};
    }
    const bool same_file = c.valid && c.path == p && FileStamp::of(st) == c.stamp;
    if (same_file && !c.stamp.recent()) return c.read;

    std::string text, error;
    FileStamp stamp = FileStamp::of(st);
    const TextRead got = read_text(p, text, stamp, error);
    if (got == TextRead::missing) {
        c.valid = false;
        return {};
    }
    // Unchanged since it was last looked at: the copy stands (and a failure
    // is not logged again).
    if (c.valid && c.path == p && stamp == c.stamp &&
        (got == TextRead::ok ? text == c.text : c.read.status == SettingsReadStatus::unreadable))
        return c.read;
    SettingsRead r;
    if (got == TextRead::ok)
        r = parsed(text, error);
    else
        r.status = SettingsReadStatus::unreadable;
    if (r.status == SettingsReadStatus::unreadable)
        spdlog::error("讀取設定檔失敗(暫用預設值,原檔保留不動): {}: {}", p.string(), error);
    c.valid = true;
    c.path = p;
    c.stamp = stamp;
    c.text = std::move(text);
    c.read = r;
    return r;
}

}  // namespace

std::optional<Json> parse_settings_json(std::string_view text, std::string* error) {
    Json out;
    BoundedBuilder builder(out);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                    true, false);
    if (!ok) {
        if (error) *error = builder.error.empty() ? std::string("not JSON") : builder.error;
        return std::nullopt;
    }
    if (!out.is_object()) {
        if (error) *error = "not a JSON object";
        return std::nullopt;
    }
    return out;
}

SettingsRead read_settings_file(const fs::path& path, std::string* error) {
    std::string text, why;
    FileStamp stamp;
    SettingsRead r;
    switch (read_text(path, text, stamp, why)) {
        case TextRead::missing:
            return r;
        case TextRead::ok:
            r = parsed(text, why);
            break;
        case TextRead::failed:
            r.status = SettingsReadStatus::unreadable;
            break;
    }
    if (error) *error = why;
    return r;
}

std::string dump_settings_json(const Json& j) {
    return j.dump(4, ' ', false, Json::error_handler_t::replace);
}

bool write_file_atomic(const std::string& path, const std::string& data) {
    fs::path target(path);
    std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        spdlog::error("寫入檔案失敗(無法建立暫存檔): {}: {}", path, std::strerror(errno));
        return false;
    }
    // Settings hold the shop's own data: private, and the rename carries
    // this mode over whatever the replaced file had.
    if (::fchmod(fd, 0600) != 0) spdlog::warn("設定檔權限設定失敗: {}: {}", path, std::strerror(errno));
    size_t off = 0;
    bool ok = true;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        off += static_cast<size_t>(n);
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    ::close(fd);
    if (ok && ::rename(tmpl.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        spdlog::error("寫入檔案失敗: {}: {}", path, std::strerror(errno));
        ::unlink(tmpl.c_str());
        return false;
    }
    // Make the rename itself durable.
    int dfd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

Json read_ui_settings() {
    std::lock_guard lk(settings_mutex());
    return read_locked().data;
}

SettingsRead read_ui_settings_checked() {
    std::lock_guard lk(settings_mutex());
    return read_locked();
}

bool update_ui_settings(const std::function<void(Json&)>& change) {
    std::lock_guard lk(settings_mutex());
    SettingsRead cur = read_locked();
    if (cur.status == SettingsReadStatus::unreadable) {
        spdlog::error("設定檔無法讀取,未寫入變更(保留原檔)");
        return false;
    }
    Json obj = cur.status == SettingsReadStatus::ok ? std::move(cur.data) : Json::object();
    try {
        change(obj);
    } catch (const std::exception& e) {
        spdlog::error("套用設定變更失敗: {}", e.what());
        return false;
    }
    // Never write a file that the next read would have to refuse.
    if (container_depth(obj, SETTINGS_MAX_DEPTH) > SETTINGS_MAX_DEPTH) {
        spdlog::error("設定變更未寫入: 層數超過 {} 層", SETTINGS_MAX_DEPTH);
        return false;
    }
    const std::string text = dump_settings_json(obj);
    if (text.size() > SETTINGS_MAX_BYTES) {
        spdlog::error("設定變更未寫入: 設定檔會超過 {} bytes", SETTINGS_MAX_BYTES);
        return false;
    }
    std::error_code ec;
    fs::create_directories(config::UI_CONFIG_FILE().parent_path(), ec);
    cache().valid = false;
    if (!write_file_atomic(config::UI_CONFIG_FILE().string(), text)) return false;
    g_generation.fetch_add(1);
    return true;
}

uint64_t ui_settings_generation() {
    return g_generation.load();
}

}  // namespace tw
