/*
 * Compares the tables, columns, indexes and views of a candidate SQLite file with those of a
 * database this program has just built. In unknown_objects the candidate is read first, then
 * reference_model creates its file in the scratch folder, and both pass through read_model so the
 * two models are alike in form. The comparison runs one way: something extra in the candidate
 * refuses it, something missing does not. The first difference ends the search with a text for
 * staff, while read errors are thrown. A per-thread count of SchemaProbe objects lets code called
 * during the build see that one is alive.
 */
#include "store/restore_schema.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

#include "platform/core/text.h"
#include "store/backoffice.h"
#include "store/database.h"
#include "store/photos.h"
#include "store/portal_neworder.h"
#include "store/recurring_expenses.h"
#include "store/schema_probe.h"
#include "store/sqlite_closer.h"

namespace fs = std::filesystem;

namespace tw {
namespace {
// Schema probes alive on this thread.
thread_local int probes = 0;
}  // namespace

SchemaProbe::SchemaProbe() {
    // A count rather than a flag, so nested probes stay active until the last one is gone. It
    // belongs to the thread: a probe must end on the thread that made it, and other threads do not
    // see it.
    ++probes;
}
SchemaProbe::~SchemaProbe() {
    --probes;
}
bool SchemaProbe::active() {
    return probes > 0;
}

}  // namespace tw

namespace tw::restore_schema {
namespace {

// SQLite's own tables.
const std::set<std::string> SQLITE_TABLES = {"sqlite_sequence", "sqlite_stat1", "sqlite_stat2",
                                             "sqlite_stat3", "sqlite_stat4"};
// Made on first use by the network layer, which the store cannot build here.
const std::set<std::string> TABLES_BY_NAME = {"auto_notify_sent"};
// Each method's price column is "price_" + its name.
constexpr std::string_view SERVICES_PRICE_PREFIX = "price_";

// SQLite ignores ASCII case in names, so "Orders" and "orders" must give the same key. The cast
// keeps negative char values away from tolower, where they are undefined.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Index {
    std::string table;
    bool unique = false;
    bool partial = false;
    std::vector<std::string> keys;  // lower-case column names; "" for an expression
};

// Table keys are lower-case in each map, so a key from one model can be looked up in the other.
// Names meant for messages keep their spelling.
struct Model {
    std::map<std::string, std::string> tables;  // lower name -> name as written
    std::map<std::string, std::set<std::string>> columns;
    std::map<std::string, std::vector<std::string>> hidden;  // generated columns
    std::set<std::string> virtual_tables;
    std::map<std::string, Index> indexes;  // made by CREATE INDEX, by lower name
    std::vector<std::string> views;
};

using TextRows = std::vector<std::vector<std::string>>;

// Returns each value as text, with NULL as an empty string, so callers compare flags with "0" and
// "1". The text is copied at once because SQLite's pointer does not outlive the next step.
TextRows query(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    TextRows out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            row.emplace_back(p ? p : "");
        }
        out.push_back(std::move(row));
    }
    // The message is copied before the statement is finalized, as later calls on the connection
    // may replace it.
    const std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (!err.empty()) throw std::runtime_error(err);
    return out;
}

Model read_model(const fs::path& file) {
    SqliteCloser c;
    // Read and write: a file in WAL mode opens without its journal files then.
    // Both files are the restore's own copies in its work folder.
    if (sqlite3_open_v2(file.c_str(), &c.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        throw std::runtime_error(c.db ? sqlite3_errmsg(c.db) : "cannot open");
    // Set before the file's schema is used: SQLite then refuses to run functions and virtual
    // tables not marked harmless on behalf of views, index expressions or generated columns in the
    // file.
    query(c.db, "PRAGMA trusted_schema=OFF");
    Model m;
    for (const auto& r : query(c.db, "SELECT type, name, IFNULL(sql, '') FROM sqlite_master")) {
        const std::string& type = r[0];
        const std::string& name = r[1];
        if (type == "table") {
            m.tables[lower(name)] = name;
            // "create virtual table" is exactly 20 characters, so the start of the statement is
            // enough, in whatever case it was written.
            if (lower(r[2].substr(0, 20)).rfind("create virtual table", 0) == 0)
                m.virtual_tables.insert(lower(name));
        } else if (type == "view") {
            m.views.push_back(name);
        }
    }
    for (const auto& [key, name] : m.tables) {
        // The name alone is enough for unknown_objects to refuse a virtual table, so its columns
        // are not asked for.
        if (m.virtual_tables.count(key)) continue;
        // name, hidden (0 plain, 1 of a virtual table, 2 and 3 generated)
        for (const auto& r :
             query(c.db, "SELECT name, hidden FROM pragma_table_xinfo(" + quote_ident(name) + ")")) {
            // Hidden columns keep their spelling because they are only shown in a refusal; plain
            // ones are lowered for comparison.
            if (r[1] != "0")
                m.hidden[key].push_back(r[0]);
            else
                m.columns[key].insert(lower(r[0]));
        }
        // Indexes of CREATE INDEX; those of UNIQUE and PRIMARY KEY come with the table.
        for (const auto& r : query(c.db, "SELECT name, \"unique\", partial FROM pragma_index_list(" +
                                             quote_ident(name) + ") WHERE origin = 'c'")) {
            Index idx{key, r[1] == "1", r[2] == "1", {}};
            // The filter key = 1 leaves out the rowid or key columns SQLite appends to an index.
            // Order is part of an index's meaning: one on (b, a) gives {"b", "a"} and does not
            // equal one on (a, b).
            for (const auto& k : query(c.db, "SELECT cid, IFNULL(name, '') FROM pragma_index_xinfo(" +
                                                 quote_ident(r[0]) + ") WHERE key = 1 ORDER BY seqno"))
                idx.keys.push_back(k[0] == "-2" ? std::string() : lower(k[1]));
            m.indexes[lower(r[0])] = std::move(idx);
        }
    }
    return m;
}

// This program's schema, with the tables other parts make on first use.
Model reference_model(const fs::path& scratch) {
    const fs::path file = scratch / "schema_reference.db";
    {
        // Declared before `ref`, so it is destroyed after it: SchemaProbe::active() holds on this
        // thread for the manager's whole life. The block ends before read_model opens the same
        // file.
        const SchemaProbe probe;
        DatabaseManager ref(file, false);
        if (!backoffice::init_tables(ref).ok) throw std::runtime_error("無法建立對照用的資料表");
        if (!recurring::ensure_recurring_table(ref)) throw std::runtime_error("無法建立對照用的資料表");
        photos::ensure_photo_share_table(ref);
        portal_neworder::ensure_submit_table(ref);
    }
    Model m = read_model(file);
    std::error_code ec;
    // The empty suffix is the database itself, the others the side files SQLite may leave beside
    // it. The model holds copies, so nothing needs the file any more, and a failed removal is
    // ignored.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(fs::path(file.string() + suffix), ec);
    return m;
}

// A name from the file as it may appear in a message.
std::string shown(const std::string& name) {
    std::string out;
    for (char c : name) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    if (!text::utf8_valid(out)) return "(名稱無法辨識)";
    return text::utf8_prefix(out, 60);
}

// `what` is the kind of object followed by its name, already passed through shown().
std::string refusal(const std::string& what) {
    return "備份的資料庫含有本系統沒有的" + what + ",為了安全不還原";
}

}  // namespace

std::optional<std::string> unknown_objects(const fs::path& candidate, const fs::path& scratch) {
    // Read first, so an unreadable candidate throws before the reference is built.
    const Model cand = read_model(candidate);
    const Model ref = reference_model(scratch);
    for (const auto& [key, name] : cand.tables) {
        // SQLite reserves this prefix for itself. The five listed names pass without a look at
        // their columns; another name with the prefix is refused.
        if (key.rfind("sqlite_", 0) == 0) {
            if (SQLITE_TABLES.count(key)) continue;
            return refusal("資料表「" + shown(name) + "」");
        }
        // This and the test for generated columns do not consult the reference, and they come
        // before the exception by name, so they hold for auto_notify_sent too.
        if (cand.virtual_tables.count(key)) return refusal("資料表「" + shown(name) + "」");
        if (auto h = cand.hidden.find(key); h != cand.hidden.end() && !h->second.empty())
            return refusal("欄位「" + shown(name) + "." + shown(h->second.front()) + "」");
        // Accepted by name alone: its plain columns are not compared.
        if (TABLES_BY_NAME.count(key)) continue;
        const auto ref_cols = ref.columns.find(key);
        // Also guards the lookups below, which use ref_cols without testing it again.
        if (!ref.tables.count(key) || ref_cols == ref.columns.end())
            return refusal("資料表「" + shown(name) + "」");
        if (auto cols = cand.columns.find(key); cols != cand.columns.end()) {
            for (const auto& col : cols->second) {
                if (ref_cols->second.count(col)) continue;
                // The price columns depend on the methods a shop has, so the reference cannot list
                // them. A services column "price_x" passes here; the same column in another table
                // must be in the reference.
                if (key == "services" && col.rfind(SERVICES_PRICE_PREFIX, 0) == 0) continue;
                return refusal("欄位「" + shown(name) + "." + shown(col) + "」");
            }
        }
    }
    for (const auto& [key, idx] : cand.indexes) {
        const auto it = ref.indexes.find(key);
        // The name alone is not enough: an index with a known name but another table, uniqueness,
        // partial flag or key order is refused.
        const bool same = it != ref.indexes.end() && it->second.table == idx.table &&
                          it->second.unique == idx.unique && it->second.partial == idx.partial &&
                          it->second.keys == idx.keys;
        if (!same) return refusal("索引「" + shown(key) + "」");
    }
    // The reference is not asked here; a single view is enough to refuse.
    if (!cand.views.empty()) return refusal("檢視表「" + shown(cand.views.front()) + "」");
    return std::nullopt;
}

}  // namespace tw::restore_schema
