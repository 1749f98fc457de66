// The supplier directory: paging, pinning, search and the item list.
#include <gtest/gtest.h>

#include "store/backoffice.h"
#include "store/clock.h"
#include "store/suppliers.h"
#include "store_fixture.h"

namespace tw::test {
namespace {

// Checks the supplier directory from listing to deletion, with rows either planted by add or
// written through save_supplier. A supplier's items live in one text column, as a JSON array or as
// older plain text with one item per line, and search, the editor and the export all have to cope
// with both. The pin helper drives the clock as well as the flag, since pinned suppliers are
// ordered by the time they were pinned.
class SuppliersTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(backoffice::init_tables(*db).ok);
    }
    int64_t add(const std::string& name, const std::string& phone = "", const std::string& desc = "[]") {
        exec("INSERT INTO suppliers (name, phone, items_desc) VALUES (?, ?, ?)", {name, phone, desc});
        return scalar("SELECT MAX(id) FROM suppliers");
    }
    // The default limit of -1 returns all matches.
    std::vector<std::string> names(const std::string& q = "", int limit = -1, int offset = 0) {
        std::vector<std::string> out;
        for (const auto& s : suppliers::list(*db, q, limit, offset)) out.push_back(s.name);
        return out;
    }
    void pin(int64_t id) {
        // toggle_pin takes the flag as the caller last saw it, so the current one is read first.
        const auto flag = scalar("SELECT is_pinned FROM suppliers WHERE id = ?", {id});
        ASSERT_TRUE(suppliers::toggle_pin(*db, id, flag).ok);
        // Without this step two pins could carry the same time and their order would not be
        // settled.
        Clock::advance(std::chrono::seconds(1));
    }
};

TEST_F(SuppliersTest, PagesAndPinning) {
    std::vector<int64_t> ids;
    for (int i = 1; i <= 12; ++i) ids.push_back(add("S" + std::to_string(i)));
    EXPECT_EQ(suppliers::count(*db, ""), 12);
    EXPECT_EQ(names("", 10, 0).front(), "S12");  // newest first
    EXPECT_EQ(names("", 10, 10), (std::vector<std::string>{"S2", "S1"}));

    pin(ids[0]);  // S1, on page 2, comes to the top
    EXPECT_EQ(names("", 10, 0).front(), "S1");
    pin(ids[1]);
    EXPECT_EQ(names("", 2, 0), (std::vector<std::string>{"S1", "S2"}));
    pin(ids[0]);  // unpinned
    pin(ids[0]);  // and pinned again: after S2
    // Pinning again gives S1 a new time, so it now follows S2; the unpinned rows come after both,
    // newest first.
    EXPECT_EQ(names("", 3, 0), (std::vector<std::string>{"S2", "S1", "S12"}));
    pin(ids[1]);
    // as_text() gives an empty string for NULL too, so this accepts either way of clearing the
    // time.
    EXPECT_EQ(db->fetch_or_empty("SELECT pinned_at FROM suppliers WHERE id = ?", {ids[1]})[0][0].as_text(),
              "");
}

TEST_F(SuppliersTest, SearchMatchesNamePhoneAndItems) {
    add("大同洗劑行", "02-2345-6789", R"([{"name": "洗劑一桶", "price": "350"}])");
    add("包材王", "0912-000-111", R"([{"name": "強效洗劑", "price": ""}])");
    add("衣架行", "04-1111", "[]");
    add("老廠商", "", "衣架\n洗劑");
    // The search runs over the stored item text itself, so the JSON key "name" is a hit in both
    // arrays with items, but not in "[]" or in plain text. Letter case is ignored, and results
    // come newest first.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"洗劑", {"老廠商", "包材王", "大同洗劑行"}},
        {"2345", {"大同洗劑行"}},
        {"name", {"包材王", "大同洗劑行"}},  // in every stored array with items
        {"NAME", {"包材王", "大同洗劑行"}},
        {"%", {"老廠商", "衣架行", "包材王", "大同洗劑行"}},  // typed wildcards stay wildcards
        {"無此", {}},
    };
    for (const auto& [q, want] : cases) {
        EXPECT_EQ(names(q), want) << q;
        // The count must follow the same filter as the list, or the pages would not add up.
        EXPECT_EQ(suppliers::count(*db, q), static_cast<int64_t>(want.size())) << q;
    }
}

TEST_F(SuppliersTest, ItemListsReadWriteAndExport) {
    using suppliers::Item;
    const std::vector<Item> items{{"洗劑一桶", "350"}, {"引號\"與\\", "350/桶"}};
    const std::string stored = suppliers::items_json(items);
    EXPECT_EQ(stored, R"([{"name": "洗劑一桶", "price": "350"}, {"name": "引號\"與\\", "price": "350/桶"}])");
    EXPECT_EQ(suppliers::items_json({}), "[]");
    const auto back = suppliers::read_items(stored);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].name, "引號\"與\\");
    EXPECT_EQ(back[1].price, "350/桶");

    // Rules: stray entries skipped, missing members empty, older text by line,
    // other JSON nothing.
    const auto mixed = suppliers::read_items(R"([{"name": "A"}, 3, {"price": 5}])");
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].price, "");
    // A numeric price is read as text, and an entry without a name is still kept.
    EXPECT_EQ(mixed[1].price, "5");
    const auto old = suppliers::read_items(" 衣架 \n\n洗劑\n標籤 ");
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[0].name, "衣架");
    // A lone object is valid JSON but no array, so it isn't taken for an old plain-text line.
    EXPECT_TRUE(suppliers::read_items(R"({"name": "x"})").empty());
    EXPECT_TRUE(suppliers::read_items("").empty());

    EXPECT_EQ(suppliers::export_items_text(stored), "• 洗劑一桶 ($350)\n• 引號\"與\\ ($350/桶)");
    EXPECT_EQ(suppliers::export_items_text(R"([{"name": "A", "price": ""}])"), "• A");
    // Plain text is exported unchanged, without bullets.
    EXPECT_EQ(suppliers::export_items_text("衣架\n洗劑"), "衣架\n洗劑");

    // The length is counted in characters, not bytes: 15 fit whole, while 20 are cut to the first
    // 14 plus two dots.
    EXPECT_EQ(suppliers::card_item_name("一二三四五六七八九十一二三四五六七八九十"),
              "一二三四五六七八九十一二三四..");
    EXPECT_EQ(suppliers::card_item_name("一二三四五六七八九十一二三四五"), "一二三四五六七八九十一二三四五");
}

TEST_F(SuppliersTest, EditorOpensFifteenRowsAndKeepsTheRest) {
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += "品項" + std::to_string(i) + "\n";
    // The editor shows 15 rows; items 16 to 20 are handed back in `kept` for the caller to carry
    // along.
    auto e = suppliers::editor_items(twenty);
    EXPECT_EQ(e.rows.size(), 15u);
    EXPECT_EQ(e.kept.size(), 5u);

    std::vector<suppliers::Item> json_items;
    for (int i = 1; i <= 17; ++i) json_items.push_back({"J" + std::to_string(i), ""});
    e = suppliers::editor_items(suppliers::items_json(json_items));
    EXPECT_EQ(e.rows.size(), 15u);
    ASSERT_EQ(e.kept.size(), 2u);
    EXPECT_EQ(e.kept[1].name, "J17");

    // A save of edited rows plus the kept ones keeps all 20, as JSON.
    const int64_t id = add("老廠商", "", twenty);
    e = suppliers::editor_items(twenty);
    e.rows[0] = {"  改名 ", " 99 "};
    // A row with a blank name is dropped on saving even though it has a price, which is why 19 of
    // the 20 items come back.
    e.rows[1] = {"  ", "無名的價格"};
    suppliers::Input in{" 老廠商 ", "", "", "", "", "", e.rows};
    // The kept items go after the edited rows, so 品項20 stays last. The save writes the list it is
    // given, so the items beyond the editor's rows must be added here.
    in.items.insert(in.items.end(), e.kept.begin(), e.kept.end());
    const Outcome r = suppliers::save_supplier(*db, id, in);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.message, "廠商資料已更新");
    const auto saved = suppliers::read_items(suppliers::list(*db, "")[0].items_desc);
    ASSERT_EQ(saved.size(), 19u);
    EXPECT_EQ(saved[0].name, "改名");
    EXPECT_EQ(saved[0].price, "99");
    EXPECT_EQ(saved.back().name, "品項20");
}

TEST_F(SuppliersTest, SaveAndDeleteReportRefusals) {
    EXPECT_EQ(suppliers::save_supplier(*db, std::nullopt, {"  ", "", "", "", "", "", {}}).message,
              "請輸入廠商名稱");
    suppliers::Input in{"甲", " 02 ", "line", "a@b", "台北", "備註", {}};
    ASSERT_TRUE(suppliers::save_supplier(*db, std::nullopt, in).ok);
    const auto s = suppliers::list(*db, "")[0];
    // An empty item list is stored as "[]", not as empty text.
    EXPECT_EQ(s.items_desc, "[]");
    EXPECT_EQ(s.phone, "02");

    // In maintenance all three writes must be refused with the same message. The count and the pin
    // flag read after leaving it show that none of them took effect.
    db->enter_maintenance("系統更新中");
    EXPECT_EQ(suppliers::save_supplier(*db, std::nullopt, in).message, backoffice::WRITE_REFUSED);
    EXPECT_EQ(suppliers::toggle_pin(*db, s.id, 0).message, backoffice::WRITE_REFUSED);
    EXPECT_EQ(suppliers::delete_supplier(*db, s.id).message, backoffice::WRITE_REFUSED);
    db->leave_maintenance();
    EXPECT_EQ(suppliers::count(*db, ""), 1);
    EXPECT_EQ(scalar("SELECT is_pinned FROM suppliers"), 0);
    EXPECT_TRUE(suppliers::delete_supplier(*db, s.id).ok);
    EXPECT_EQ(suppliers::count(*db, ""), 0);
}

}  // namespace
}  // namespace tw::test
