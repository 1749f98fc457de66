// Statements the store keeps prepared must always run against the file and
// schema of the moment: after a schema change, a failed run, a restore.
#include <gtest/gtest.h>

#include "store_fixture.h"

namespace tw::test {
namespace {

class StatementCacheTest : public StoreTest {
protected:
    std::vector<std::string> texts(const std::string& sql) {
        std::vector<std::string> out;
        for (const auto& r : db->fetch_or_empty(sql)) {
            std::string line;
            for (const auto& v : r) line += (line.empty() ? "" : "|") + v.as_text();
            out.push_back(line);
        }
        return out;
    }
};

TEST_F(StatementCacheTest, SchemaChangesReachTextsAlreadyRun) {
    exec("CREATE TABLE t (a TEXT)");
    const std::string select = "SELECT * FROM t ORDER BY 1";
    const std::string insert = "INSERT INTO t (a) VALUES (?)";
    exec(insert, {"x"});
    EXPECT_EQ(texts(select), std::vector<std::string>{"x"});

    exec("ALTER TABLE t ADD COLUMN b INTEGER DEFAULT 7");
    EXPECT_EQ(texts(select), std::vector<std::string>{"x|7"});

    // A trigger made after the insert was first run fires on its next run.
    exec("CREATE TABLE seen (a TEXT)");
    exec("CREATE TRIGGER t_seen AFTER INSERT ON t BEGIN INSERT INTO seen VALUES (NEW.a); END");
    exec(insert, {"y"});
    EXPECT_EQ(texts("SELECT a FROM seen"), std::vector<std::string>{"y"});

    // The table made anew under the same name, with another shape.
    exec("DROP TABLE t");
    exec("CREATE TABLE t (c INTEGER, d TEXT, e TEXT)");
    exec("INSERT INTO t VALUES (1, 'p', 'q')");
    EXPECT_EQ(texts(select), std::vector<std::string>{"1|p|q"});
}

TEST_F(StatementCacheTest, FailedRunLeavesNothingBehind) {
    exec("CREATE TABLE u (k TEXT PRIMARY KEY)");
    const std::string insert = "INSERT INTO u (k) VALUES (?)";
    exec(insert, {"a"});
    // The same text fails on a duplicate, then runs again with other values.
    EXPECT_FALSE(db->execute_transaction({{insert, {"b"}, ""}, {insert, {"a"}, ""}}).ok);
    EXPECT_EQ(texts("SELECT k FROM u ORDER BY k"), std::vector<std::string>{"a"});
    EXPECT_TRUE(db->execute_transaction({{insert, {"c"}, ""}}).ok);
    EXPECT_EQ(texts("SELECT k FROM u ORDER BY k"), (std::vector<std::string>{"a", "c"}));
    // A wrong count of values is refused every time, never bound half-way.
    EXPECT_FALSE(db->execute_sql(insert, {}));
    EXPECT_FALSE(db->execute_sql(insert, {"d", "e"}));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM u"), 2);
}

TEST_F(StatementCacheTest, ManyDistinctTextsKeepAnsweringRightly) {
    // More texts than are kept prepared: the early ones are prepared again.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(scalar("SELECT " + std::to_string(i) + " + ?", {round}), i + round);
}

TEST_F(StatementCacheTest, RestoreSwapsTheFileUnderTextsAlreadyRun) {
    add_cust("C1", "王小明");
    const std::string names = "SELECT name FROM customers ORDER BY id";
    const std::string by_id = "SELECT name FROM customers WHERE id = ?";
    EXPECT_EQ(texts(names), std::vector<std::string>{"王小明"});
    EXPECT_EQ(db->fetch_or_empty(by_id, {"C1"}).size(), 1u);
    auto res = db->perform_local_backup("手動");
    ASSERT_TRUE(res.ok) << res.error;

    add_cust("C2", "李大華");
    exec("UPDATE customers SET name = '改過' WHERE id = 'C1'");
    EXPECT_EQ(texts(names), (std::vector<std::string>{"改過", "李大華"}));

    auto [ok, msg] = db->restore_from_file(res.path);
    ASSERT_TRUE(ok) << msg;
    EXPECT_EQ(texts(names), std::vector<std::string>{"王小明"});
    EXPECT_TRUE(db->fetch_or_empty(by_id, {"C2"}).empty());
    // Writes go to the restored file and stay there after the store reopens it.
    add_cust("C3", "新客");
    db = std::make_unique<DatabaseManager>(config::DB_FILE(), false);
    EXPECT_EQ(texts(names), (std::vector<std::string>{"王小明", "新客"}));
}

TEST_F(StatementCacheTest, RowsReadInPlaceMatchTheCopiedRows) {
    exec("CREATE TABLE v (a TEXT, b INTEGER, c TEXT)");
    exec("INSERT INTO v VALUES ('x', 1, NULL), ('王', 2, '')");
    const std::string select = "SELECT a, b, c FROM v ORDER BY b";
    auto read = [&] {
        std::vector<std::string> out;
        EXPECT_TRUE(db->for_each_row(select, {}, [&](const RowCursor& r) {
            out.push_back(std::string(r.text(0)) + "|" + r.value(1).as_text() + "|" +
                          (r.is_null(2) ? "null" : "''"));
        }));
        return out;
    };
    const std::vector<std::string> want{"x|1|null", "王|2|''"};
    EXPECT_EQ(read(), want);
    // Nested inside itself: the inner run has its own statement.
    std::vector<std::string> inner;
    EXPECT_TRUE(db->for_each_row(select, {}, [&](const RowCursor&) { inner = read(); }));
    EXPECT_EQ(inner, want);
    // The copied read of the same text still answers after both.
    EXPECT_EQ(texts(select), (std::vector<std::string>{"x|1|", "王|2|"}));

    // Refused: a broken text, two statements, a wrong count of values.
    std::string error;
    EXPECT_FALSE(db->for_each_row(
        "SELECT nope FROM v", {}, [](const RowCursor&) {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(db->for_each_row("SELECT 1; SELECT 2", {}, [](const RowCursor&) {}));
    EXPECT_FALSE(db->for_each_row("SELECT a FROM v WHERE b = ?", {}, [](const RowCursor&) {}));
    EXPECT_EQ(read(), want);
}

TEST_F(StatementCacheTest, ReadersInPlaceAnswerAsTheCopiedValues) {
    // Every storage class, and text that is or begins with a number.
    const std::string select =
        "SELECT NULL, 42, -7, 2.5, 3.0, 1e20, '12abc', 'x', '', ' 8', '王', x'3132', CAST('9' AS BLOB)";
    const Rows copied = db->fetch_or_empty(select);
    ASSERT_EQ(copied.size(), 1u);
    int rows = 0;
    EXPECT_TRUE(db->for_each_row(select, {}, [&](const RowCursor& r) {
        ++rows;
        for (int c = 0; c < static_cast<int>(copied[0].size()); ++c) {
            const Value& v = copied[0][static_cast<size_t>(c)];
            EXPECT_EQ(r.as_text(c), v.as_text()) << "column " << c;
            EXPECT_EQ(r.as_int(c), v.as_int()) << "column " << c;
            EXPECT_EQ(r.as_int(c, -1), v.as_int(-1)) << "column " << c;
        }
    }));
    EXPECT_EQ(rows, 1);
}

TEST_F(StatementCacheTest, TableLookUpFollowsTheSchema) {
    EXPECT_EQ(db->has_table("w"), std::optional<bool>(false));
    exec("CREATE TABLE w (a TEXT)");
    EXPECT_EQ(db->has_table("w"), std::optional<bool>(true));
    exec("CREATE VIEW wv AS SELECT a FROM w");
    EXPECT_EQ(db->has_table("wv"), std::optional<bool>(false));
    exec("DROP TABLE w");
    EXPECT_EQ(db->has_table("w"), std::optional<bool>(false));
}

}  // namespace
}  // namespace tw::test
