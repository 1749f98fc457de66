#pragma once
// One program per data folder: an exclusive lock on a file in the folder,
// held while anything of this process uses the folder and dropped by the
// system when the process ends. The stores of one process share it.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::platform {

// The lock file beside laundry.db; the one file a refused copy may create.
inline constexpr const char* DATA_FOLDER_LOCK_FILE = ".laundry.lock";

class DataFolderLock {
public:
    enum class Status {
        held,        // this process holds the folder
        taken,       // another program holds it
        unlockable,  // the folder or its file system cannot be locked (logged): go on without
    };

    DataFolderLock() = default;
    // Claims `folder` for this process, waiting up to `wait` for another
    // program to let go. A claim of a folder this process holds shares it.
    static DataFolderLock claim(const std::filesystem::path& folder,
                                std::chrono::milliseconds wait = std::chrono::milliseconds(0));

    Status status() const { return status_; }
    bool taken() const { return status_ == Status::taken; }

private:
    struct Held;
    std::shared_ptr<Held> held_;
    Status status_ = Status::unlockable;
};

// Beside the lock: kept fresh by a program that still holds the folder while
// it closes (a closing backup of a big shop takes a while), so a new start
// can tell a folder about to free from one in use and wait for it.
inline constexpr const char* DATA_FOLDER_CLOSING_FILE = ".laundry.lock.closing";
// How often the closing program touches the mark, and how old a touch may be
// for the mark to count as fresh (room for a busy machine).
inline constexpr std::chrono::milliseconds CLOSING_MARK_EVERY{1000};
inline constexpr std::chrono::milliseconds CLOSING_MARK_FRESH{5000};

// Keeps the closing mark of `folder` fresh from its own thread while it
// lives (the window's thread may be busy or waiting) and removes it when it
// goes. A program that ends without destructors leaves a mark that goes stale.
class ClosingMark {
public:
    explicit ClosingMark(std::filesystem::path folder);
    ~ClosingMark();
    ClosingMark(const ClosingMark&) = delete;
    ClosingMark& operator=(const ClosingMark&) = delete;

private:
    std::filesystem::path file_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread touching_;
};

// True when the closing mark of `folder` was touched within CLOSING_MARK_FRESH.
bool closing_mark_fresh(const std::filesystem::path& folder);

}  // namespace tw::platform
