#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>

#include "line_fixture.h"
#include "net/auto_notify.h"
#include "net/order_detail.h"
#include "net/relay_client.h"
#include "store/config.h"
#include "store/photos.h"
#include "store/settings_file.h"

namespace tw::net {
namespace {

using test::FakeReply;
using J = nlohmann::ordered_json;

// Every "text" value of a Flex tree, in order.
void collect_texts(const J& node, std::vector<std::string>& out) {
    // An object's own text is taken before those of its children. The recursion then reaches that
    // same string as a child, but a bare string is neither object nor array, so it isn't collected
    // twice.
    if (node.is_object()) {
        if (node.contains("text") && node["text"].is_string()) out.push_back(node["text"]);
        for (const auto& [k, v] : node.items()) collect_texts(v, out);
    } else if (node.is_array()) {
        for (const auto& v : node) collect_texts(v, out);
    }
}
std::vector<std::string> texts_of(const J& node) {
    std::vector<std::string> out;
    collect_texts(node, out);
    return out;
}
// Compares whole strings: the expected text must be a node's complete text, not a part of it.
bool has_text(const J& node, const std::string& t) {
    auto all = texts_of(node);
    return std::find(all.begin(), all.end(), t) != all.end();
}

class OrderDetailTest : public test::LineStoreTest {
protected:
    void SetUp() override {
        LineStoreTest::SetUp();
        // A fatal failure here leaves SetUp before the data is added, and gtest then skips the
        // test body.
        ASSERT_TRUE(update_ui_settings([](Json& all) { all["shop_name"] = "潮汐洗衣"; }));
        // Both customers have the same phone but different LINE ids, so the phone alone can't tell
        // whose order it is.
        add_cust("C5", "甲", "0955", 0, "U5");
        add_cust("C6", "乙", "0955", 0, "U6");
        // The total must agree with the two lines below: 2 x 250 + 750 = 1250.
        add_full_order("O6", "C6", "0955", 0, "2026-03-18", 1250);
        add_line("O6", "襯衫", "水洗", "白色", "NONE", 250, "不存在的色", "", 2);
        add_line("O6", "外套", "乾洗", "黑色", "格紋", 750, "紅色");
    }
    // Gives the first message of push i. With too few pushes, at() throws and the test fails
    // instead of reading past the end.
    J pushed_card(size_t i = 0) { return line->pushes().at(i).json()["messages"][0]; }
};

// Asking needs both a blank payment text and the second argument on. Spaces count as blank, and
// the argument's default must be on for the first two lines to hold.
TEST(OrderDetailModes, AskOnlyForUnpaidOrdersWhenPostAsk) {
    EXPECT_EQ(decide_send_mode(""), "ask");
    EXPECT_EQ(decide_send_mode("   "), "ask");
    EXPECT_EQ(decide_send_mode("", false), "auto");
    EXPECT_EQ(decide_send_mode("現金"), "auto");
    EXPECT_EQ(decide_send_mode("現金", false), "auto");
}

TEST_F(OrderDetailTest, CardGoesToTheOrdersOwnCustomerOnce) {
    // The true argument sends although the fixture never enables the feature; with false the same
    // order gives "disabled".
    EXPECT_EQ(send_order_detail(*db, "O6", true), (std::pair<std::string, std::string>{"sent", "ok"}));
    ASSERT_EQ(line->pushes().size(), 1u);
    EXPECT_EQ(line->pushes()[0].json()["to"], "U6");  // never C5, who shares the phone

    const J msg = pushed_card();
    EXPECT_EQ(msg["altText"], "潮汐洗衣 訂單 O6 明細,合計 $1,250");
    const J card = msg["contents"];
    EXPECT_TRUE(has_text(card, "$1,250"));
    EXPECT_TRUE(has_text(card, "合計\u3000共 3 件"));
    EXPECT_TRUE(has_text(card, "襯衫 水洗 x2"));
    EXPECT_TRUE(has_text(card, "外套 乾洗(格紋) x1"));
    EXPECT_TRUE(has_text(card, "預計取件:2026-03-18"));
    // No footer text is set here, so the built-in thanks line is expected.
    EXPECT_TRUE(has_text(card, "感謝您的惠顧,如有問題歡迎與本店聯繫。"));
    // Swatches: only colours of the colour list, at most two.
    const J rows = card["body"]["contents"][3]["contents"];
    // Index 3 of the card's body holds the item rows, so a block added before it shifts this path.
    ASSERT_EQ(rows.size(), 2u);
    // One swatch, the text and the amount: the shirt's second colour isn't in the list and adds no
    // element. The coat has two known colours, so its swatches fill indexes 0 and 1.
    EXPECT_EQ(rows[0]["contents"].size(), 3u);
    EXPECT_EQ(rows[0]["contents"][0]["backgroundColor"], "#FFFFFF");
    EXPECT_EQ(rows[1]["contents"][0]["backgroundColor"], "#212121");
    EXPECT_EQ(rows[1]["contents"][1]["backgroundColor"], "#D32F2F");
    // The amount is for the line, not the piece: 2 x 250 = 500.
    EXPECT_EQ(rows[0]["contents"][2]["text"], "$500");

    // The relay is set up: the album button is there and its token is kept.
    auto token = photos::get_photo_share_token(*db, "O6");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);
    const J button = card["footer"]["contents"][0];
    EXPECT_EQ(button["action"]["label"], "📷 查看衣物照片");
    EXPECT_EQ(button["action"]["uri"], relay->base_url() + "/album/shop1/" + *token + "?o=O6");

    // In this log row the phone column carries a label for the kind of message, not a number.
    auto logs = db->fetch_or_empty("SELECT phone, message FROM message_logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0][0].as_text(), "自動-訂單明細");
    EXPECT_EQ(logs[0][1].as_text(), "潮汐洗衣 訂單 O6 明細,合計 $1,250");

    // Forcing skips the enabled check but not the once-per-order record.
    EXPECT_EQ(send_order_detail(*db, "O6", true),
              (std::pair<std::string, std::string>{"dup", "此單已發送過"}));
    EXPECT_EQ(line->pushes().size(), 1u);
}

// O7 has no customer id and its phone fits both C5 and C6, so it gets the same answer as an
// unknown order instead of a guess. C8 is added without a LINE id.
TEST_F(OrderDetailTest, StatusesWithoutSending) {
    add_cust("C8", "無綁定", "0988");
    add_full_order("O8", "C8", "0988");
    add_full_order("O7", "", "0955");  // two customers share this phone
    struct Case {
        std::string oid;
        bool force;
        std::string status, message;
    };
    const std::vector<Case> cases = {
        {"O6", false, "disabled", "未啟用"},
        {"O7", true, "no_order", "查無訂單"},
        {"nope", true, "no_order", "查無訂單"},
        {"O8", true, "no_uid", "顧客未綁定 LINE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(send_order_detail(*db, c.oid, c.force),
                  (std::pair<std::string, std::string>{c.status, c.message}));
    }
    EXPECT_TRUE(line->pushes().empty());

    // SQLite now refuses writes but still reads, so the order is found while the record against
    // duplicates can't be written. The send has to stop before the push. This comes last because
    // later writes would fail too.
    exec("PRAGMA query_only = 1");
    EXPECT_EQ(send_order_detail(*db, "O6", true),
              (std::pair<std::string, std::string>{"failed", "去重紀錄無法寫入,為避免重複發送已中止"}));
    EXPECT_TRUE(line->pushes().empty());
}

TEST_F(OrderDetailTest, RefusedPushIsReportedAndNotRecorded) {
    // The scripted reply serves one push; the next one gets the normal answer.
    line->script_push(FakeReply::raw("over", 429, "text/plain"));
    EXPECT_EQ(send_order_detail(*db, "O6", true),
              (std::pair<std::string, std::string>{"failed", "HTTP 429 over"}));
    EXPECT_EQ(line->pushes().size(), 1u);  // no text fallback
    // Had the refused push left its record behind, this would return "dup".
    EXPECT_EQ(send_order_detail(*db, "O6", true).first, "sent");
}

TEST_F(OrderDetailTest, WithoutRelayNoAlbumAndFooterSettingsApply) {
    ASSERT_TRUE(save_config({{"relay_url", ""}}));
    // With enabled set, the order goes out without the force argument. The two bracketed names in
    // the footer are replaced by the customer's and the shop's.
    ASSERT_TRUE(auto_notify::save_settings(
        {{"order_detail",
          {{"enabled", true}, {"post_ask", true}, {"footer_text", "【顧客姓名】謝謝,【商店名稱】"}}}}));
    EXPECT_EQ(send_order_detail(*db, "O6").first, "sent");
    const J card = pushed_card()["contents"];
    // Without a relay the card has no footer key at all, and no album token is made for the order.
    EXPECT_FALSE(card.contains("footer"));
    EXPECT_FALSE(photos::get_photo_share_token(*db, "O6"));
    EXPECT_TRUE(has_text(card, "乙謝謝,潮汐洗衣"));
}

TEST_F(OrderDetailTest, PhotosGoToTheOrdersAlbumAndLaterOnesFollow) {
    // The file has to lie in the order's folder under the name that the database row records.
    auto add_photo = [&](const std::string& name) {
        const auto dir = config::PHOTO_DIR() / "O6";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(cv::imwrite((dir / name).string(), cv::Mat(40, 60, CV_8UC3, cv::Scalar(1, 2, 3))));
        ASSERT_TRUE(photos::add_order_photo(*db, "O6", "", name));
    };
    add_photo("a.jpg");
    EXPECT_FALSE(resync_order_album(*db, "O6"));  // no album yet
    EXPECT_EQ(send_order_detail(*db, "O6", true).first, "sent");
    auto token = photos::get_photo_share_token(*db, "O6");
    ASSERT_TRUE(token);
    auto puts = relay->received("PUT", "/photo/shop1/" + *token + "/1");
    ASSERT_EQ(puts.size(), 1u);
    // FF D8 are the first two bytes of a JPEG.
    EXPECT_EQ(puts[0].body.substr(0, 2), "\xFF\xD8");

    add_photo("b.jpg");
    // Drops the requests of the first send, so the count below covers the resync alone.
    relay->clear_received();
    EXPECT_TRUE(resync_order_album(*db, "O6"));
    auto again = relay->received();
    // The second request carries the new photo as number 2; what the first one is stays open here.
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].path, "/photo/shop1/" + *token + "/2");
}

TEST_F(OrderDetailTest, EmptyOrderCard) {
    add_full_order("O9", "C6", "0955", 0, "", 0);
    auto info = build_order_detail(*db, "O9");
    ASSERT_TRUE(info);
    // An empty footer text means no footer line, whereas an unset one, as after the reset below,
    // means the built-in thanks line.
    info->footer_text = "";
    auto [alt, card] = build_order_detail_flex(*info);
    EXPECT_TRUE(has_text(card, "(無明細)"));
    EXPECT_TRUE(has_text(card, "合計\u3000共 0 件"));
    // Searches inside each text, so a date or thanks line with other words around it is caught
    // too.
    for (const auto& t : texts_of(card)) {
        EXPECT_EQ(t.find("預計取件"), std::string::npos);
        EXPECT_EQ(t.find("感謝"), std::string::npos);
    }
    info->footer_text.reset();
    // A blank shop name falls back to a general word for a laundry in the alt text.
    info->shop_name = "";
    auto [alt2, card2] = build_order_detail_flex(*info);
    EXPECT_TRUE(has_text(card2, "感謝您的惠顧,如有問題歡迎與本店聯繫。"));
    EXPECT_EQ(alt2, "洗衣店 訂單 O9 明細,合計 $0");
}

}  // namespace
}  // namespace tw::net
