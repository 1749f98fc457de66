#pragma once
// Photos sent from a phone into an order's folder, shared by the portal's
// photo page and the photo upload channel.
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {
class DatabaseManager;
}

namespace tw::net::phone_photos {

// The parts of field `name` that carry a file name, in the order sent.
std::vector<const httplib::MultipartFormData*> named_files(const httplib::Request& req,
                                                           const std::string& name = "photos");

// The header of an upload's answer that carries how many photos were
// stored, which the pages report instead of how many they sent.
inline constexpr const char* STORED_HEADER = "X-Photos-Stored";

// More photos than one upload may hold (PHOTO_MAX_COUNT): such an upload is
// refused whole with 413 and nothing is stored; the pages send bigger picks
// in batches.
bool too_many(const std::vector<const httplib::MultipartFormData*>& files);
// What the refusal says.
std::string too_many_text();

// Writes `data` to a new file at `path` (never over an existing one), mode
// 0600; a partial file is removed. `taken` when a file of that name exists.
enum class NewFile { written, taken, failed };
NewFile write_new_file(const std::filesystem::path& path, std::string_view data);

// How many milliseconds on a taken name moves before a photo is given up.
inline constexpr int NAME_TRIES = 100;

// Writes `data` as "<prefix><stamp>_<index>.jpg" in the order's folder. A
// name already taken (another upload in the same millisecond) is tried again
// at the next millisecond, at most NAME_TRIES times; `stamp` keeps the one
// used, so the upload's next files go on from it. The name written, or none.
std::optional<std::string> write_unique(const std::string& oid, const std::string& prefix, int64_t& stamp,
                                        size_t index, std::string_view data);

// The order's photo folder, made (0700) when missing; none when the number
// is not of the issued form or the folder cannot be made (logged).
std::optional<std::filesystem::path> ensure_order_dir(const std::string& oid);

// The order's photo folder for one upload, made only when the first photo
// that passed the checks is about to be written: a refused upload leaves no
// folder behind. A folder made here that holds nothing when the upload ends
// (every write failed) is removed again.
class OrderDirOnDemand {
public:
    explicit OrderDirOnDemand(std::string oid) : oid_(std::move(oid)) {}
    ~OrderDirOnDemand();
    OrderDirOnDemand(const OrderDirOnDemand&) = delete;
    OrderDirOnDemand& operator=(const OrderDirOnDemand&) = delete;
    // The folder, made when missing; none when it cannot be (logged).
    std::optional<std::filesystem::path> get();

private:
    std::string oid_;
    std::optional<std::filesystem::path> dir_;
    bool made_ = false;
};

// Stores each file as "phone_<ms>_<index>.jpg" (write_unique) with its
// order_photos row bound to `bind`. A file counts only when it passed the upload check, was
// written and its row went in; otherwise it is logged, removed and skipped.
int store(DatabaseManager& db, const std::string& oid, const std::string& bind,
          const std::vector<const httplib::MultipartFormData*>& files);

// The same for an order still being written under `oid`: refused once an
// order holds the number (photos::add_in_progress_photo), and then nothing
// more of the upload is stored.
struct InProgressStored {
    int stored = 0;
    bool number_taken = false;
};
InProgressStored store_in_progress(DatabaseManager& db, const std::string& oid, const std::string& bind,
                                   const std::vector<const httplib::MultipartFormData*>& files,
                                   bool own_piece_counts);

}  // namespace tw::net::phone_photos
