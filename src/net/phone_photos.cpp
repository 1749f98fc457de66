/*
 * Saves photos uploaded from a phone as private files in the order's folder and records each in
 * the database. store and store_in_progress share store_with, which checks a file, makes the
 * folder if needed, writes under an unused name and then adds the row. A file whose row is refused
 * is deleted again, so files and rows stay in step. One bad photo is logged and skipped without
 * ending the upload; only a taken order number stops it.
 */
#include "net/phone_photos.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "net/mobile_portal.h"
#include "net/relay_client.h"
#include "platform/core/error_log.h"
#include "platform/core/paths.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/photos.h"

namespace fs = std::filesystem;

namespace tw::net::phone_photos {

// The pointers refer into `req`, so they must not outlive the request. Parts with no file name,
// such as a file input left empty, are skipped.
std::vector<const httplib::MultipartFormData*> named_files(const httplib::Request& req,
                                                           const std::string& name) {
    std::vector<const httplib::MultipartFormData*> out;
    const auto [from, to] = req.files.equal_range(name);
    for (auto it = from; it != to; ++it)
        if (!it->second.filename.empty()) out.push_back(&it->second);
    return out;
}

// Exactly PHOTO_MAX_COUNT files are still accepted.
bool too_many(const std::vector<const httplib::MultipartFormData*>& files) {
    return files.size() > static_cast<size_t>(PHOTO_MAX_COUNT);
}

std::string too_many_text() {
    return "一次最多上傳 " + std::to_string(PHOTO_MAX_COUNT) + " 張照片,請分批上傳";
}

NewFile write_new_file(const fs::path& path, std::string_view data) {
    // O_EXCL makes the existence check and the creation one step, so two uploads racing for the
    // same name cannot overwrite each other.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? NewFile::taken : NewFile::failed;
    // The umask could only have taken bits away; make it exact.
    bool ok = ::fchmod(fd, 0600) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        // A signal can interrupt the write before anything is stored; that is retried, not counted
        // as a failure. Short writes simply continue from `done`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Some file systems report a write error only at close, so the result counts here too.
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        std::error_code ec;
        fs::remove(path, ec);
    }
    return ok ? NewFile::written : NewFile::failed;
}

// Only a taken name is retried. If stamp 1000 is in use for index 0, the file becomes
// "<prefix>1001_0.jpg", and `stamp` stays at 1001 for the next file.
std::optional<std::string> write_unique(const std::string& oid, const std::string& prefix, int64_t& stamp,
                                        size_t index, std::string_view data) {
    for (int tries = 0; tries < NAME_TRIES; ++tries, ++stamp) {
        const std::string name = prefix + std::to_string(stamp) + "_" + std::to_string(index) + ".jpg";
        const auto path = photos::confined_photo_path(oid, name);
        if (!path) return std::nullopt;
        switch (write_new_file(*path, data)) {
            case NewFile::written:
                return name;
            case NewFile::failed:
                return std::nullopt;
            case NewFile::taken:
                break;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> ensure_order_dir(const std::string& oid) {
    // The name "x" is a dummy: it runs the order number through the same path check as real
    // photos, and only the parent folder is used.
    const auto probe = photos::confined_photo_path(oid, "x");
    if (!probe) return std::nullopt;
    const fs::path dir = probe->parent_path();
    if (!platform::create_private_dirs(dir)) {
        platform::log_cause(spdlog::level::err,
                            std::string("建立訂單照片資料夾失敗(照片會存不進去): ") + std::strerror(errno),
                            Clock::steady_now());
        return std::nullopt;
    }
    return dir;
}

// Acts only on a folder this object made. fs::remove does not delete a non-empty directory, so a
// photo another upload adds after the emptiness check is kept.
OrderDirOnDemand::~OrderDirOnDemand() {
    if (!made_ || !dir_) return;
    std::error_code ec;
    if (fs::is_empty(*dir_, ec) && !ec) fs::remove(*dir_, ec);
}

// A success is remembered, while a failure leaves dir_ unset, so the next photo tries again.
std::optional<fs::path> OrderDirOnDemand::get() {
    if (dir_) return dir_;
    const auto probe = photos::confined_photo_path(oid_, "x");
    if (!probe) return std::nullopt;
    std::error_code ec;
    // Must be looked up before ensure_order_dir, after which the folder would exist either way and
    // made_ could not tell who created it.
    const bool existed = fs::is_directory(probe->parent_path(), ec);
    dir_ = ensure_order_dir(oid_);
    made_ = dir_ && !existed;
    return dir_;
}

namespace {

// Writes each file and files its row through `add`; stops at the first row
// refused because the number was taken.
InProgressStored store_with(const std::string& oid,
                            const std::vector<const httplib::MultipartFormData*>& files,
                            const std::function<photos::InProgressPhoto(const std::string& name)>& add) {
    // Lives until the function returns, so its cleanup runs after the last file has been written
    // or removed.
    OrderDirOnDemand dir(oid);
    int64_t stamp = epoch_millis();
    InProgressStored out;
    // The index counts refused files as well, so if the second of three photos is rejected, the
    // stored names end in _0 and _2.
    for (size_t i = 0; i < files.size() && !out.number_taken; ++i) {
        try {
            if (!portal::upload_file_ok(files[i]->content))
                throw std::runtime_error("不是 JPEG/PNG 或超過大小限制");
            if (!photos::confined_photo_path(oid, "x")) throw std::runtime_error("路徑不合格式");
            if (!dir.get()) throw std::runtime_error("照片資料夾無法建立");
            const auto name = write_unique(oid, "phone_", stamp, i, files[i]->content);
            if (!name) throw std::runtime_error("檔案寫入失敗");
            const auto added = add(*name);
            if (added != photos::InProgressPhoto::added) {
                // The file goes before the error is thrown; left behind, it would have no row and
                // would keep a newly made folder from being removed.
                std::error_code ec;
                if (const auto path = photos::confined_photo_path(oid, *name)) fs::remove(*path, ec);
                // Set before the throw, because the catch below only logs and the loop condition
                // then ends the upload. Photos stored earlier stay counted.
                out.number_taken = added == photos::InProgressPhoto::number_taken;
                throw std::runtime_error(out.number_taken ? "單號已被其他訂單使用" : "照片紀錄寫入失敗");
            }
            ++out.stored;
        } catch (const std::exception& e) {
            platform::log_cause(spdlog::level::warn, std::string("手機照片未存入: ") + e.what(),
                                Clock::steady_now());
        }
    }
    return out;
}

}  // namespace

int store(DatabaseManager& db, const std::string& oid, const std::string& bind,
          const std::vector<const httplib::MultipartFormData*>& files) {
    return store_with(oid, files,
                      [&](const std::string& name) {
                          // The plain yes or no is mapped to added or failed, never to
                          // number_taken, so every file gets its turn.
                          return photos::add_order_photo(db, oid, bind, name)
                                     ? photos::InProgressPhoto::added
                                     : photos::InProgressPhoto::failed;
                      })
        .stored;
}

InProgressStored store_in_progress(DatabaseManager& db, const std::string& oid, const std::string& bind,
                                   const std::vector<const httplib::MultipartFormData*>& files,
                                   bool own_piece_counts) {
    // Nothing is written into the folder of an order the number already belongs to.
    if (photos::in_progress_number_taken(db, oid, bind, own_piece_counts).value_or(false)) return {0, true};
    return store_with(oid, files, [&](const std::string& name) {
        return photos::add_in_progress_photo(db, oid, bind, name, own_piece_counts);
    });
}

}  // namespace tw::net::phone_photos
