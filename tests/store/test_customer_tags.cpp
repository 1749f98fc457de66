// Customer tags: the name rules, the clean-up after deleting a library tag,
// and the batch put and take written from the stored text.
#include <algorithm>

#include "store/catalogue.h"
#include "store/customer_tags.h"
#include "store_fixture.h"

using namespace tw;
namespace ct = tw::customer_tags;

namespace {

class CustomerTagsTest : public test::StoreTest {
protected:
    // This hides the add_cust of StoreTest, whose second argument is the name; here it is the
    // stored comma-separated tag text. Both dates lie in 2020, so a write that stamps updated_at
    // shows.
    void add_cust(const std::string& id, const std::string& tags) {
        exec(
            "INSERT INTO customers (id, name, phone, tags, updated_at, created_at) VALUES (?, ?, '', ?, "
            "'2020-01-01 00:00', '2020-01-01')",
            {id, "客" + id, tags});
    }
    std::string tags_of(const std::string& id) {
        return db->fetch_or_empty("SELECT tags FROM customers WHERE id = ?", {id})[0][0].as_text();
    }
    std::string updated_of(const std::string& id) {
        return db->fetch_or_empty("SELECT updated_at FROM customers WHERE id = ?", {id})[0][0].as_text();
    }
};

TEST_F(CustomerTagsTest, NamesAreCountedInCharactersAndCommasAreRefusedFirst) {
    struct Case {
        const char* name;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"一二三四五六七八九十", nullptr},
        {"一二三四五六七八九十一", "標籤名稱最多 10 字"},
        {"A，B", "標籤名稱不可包含逗號 (儲存格式使用逗號分隔)"},
        {"A,B", "標籤名稱不可包含逗號 (儲存格式使用逗號分隔)"},
        {"一二三四五六七八九十，一", "標籤名稱不可包含逗號 (儲存格式使用逗號分隔)"},
    };
    // Ten Chinese characters take 30 bytes in UTF-8, so the first case passes only if the limit
    // counts characters. The last case has twelve characters and a full-width comma and breaks
    // both rules; its message pins which check comes first.
    for (const auto& c : cases) {
        const Outcome done = ct::define_global_tag(*db, c.name);
        EXPECT_EQ(done.ok, c.refusal == nullptr) << c.name;
        if (c.refusal) {
            EXPECT_EQ(done.message, c.refusal) << c.name;
        }
    }
    EXPECT_TRUE(ct::define_global_tag(*db, " 月結 "));
    const Outcome again = ct::define_global_tag(*db, "月結");
    EXPECT_TRUE(again);
    // Adding a name already in the library still succeeds. The count of 1 below shows that the
    // trimmed name and this one share a single entry.
    EXPECT_EQ(again.message, "已新增至全域庫");
    const auto library = catalogue::get_global_tags(*db);
    EXPECT_EQ(std::count(library.begin(), library.end(), "月結"), 1);
    EXPECT_EQ(std::count(library.begin(), library.end(), "一二三四五六七八九十"), 1);
    EXPECT_EQ(std::count(library.begin(), library.end(), "A，B"), 0);
}

TEST_F(CustomerTagsTest, DeletingATagCleansOnlyWholeTagsAndKeepsUpdatedAt) {
    add_cust("1", "VIP,常客");
    add_cust("2", "VIP2");
    add_cust("3", "超VIP");
    // Only customer 1 holds VIP as a whole tag. A plain text replace would also damage VIP2 and
    // 超VIP. The value 1 is the number of customers changed.
    const auto done = ct::delete_global_tag(*db, "VIP");
    ASSERT_TRUE(done);
    EXPECT_EQ(done.value, 1);
    EXPECT_EQ(tags_of("1"), "常客");
    EXPECT_EQ(tags_of("2"), "VIP2");
    EXPECT_EQ(tags_of("3"), "超VIP");
    EXPECT_EQ(updated_of("1"), "2020-01-01 00:00");
    const auto library = catalogue::get_global_tags(*db);
    EXPECT_EQ(std::find(library.begin(), library.end(), "VIP"), library.end());
}

TEST_F(CustomerTagsTest, BatchWritesOnlyCustomersWhoseTagsChange) {
    Clock::set_fixed(local_time_point(2026, 3, 10, 14, 5));
    add_cust("1", "常客");
    add_cust("2", "VIP");
    add_cust("3", "");
    // Customer 1 gets the tag appended, customer 2 has it already and keeps the old updated_at,
    // and customer 3 goes from empty to VIP without a leading comma: 2 changed out of 3.
    const auto put = ct::change_tag(*db, {"1", "2", "3"}, "VIP", ct::Change::put);
    ASSERT_TRUE(put);
    EXPECT_EQ(put.value, 2);
    EXPECT_EQ(tags_of("1"), "常客,VIP");
    EXPECT_EQ(tags_of("3"), "VIP");
    EXPECT_EQ(updated_of("1"), "2026-03-10 14:05");
    EXPECT_EQ(updated_of("2"), "2020-01-01 00:00");

    const auto none = ct::change_tag(*db, {"1", "2", "3"}, "月結", ct::Change::take);
    ASSERT_TRUE(none);
    // Taking a tag that nobody holds is a success with 0 changes, not a refusal.
    EXPECT_EQ(none.value, 0);

    // Taken from the stored text: a tag added meanwhile stays.
    exec("UPDATE customers SET tags = '常客,VIP,新' WHERE id = '1'");
    EXPECT_EQ(ct::change_tag(*db, {"1"}, "VIP", ct::Change::take).value, 1);
    EXPECT_EQ(tags_of("1"), "常客,新");
    Clock::use_real();
}

}  // namespace
