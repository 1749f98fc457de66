#include "platform/core/data_folder_lock.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace tw::platform {
namespace {

using FileKey = std::pair<dev_t, ino_t>;

// The lock files this process holds, by file: a second open file of the
// same lock file would be refused by the first one's lock.
struct Entry {
    int fd = -1;
    int users = 0;
};

std::mutex& registry_mu() {
    static std::mutex mu;
    return mu;
}

std::map<FileKey, Entry>& registry() {
    static std::map<FileKey, Entry> held;
    return held;
}

}  // namespace

struct DataFolderLock::Held {
    explicit Held(FileKey k) : key(k) {}
    ~Held() {
        std::lock_guard lk(registry_mu());
        auto& reg = registry();
        const auto it = reg.find(key);
        if (it == reg.end() || --it->second.users > 0) return;
        ::close(it->second.fd);
        reg.erase(it);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    FileKey key;
};

DataFolderLock DataFolderLock::claim(const std::filesystem::path& folder, std::chrono::milliseconds wait) {
    DataFolderLock out;
    const std::filesystem::path file = folder / DATA_FOLDER_LOCK_FILE;
    std::lock_guard lk(registry_mu());
    // Readable by all: another account that may use the folder must be able to lock it too.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        // A missing folder fails the open that follows, with its own reason.
        if (errno == ENOENT) return out;
        spdlog::warn("無法建立資料夾鎖 {}: {}(照常繼續,未防止兩個程式同時使用)", file.string(),
                     std::strerror(errno));
        return out;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        spdlog::warn("無法讀取資料夾鎖 {}: {}(照常繼續,未防止兩個程式同時使用)", file.string(),
                     std::strerror(errno));
        ::close(fd);
        return out;
    }
    const FileKey key{st.st_dev, st.st_ino};
    auto& reg = registry();
    if (const auto it = reg.find(key); it != reg.end()) {
        // Closing this second descriptor leaves the first one's lock in place.
        ::close(fd);
        ++it->second.users;
        out.held_ = std::make_shared<Held>(key);
        out.status_ = Status::held;
        return out;
    }
    const auto give_up = std::chrono::steady_clock::now() + wait;
    bool told = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            reg.emplace(key, Entry{fd, 1});
            out.held_ = std::make_shared<Held>(key);
            out.status_ = Status::held;
            return out;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            spdlog::warn("這個資料夾的檔案系統無法上鎖 {}: {}(照常繼續,未防止兩個程式同時使用)",
                         file.string(), std::strerror(err));
            ::close(fd);
            return out;
        }
        if (std::chrono::steady_clock::now() >= give_up) break;
        if (!told) {
            // A restart's new copy waits here for the old one to end.
            spdlog::warn("資料夾 {} 正由另一個程式使用,等候它結束", folder.string());
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
    out.status_ = Status::taken;
    return out;
}

namespace {

bool touch(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool ok = ::futimens(fd, nullptr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

ClosingMark::ClosingMark(std::filesystem::path folder) : file_(std::move(folder) / DATA_FOLDER_CLOSING_FILE) {
    if (!touch(file_)) {
        // A start meanwhile waits only its usual time, then refuses as before.
        spdlog::warn("無法建立關閉中記號 {}: {}", file_.string(), std::strerror(errno));
        return;
    }
    touching_ = std::thread([this] {
        std::unique_lock lk(mu_);
        while (!cv_.wait_for(lk, CLOSING_MARK_EVERY, [this] { return stop_; })) touch(file_);
    });
}

ClosingMark::~ClosingMark() {
    if (!touching_.joinable()) return;
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    touching_.join();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

bool closing_mark_fresh(const std::filesystem::path& folder) {
    struct stat st {};
    if (::lstat((folder / DATA_FOLDER_CLOSING_FILE).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The file system's clock: the mark's time was set by it.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
    // A mark from the future (a clock set back) is not trusted for long either.
    return age < CLOSING_MARK_FRESH && age > -CLOSING_MARK_FRESH;
}

}  // namespace tw::platform
