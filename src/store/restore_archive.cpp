/*
 * Holds a zip backup to limits on entry count, size and compression ratio, measures disk room, and
 * writes single entries to files. The inspect step turns the archive's directory into a Plan
 * without opening an entry. The Plan's byte counts suit check_free_space, and its Entry values go
 * to extract with the same zip handle, since they carry that archive's indexes. Refusals are
 * std::runtime_error with a text for staff, except that extract returns false when accept turns
 * down the first bytes. The limits travel as an argument; restore_limits hands out a copy of the
 * defaults or of the override kept behind a mutex.
 */
#include "store/restore_archive.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/core/text.h"
#include "store/photo_space.h"

namespace fs = std::filesystem;

namespace tw {
namespace {
std::mutex limits_mu;
// Empty means the defaults apply. Read and written under limits_mu.
std::optional<RestoreLimits> limits_seam;
}  // namespace

RestoreLimits restore_limits() {
    std::lock_guard lk(limits_mu);
    return limits_seam.value_or(RestoreLimits{});
}

void set_restore_limits_for_test(std::optional<RestoreLimits> limits) {
    std::lock_guard lk(limits_mu);
    limits_seam = std::move(limits);
}

}  // namespace tw

namespace tw::restore_archive {
namespace {

constexpr std::size_t BLOCK = 64 * 1024;
// The most bytes extract shows to accept. The longest look looks_like_image takes is 14 bytes, for
// BMP, so a smaller value here would turn real images away.
constexpr std::size_t HEAD = 16;

std::string size_text(std::uint64_t bytes) {
    return photo_space::format_size(bytes);
}

// An entry's name as it may appear in a message: bounded, no control characters.
std::string text_of_name(const std::string& name) {
    std::string out;
    // The cast matters where char is signed: bytes of 0x80 and above would be negative, count as
    // below 0x20 and turn UTF-8 text into question marks.
    for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    if (!text::utf8_valid(out)) return "(名稱無法辨識)";
    return text::utf8_prefix(out, 80);
}

// Stops at the largest value instead of wrapping, so a huge sum cannot look small and pass a
// limit. With a = UINT64_MAX - 5 and b = 10, a is above UINT64_MAX - 10 and the result is
// UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The nearest folder of `p` (or `p` itself) that exists.
fs::path existing_folder(fs::path p) {
    std::error_code ec;
    while (!p.empty() && !fs::is_directory(p, ec)) {
        // The root is its own parent; without this the loop would never end there.
        if (p == p.parent_path()) break;
        p = p.parent_path();
    }
    return p;
}

// The function in the limits wins over the file system. None means unknown, which need_room treats
// as a refusal. The figure is `available`, what an unprivileged process may use, not the whole
// free space.
std::optional<std::uint64_t> free_bytes(const fs::path& folder, const RestoreLimits& limits) {
    if (limits.free_space) return limits.free_space(folder);
    std::error_code ec;
    const auto info = fs::space(folder, ec);
    if (ec) return std::nullopt;
    return static_cast<std::uint64_t>(info.available);
}

// Two folders with the same device number draw on the same free space. None when stat fails.
std::optional<dev_t> device_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

void need_room(const fs::path& folder, std::uint64_t bytes, const RestoreLimits& limits) {
    const auto avail = free_bytes(folder, limits);
    if (!avail) throw std::runtime_error("讀不到磁碟剩餘空間(" + folder.string() + "),為了安全不還原");
    // With the default margin of 256 MiB, writing 1 GiB needs 1280 MiB; exactly that much free is
    // enough.
    const std::uint64_t need = saturating_add(bytes, limits.free_margin_bytes);
    if (*avail < need)
        throw std::runtime_error("磁碟空間不足,無法還原(需要 " + size_text(bytes) + ",另需保留 " +
                                 size_text(limits.free_margin_bytes) + ",目前可用 " + size_text(*avail) +
                                 ")");
}

// Fills `buf` from the entry until it is full or the entry ends.
zip_int64_t read_full(zip_file_t* zf, char* buf, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        // One zip_fread may give fewer bytes than asked, so the loop goes on until the buffer is
        // full. A count below `want` therefore means the entry ended, and a negative one is passed
        // on as the error.
        const zip_int64_t n = zip_fread(zf, buf + got, want - got);
        if (n < 0) return n;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<zip_int64_t>(got);
}

struct ZipFileCloser {
    zip_file_t* zf = nullptr;
    ~ZipFileCloser() {
        if (zf) zip_fclose(zf);
    }
};

// Closes the file on every way out, throws included. A negative fd means there is nothing to
// close.
struct FdCloser {
    int fd = -1;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

void write_all(int fd, const char* data, std::size_t n, const fs::path& target) {
    while (n > 0) {
        // A write may take only part of the data, so the pointer and count move on by what was
        // taken. An interrupted call wrote nothing and is repeated with the same bytes.
        const ssize_t w = ::write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("無法寫入 " + target.string() + ": " + std::strerror(errno));
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

std::string damaged(const std::string& detail) {
    return "備份檔已損壞,無法讀取(" + detail + ")";
}

std::string damaged_by_library(const std::string& library_text) {
    spdlog::warn("Backup archive unreadable: {}", library_text);
    return "備份檔已損壞,無法讀取";
}

Plan inspect(zip_t* za, const RestoreLimits& limits) {
    const zip_int64_t n = zip_get_num_entries(za, 0);
    if (n < 0) throw std::runtime_error(damaged_by_library(zip_strerror(za)));
    // Checked before the loop, so the limit also bounds the work done here and the length of the
    // photo list.
    if (static_cast<std::uint64_t>(n) > limits.max_entries)
        throw std::runtime_error("備份檔的項目太多(" + std::to_string(n) + " 個,上限 " +
                                 std::to_string(limits.max_entries) + " 個),不是本系統的備份,無法還原");
    Plan plan;
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(za, idx, 0, &st) != 0)
            throw std::runtime_error(damaged_by_library(zip_strerror(za)));
        if (!(st.valid & ZIP_STAT_NAME) || !st.name) continue;
        const std::string name = st.name;
        // Once plan.db is set, a second "laundry.db" is neither database nor photo and is skipped.
        const bool is_db = name == "laundry.db" && !plan.db;
        // The prefix test comes first, so back() is not reached with an empty name.
        const bool is_photo = name.rfind("photos/", 0) == 0 && name.back() != '/';
        if (!is_db && !is_photo) continue;  // never read
        // The ratio, the totals and the cut-off in extract all rest on these recorded sizes.
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE))
            throw std::runtime_error(damaged(text_of_name(name) + " 沒有大小紀錄"));
        // Zero is tested before the division. The division drops the remainder: with a limit of
        // 100, 10,050,000 bytes from 100,000 gives 100 and passes, while 10,100,000 gives 101 and
        // is refused.
        if (st.size >= limits.ratio_floor_bytes &&
            (st.comp_size == 0 || st.size / st.comp_size > limits.max_ratio))
            throw std::runtime_error("備份檔裡的「" + text_of_name(name) +
                                     "」壓縮比異常(解開後大得不合理),為了安全不還原");
        Entry e{idx, name, st.size};
        if (is_db) {
            if (st.size > limits.db_max_bytes)
                throw std::runtime_error("備份裡的資料庫太大(" + size_text(st.size) + ",上限 " +
                                         size_text(limits.db_max_bytes) + "),無法還原");
            plan.db = e;
        } else {
            plan.photo_bytes = saturating_add(plan.photo_bytes, st.size);
            plan.photos.push_back(std::move(e));
        }
    }
    // The sum saturates, so testing it once after the loop is enough even for absurd recorded
    // sizes.
    if (plan.photo_bytes > limits.photos_max_bytes)
        throw std::runtime_error("備份裡的照片總量太大(" + size_text(plan.photo_bytes) + ",上限 " +
                                 size_text(limits.photos_max_bytes) + "),無法還原");
    return plan;
}

void check_free_space(const fs::path& db_dir, const fs::path& photo_dir, std::uint64_t db_bytes,
                      std::uint64_t photo_bytes, const RestoreLimits& limits) {
    // The folders need not exist yet; room is measured at the nearest parent that does.
    const fs::path a = existing_folder(db_dir);
    const fs::path b = existing_folder(photo_dir);
    const auto da = device_of(a);
    // On one disk both amounts must fit together, with the margin counted once. For 1 GiB of
    // database and 3 GiB of photos with 3.5 GiB free, separate checks would pass (1.25 and 3.25
    // GiB), but the sum needs 4.25 GiB. Without photos the photo disk is not measured; an unknown
    // device leads to separate checks.
    if (photo_bytes == 0 || (da && da == device_of(b))) {
        need_room(a, saturating_add(db_bytes, photo_bytes), limits);
        return;
    }
    need_room(a, db_bytes, limits);
    need_room(b, photo_bytes, limits);
}

bool extract(zip_t* za, const Entry& entry, const fs::path& target,
             const std::function<bool(std::string_view head)>& accept) {
    ZipFileCloser f{zip_fopen_index(za, entry.index, 0)};
    if (!f.zf) throw std::runtime_error(damaged_by_library(zip_strerror(za)));
    std::string buf(BLOCK, '\0');
    // One byte past the recorded size tells an entry that gives more.
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK, entry.size + 1));
    zip_int64_t n = read_full(f.zf, buf.data(), first);
    if (n < 0) throw std::runtime_error(damaged_by_library(zip_file_strerror(f.zf)));
    // Asked before the target is opened, because opening truncates it: a refusal leaves an
    // existing file as it was. The view is shorter than 16 bytes for a short entry and empty for
    // an empty one.
    if (accept &&
        !accept(std::string_view(buf.data(), std::min<std::size_t>(static_cast<std::size_t>(n), HEAD))))
        return false;
    // Photos and the database are the shop's own: private whatever the umask.
    FdCloser out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (out.fd < 0) throw std::runtime_error("無法寫入 " + target.string() + ": " + std::strerror(errno));
    ::fchmod(out.fd, 0600);
    std::uint64_t total = 0;
    const std::string too_long = damaged(text_of_name(entry.name) + " 的內容比紀錄的大小還長");
    // An empty entry skips the loop and leaves an empty file, which matches a recorded size of 0.
    while (n > 0) {
        total += static_cast<std::uint64_t>(n);
        // Tested before the write, so the file never grows past the recorded size. An entry
        // recorded as 10 bytes is asked for 11; if 11 come, this throws with nothing written.
        if (total > entry.size) throw std::runtime_error(too_long);
        write_all(out.fd, buf.data(), static_cast<std::size_t>(n), target);
        // Reading goes on until 0 comes back, not until the total is reached: surplus bytes show
        // up here, and libzip reports a wrong checksum at the end of the data.
        n = zip_fread(f.zf, buf.data(), buf.size());
        if (n < 0) throw std::runtime_error(damaged_by_library(zip_file_strerror(f.zf)));
    }
    if (total != entry.size) throw std::runtime_error(damaged(text_of_name(entry.name) + " 的內容不完整"));
    const int fd = out.fd;
    // Ownership is given up before the close, so the destructor cannot close the same number again
    // if the throw below happens. The result of close is checked because some file systems report
    // a failed write only then.
    out.fd = -1;
    if (::close(fd) != 0)
        throw std::runtime_error("無法寫入 " + target.string() + ": " + std::strerror(errno));
    return true;
}

bool looks_like_image(std::string_view h) {
    // Too short a head counts as no match, so callers need not check the length.
    auto at = [&](std::size_t off, std::string_view sig) {
        return h.size() >= off + sig.size() && h.substr(off, sig.size()) == sig;
    };
    if (at(0, "\xFF\xD8\xFF")) return true;                                                       // JPEG
    if (at(0, "\x89PNG\r\n\x1A\n")) return true;                                                  // PNG
    if (at(0, "GIF87a") || at(0, "GIF89a")) return true;                                          // GIF
    if (at(0, "RIFF") && at(8, "WEBP")) return true;                                              // WebP
    // Two letters are a weak sign, so the 14 bytes of a full BMP file header must be there as
    // well.
    if (at(0, "BM") && h.size() >= 14) return true;                                               // BMP
    // The lengths are given because the signatures hold a zero byte; a plain literal would end
    // there and "MM" alone would match.
    if (at(0, std::string_view("II*\0", 4)) || at(0, std::string_view("MM\0*", 4))) return true;  // TIFF
    // The first four bytes are the box size, so the mark sits at 4 and the brand at 8. Other
    // brands with the same mark, such as those of MP4 video, fall through to false.
    if (at(4, "ftyp")) {  // HEIF family
        for (std::string_view brand : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1", "avif"})
            if (at(8, brand)) return true;
    }
    return false;
}

}  // namespace tw::restore_archive
