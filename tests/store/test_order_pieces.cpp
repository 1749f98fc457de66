// Pieces of an order at the counter: grouping, the stored-line mapping, bag
// wash and the photos bound to pieces.
#include <gtest/gtest.h>

#include <fstream>

#include "store/order_pieces.h"
#include "store/photos.h"
#include "store_fixture.h"

namespace tw {
namespace {

// Every call draws a new piece id, so two pieces made with equal arguments are alike but still
// distinct garments. Price and subtotal are set together, as for a piece of quantity one.
OrderPiece piece(const std::string& item, const std::string& method, int64_t price = 100,
                 const std::string& tag = "NONE") {
    OrderPiece p;
    p.item = item;
    p.method = method;
    p.price = p.subtotal = price;
    p.tag = tag;
    p.piece_uid = new_piece_uid();
    return p;
}

TEST(OrderPieces, PieceIdsAreTenLowerCaseHexDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto id = new_piece_uid();
        EXPECT_TRUE(is_piece_uid(id)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 50u);
    EXPECT_FALSE(is_piece_uid("ABCDEF0123"));
    // Photos may be bound either to a piece id or to a piece's display text, so the display text
    // must not pass as an id.
    EXPECT_FALSE(is_piece_uid("襯衫 (水洗)"));
}

TEST(OrderPieces, DisplayText) {
    struct Case {
        const char *c1, *c2, *want;
    } cases[] = {
        {"白色", "深藍", "襯衫 (水洗) - 白色拼深藍"},
        {"NONE", "", "襯衫 (水洗)"},
        {" 白色 ", "None", "襯衫 (水洗) - 白色"},
        {"", "深藍", "襯衫 (水洗) - 深藍"},
        {"NONE", "NONE", "襯衫 (水洗)"},
    };
    // Blank text and NONE in any letter case mean no colour, and names are trimmed. A second
    // colour without a first is shown alone, without the joining 拼.
    for (const auto& c : cases) EXPECT_EQ(format_item_display("襯衫", "水洗", c.c1, c.c2), c.want) << c.c1;
    EXPECT_EQ(format_color_str("白色,深藍"), "白色拼深藍");
    EXPECT_EQ(format_color_str("NONE"), "");
}

TEST(OrderPieces, OnlyConsecutiveLikePiecesGroupAndTheBagLineStandsAlone) {
    std::vector<OrderPiece> v = {piece("A", "水洗", 100, "白色"), piece("A", "水洗", 120, "黑色"),
                                 piece("B", "水洗"), piece("A", "水洗"), piece("A", "乾洗")};
    // Pieces 0 and 1 form one group, B ends it, and piece 3 opens a second A 水洗 group. The last
    // part of the group id counts earlier groups of the same item and method, hence 1 for that one
    // and 0 for A 乾洗.
    auto g = group_items(v);
    ASSERT_EQ(g.size(), 4u);
    EXPECT_EQ(g[0].indices, (std::vector<size_t>{0, 1}));  // colour and price do not split
    EXPECT_EQ(g[0].gid(), (GroupId{"A", "水洗", 0}));
    EXPECT_EQ(g[2].gid(), (GroupId{"A", "水洗", 1}));
    EXPECT_EQ(g[3].gid(), (GroupId{"A", "乾洗", 0}));

    OrderPieces bag;
    bag.items = {piece("A", "水洗"), piece("A", "水洗")};
    bag.activate_bag_mode("大袋", 399);
    // The bag line sits at index 0, so the two garments moved to 1 and 2. The added piece lands at
    // 3 and joins their group, since nothing different stands between them.
    bag.add_service_item("A", "水洗", 50, "無");
    auto bg = group_items(bag.items);
    ASSERT_EQ(bg.size(), 2u);
    EXPECT_EQ(bg[0].indices, (std::vector<size_t>{0}));
    EXPECT_EQ(bg[1].indices, (std::vector<size_t>{1, 2, 3}));
}

TEST(OrderPieces, StoredLinesBecomePieces) {
    StoredLine three{7, "襯衫", "水洗", "", "條紋", Value("150"), 3, "深藍", "領口黃", ""};
    // A line of quantity 3 becomes three pieces of quantity 1, each at the unit price. Only the
    // first keeps the line's id, so that no two pieces claim the same stored row.
    auto ps = pieces_from_line(three);
    ASSERT_EQ(ps.size(), 3u);
    EXPECT_EQ(ps[0].item_id, 7);
    EXPECT_FALSE(ps[1].item_id);
    std::set<std::string> ids;
    for (const auto& p : ps) {
        EXPECT_EQ(p.price, 150);
        EXPECT_EQ(p.subtotal, 150);
        EXPECT_EQ(p.qty, 1);
        // The missing first colour is held by NONE, so that 深藍 stays in second place and
        // line_colors can put it back into the right column.
        EXPECT_EQ(p.tag, "NONE,深藍");
        EXPECT_EQ(p.summary, "領口黃");
        EXPECT_TRUE(is_piece_uid(p.piece_uid));
        ids.insert(p.piece_uid);
    }
    EXPECT_EQ(ids.size(), 3u);

    StoredLine one{8, "褲子", "乾洗", "黑色", "無", Value(int64_t{90}), 1, "", "", "0a1b2c3d4e"};
    EXPECT_EQ(pieces_from_line(one).at(0).piece_uid, "0a1b2c3d4e");
    StoredLine two_with_id = one;
    two_with_id.qty = 2;  // one id cannot name two garments
    for (const auto& p : pieces_from_line(two_with_id)) EXPECT_NE(p.piece_uid, "0a1b2c3d4e");
    // A quantity of 0 still yields one piece, so a stored line never vanishes when the order is
    // opened.
    StoredLine zero = one;
    zero.qty = 0;
    EXPECT_EQ(pieces_from_line(zero).size(), 1u);

    // And back to the line's colour columns.
    EXPECT_EQ(line_colors(ps[0]), (std::pair<std::string, std::string>{"", "深藍"}));
    EXPECT_EQ(line_colors(piece("A", "水洗", 1, "白色,None")),
              (std::pair<std::string, std::string>{"白色", ""}));
}

TEST(OrderPieces, ServicePickerPrices) {
    OrderPieces o;
    // A blank item name adds nothing. The return value is the number of garments now in the order,
    // here 0.
    EXPECT_EQ(o.add_service_item("  ", "水洗", 100, "無"), 0);
    // A negative price is raised to 0 and an empty method becomes 無. The next call shows text
    // prices being rounded to whole amounts, 150.5 to 151, and the item name being trimmed.
    EXPECT_EQ(o.add_service_item("外套", "", Value(int64_t{-50}), "無"), 1);
    EXPECT_EQ(o.add_service_item(" 襯衫 ", "水洗", Value("150.5"), "條紋"), 2);
    EXPECT_EQ(o.items[0].price, 0);
    EXPECT_EQ(o.items[0].method, "無");
    EXPECT_EQ(o.items[1].price, 151);
    EXPECT_EQ(o.items[1].item, "襯衫");
    EXPECT_EQ(o.items[1].pattern, "條紋");
    EXPECT_EQ(o.items[1].tag, "NONE");
}

TEST(OrderPieces, BagWashRules) {
    OrderPieces o;
    o.add_service_item("襯衫", "水洗", 100, "無");
    o.add_service_item("褲子", "水洗", 120, "無");
    // Puts the bag line first with the bag's price and sets the garments already there to 0, so
    // the total is 399 and not 399 + 220.
    o.activate_bag_mode("大袋", 399);
    ASSERT_TRUE(o.bag_mode);
    ASSERT_TRUE(o.items[0].is_bag_master());
    EXPECT_EQ(o.items[0].item, "🛍️ 大袋");
    EXPECT_EQ(o.items[0].method, "袋洗");
    EXPECT_TRUE(o.items[0].piece_uid.empty());
    EXPECT_EQ(o.raw_total(), 399);  // garments at 0
    // The order now has four items, but the bag line is not a garment, so the count returned is 3.
    // The 300 asked for is dropped because the bag price covers the piece.
    EXPECT_EQ(o.add_service_item("外套", "乾洗", 300, "無"), 3);
    EXPECT_EQ(o.items.back().price, 0);
    EXPECT_EQ(o.garment_count(), 3);
    // A group move put the bag line elsewhere: the next add brings it back first.
    std::rotate(o.items.begin(), o.items.begin() + 1, o.items.end());
    o.add_service_item("外套", "乾洗", 300, "無");
    EXPECT_TRUE(o.items[0].is_bag_master());
    // Deleting the master leaves the mode; garments stay at 0.
    o.remove(0);
    EXPECT_FALSE(o.bag_mode);
    EXPECT_EQ(o.raw_total(), 0);
    // The shirt, the trousers and the two coats remain. Their earlier prices are not brought back
    // when the bag line goes.
    EXPECT_EQ(o.garment_count(), 4);
}

TEST(OrderPieces, LikePiecesAndGroupMoves) {
    OrderPieces o;
    o.items = {piece("A", "水洗", 100, "白色"), piece("B", "水洗"), piece("B", "水洗"), piece("C", "水洗")};
    o.items[0].summary = "破洞";
    // The copy goes right behind its model, so both stay in one group. Item and colour are taken
    // over, but the note on the damage, the piece id and the stored line's id belong to the one
    // garment and are not.
    o.add_like(0);
    EXPECT_EQ(o.items[1].item, "A");
    EXPECT_EQ(o.items[1].tag, "白色");
    EXPECT_EQ(o.items[1].summary, "");
    EXPECT_NE(o.items[1].piece_uid, o.items[0].piece_uid);
    EXPECT_FALSE(o.items[1].item_id);
    // Groups now A A | B B | C: move B up, then C up.
    EXPECT_TRUE(o.move_group(2, -1));
    EXPECT_EQ(o.items[0].item + o.items[1].item + o.items[2].item + o.items[3].item + o.items[4].item,
              "BBAAC");
    // The first argument is the index of a piece, not of a group: 4 is C after the first move. C
    // jumps over the whole A group, giving B B C A A.
    EXPECT_TRUE(o.move_group(4, -1));
    EXPECT_EQ(o.items[2].item, "C");
    EXPECT_FALSE(o.move_group(0, -1));  // first group up: nothing
    auto g = group_items(o.items);
    EXPECT_TRUE(o.remove_group_piece(g[0]));
    // The groups are worked out anew before each change, because the indices in an earlier result
    // no longer fit once pieces are removed. Removing the last group takes both A pieces and
    // leaves B and C.
    EXPECT_FALSE(o.remove_group_piece(group_items(o.items)[0]));  // a group of one stays
    o.remove_group(group_items(o.items).back());
    EXPECT_EQ(o.items.size(), 2u);
}

class PiecePhotoTest : public test::StoreTest {
protected:
    // Writes the file as well as its row, because the tests check that both are kept or removed
    // together.
    void add_photo(const std::string& oid, const std::string& key, const std::string& file) {
        auto dir = config::PHOTO_DIR() / oid;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / file) << "jpg";
        ASSERT_TRUE(photos::add_order_photo(*db, oid, key, file));
    }
    std::vector<std::string> keys(const std::string& oid) {
        std::vector<std::string> out;
        for (const auto& r : photos::get_order_photos(*db, oid))
            out.push_back(r.item_name + ":" + r.file_name);
        return out;
    }
};

TEST_F(PiecePhotoTest, UnbindingLeavesThePhotosWithTheOrder) {
    add_photo("202603150001", "0a1b2c3d4e", "a.jpg");
    add_photo("202603150001", "襯衫 (水洗) - 白色", "b.jpg");
    add_photo("202603150001", "ffffffffff", "c.jpg");  // an identical piece's own photo
    // A piece's photos may be stored under its id or its display text, so both keys are released.
    // The rows stay with an empty key, which means the whole order, and the photo under another
    // piece's id keeps its binding.
    ASSERT_TRUE(unbind_piece_photos(*db, "202603150001", "襯衫 (水洗) - 白色", "0a1b2c3d4e"));
    EXPECT_EQ(keys("202603150001"), (std::vector<std::string>{":a.jpg", ":b.jpg", "ffffffffff:c.jpg"}));
    EXPECT_TRUE(std::filesystem::exists(config::PHOTO_DIR() / "202603150001" / "a.jpg"));
    EXPECT_FALSE(unbind_piece_photos(*db, "---", "x", "0a1b2c3d4e"));
}

TEST_F(PiecePhotoTest, DiscardKeepsPhotosOfPiecesThisPageNeverMade) {
    const std::string oid = "202603150002";
    add_photo(oid, "0a1b2c3d4e", "mine.jpg");
    add_photo(oid, "1111111111", "removed_mine.jpg");
    add_photo(oid, "", "whole_order.jpg");
    add_photo(oid, "9999999999", "portal.jpg");
    // The list also names a piece already removed from the page, whose photo must go too. Photos
    // of the whole order are dropped with them, while a piece id missing from the list protects
    // its photo and thereby the folder.
    discard_unsaved_order_photos(*db, oid, {"0a1b2c3d4e", "1111111111"});
    EXPECT_EQ(keys(oid), (std::vector<std::string>{"9999999999:portal.jpg"}));
    const auto dir = config::PHOTO_DIR() / oid;
    EXPECT_TRUE(std::filesystem::exists(dir / "portal.jpg"));
    EXPECT_FALSE(std::filesystem::exists(dir / "mine.jpg"));

    // Once nothing is left, the folder goes too.
    discard_unsaved_order_photos(*db, oid, {"9999999999"});
    EXPECT_TRUE(keys(oid).empty());
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(PiecePhotoTest, DiscardLeavesAStoredOrdersPhotos) {
    const std::string oid = "202603150003";
    // Once the order itself is stored, the discard does nothing, even for a piece id that is on
    // the list.
    add_order(oid, "00001");
    add_photo(oid, "0a1b2c3d4e", "kept.jpg");
    discard_unsaved_order_photos(*db, oid, {"0a1b2c3d4e"});
    EXPECT_EQ(keys(oid).size(), 1u);
    discard_unsaved_order_photos(*db, "../etc", {});  // not an issued number: nothing
}

}  // namespace
}  // namespace tw
