#pragma once
// One program per data folder: an exclusive lock on a file in the folder,
// held while anything of this process uses the folder and dropped by the
// system when the process ends. The stores of one process share it.
#include <chrono>
#include <filesystem>
#include <memory>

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

}  // namespace tw::platform
