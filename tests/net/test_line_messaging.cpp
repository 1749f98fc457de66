/*
 * Checks the sending of LINE messages and the reading of the message quota against the fake server
 * that the fixture offers as line. Answers are scripted there first, then the call is made, and
 * both its result and the recorded requests are compared. Failures come back as messages or as an
 * empty optional, and the token is read from the saved config.
 */
#include <gtest/gtest.h>

#include "line_fixture.h"
#include "net/line_messaging.h"
#include "net/relay_client.h"

namespace tw::net {
namespace {

using test::FakeReply;
using J = nlohmann::ordered_json;

class LineMessagingTest : public test::LineStoreTest {};

TEST_F(LineMessagingTest, PushSendsTokenAndMessages) {
    const Outcome sent = push_text("U1", "取件囉");
    EXPECT_TRUE(sent);
    EXPECT_EQ(sent.message, "ok");
    EXPECT_TRUE(push_flex("U1", "alt", J{{"type", "bubble"}}));
    auto got = line->pushes();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header("authorization"), "Bearer chan-token");
    EXPECT_EQ(got[0].header("content-type"), "application/json");
    EXPECT_EQ(got[0].json(),
              (J{{"to", "U1"}, {"messages", J::array({{{"type", "text"}, {"text", "取件囉"}}})}}));
    EXPECT_EQ(got[1].json()["messages"][0],
              (J{{"type", "flex"}, {"altText", "alt"}, {"contents", {{"type", "bubble"}}}}));
}

TEST_F(LineMessagingTest, PushFailuresAreMessages) {
    // A missing UID is refused before anything is sent, so the count of two further down covers
    // only the two scripted answers.
    EXPECT_EQ(push_text("", "x").message, "缺少顧客 UID");
    // The body is cut at 150 characters, not bytes: 140 letters and the first ten of the fourteen
    // Chinese characters remain, which is 170 bytes of UTF-8.
    std::string body(140, 'a');
    body += "這是一段超過一百五十字的回應";
    line->script_push(FakeReply::raw(body, 429, "text/plain"));
    auto [ok, msg, _] = push_text("U1", "x");
    EXPECT_FALSE(ok);
    EXPECT_EQ(msg, "HTTP 429 " + std::string(140, 'a') + "這是一段超過一百五十");
    // Undecodable bytes are dropped.
    line->script_push(FakeReply::raw("bad\xff\xfe!", 400, "text/plain"));
    EXPECT_EQ(push_text("U1", "x").message, "HTTP 400 bad!");
    EXPECT_EQ(line->pushes().size(), 2u);

    ASSERT_TRUE(save_config({{"channel_token", ""}}));
    EXPECT_EQ(push_text("U1", "x").message, "尚未設定發送金鑰(access token)");
    EXPECT_FALSE(get_message_quota());
    // Still two: without a token no push leaves the program.
    EXPECT_EQ(line->pushes().size(), 2u);
}

TEST_F(LineMessagingTest, QuotaTable) {
    // remaining is limit less used, but not below zero: 200 and 250 give 0. A missing totalUsage
    // counts as 0, so a limit of 500 leaves 500. An unlimited plan has no remaining value at all.
    struct Case {
        std::string name;
        FakeReply quota, usage;
        bool readable, limited;
        int64_t limit, used;
        std::optional<int64_t> remaining;
    };
    const std::vector<Case> cases = {
        {"unlimited", FakeReply::json({{"type", "none"}}), FakeReply::json({{"totalUsage", 120}}), true,
         false, 0, 120, std::nullopt},
        {"over the limit", FakeReply::json({{"type", "limited"}, {"value", 200}}),
         FakeReply::json({{"totalUsage", 250}}), true, true, 200, 250, 0},
        {"no usage field", FakeReply::json({{"type", "limited"}, {"value", 500}}),
         FakeReply::json(J::object()), true, true, 500, 0, 500},
        {"quota refused", FakeReply::raw("denied", 401), FakeReply::json({{"totalUsage", 1}}), false, false,
         0, 0, std::nullopt},
        {"usage not JSON", FakeReply::json({{"type", "none"}}), FakeReply::raw("<html>", 200), false, false,
         0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answers have to be readable. If either one is refused or is not JSON, there is no
        // quota, rather than one with half its numbers.
        line->always("GET", "/v2/bot/message/quota", c.quota);
        line->always("GET", "/v2/bot/message/quota/consumption", c.usage);
        auto q = get_message_quota();
        ASSERT_EQ(q.has_value(), c.readable);
        if (!q) continue;
        EXPECT_EQ(q->limited, c.limited);
        EXPECT_EQ(q->limit, c.limit);
        EXPECT_EQ(q->used, c.used);
        EXPECT_EQ(q->remaining, c.remaining);
    }
    EXPECT_EQ(line->received("GET", "/v2/bot/message/quota").front().header("authorization"),
              "Bearer chan-token");
    EXPECT_NE(log_text().find("get_message_quota failed: "), std::string::npos);
}

}  // namespace
}  // namespace tw::net
