#pragma once
// Reads the phone's new-order page needs beside the catalogue: colours,
// patterns, staff names and the photos filed under one piece; and the
// submits remembered by the request id of the form that sent them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/database.h"
#include "store/result.h"

namespace tw::portal_neworder {

// The phone's remembered new-order answers, kept by request id; made on first use.
void ensure_submit_table(DatabaseManager& db);

struct Colour {
    std::string name, hex;  // an empty hex reads as "#FFFFFF"
};
std::vector<Colour> colours(DatabaseManager& db);
// "無" first when the table lacks it.
std::vector<std::string> patterns(DatabaseManager& db);

// (photo id, file name) of the rows filed under the order number and piece id.
std::vector<std::pair<int64_t, std::string>> piece_photos(DatabaseManager& db, const std::string& oid,
                                                          const std::string& uid);
// Their number; none when it cannot be read.
std::optional<int64_t> count_piece_photos(DatabaseManager& db, const std::string& oid,
                                          const std::string& uid);

// ---- submits by request id ----
// The page makes one id when its form opens. A submit that saved an order is
// remembered under it in the order's own transaction, so the order and its
// remembered answer are kept or lost together (a retry after the program
// restarted still finds it); a refused submit leaves nothing. Answers older
// than SUBMIT_KEEP_DAYS are forgotten as new ones go in.
inline constexpr int SUBMIT_KEEP_DAYS = 7;

// The form of an id: 16 to 64 letters, digits, '-' or '_'.
bool is_request_id(std::string_view id);

struct RememberedSubmit {
    std::string answer;
    // The digest of the order that was saved; empty for an answer remembered
    // before digests were kept.
    std::string order_digest;
};
// The answer remembered under `id`; none when there is none; a failure when
// it cannot be read.
Result<std::optional<RememberedSubmit>> remembered_submit(DatabaseManager& db, const std::string& id);
// The steps that remember `answer` and the digest of the order it saved
// under `id` and forget the expired ones, for the order's own transaction (a
// second insert of one id fails it). The table is made here on first use.
Ops remember_submit_ops(DatabaseManager& db, const std::string& id, const std::string& answer,
                        const std::string& order_digest);
// Lower-case hex SHA-256 of `text`.
std::string sha256_hex(std::string_view text);

}  // namespace tw::portal_neworder
