// A signed-in phone refused again and again keeps the log's history: each
// cause is written at most once an hour, and its next line counts the
// repeats left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "portal_fixture.h"
#include "store/clock.h"

namespace tw::net {
namespace {

using test::has;

constexpr const char* NOT_A_PHOTO = "手機照片未存入: 不是 JPEG/PNG 或超過大小限制";
constexpr const char* STALE_PICKUP = "手機取件未完成: 與取件頁所示不符";

class PortalLogCauses : public test::PortalTest {
protected:
    static httplib::Request post(const std::string& target) {
        auto req = request("POST", target, true);
        req.set_header("Origin", "https://shop.local:5050");
        return req;
    }
    // Thirty files that are not photos, for a piece of an order being taken.
    static httplib::Response not_photos() {
        auto req = post("/api/no_piece_photo");
        for (const auto& [k, v] : {std::pair{"oid", "202603150007"}, std::pair{"uid", "aaaaaaaaa1"}})
            req.files.emplace(k, httplib::MultipartFormData{k, v, "", ""});
        for (int i = 0; i < 30; ++i)
            req.files.emplace(
                "photos", httplib::MultipartFormData{"photos", "not a photo " + std::to_string(i),
                                                     "p" + std::to_string(i) + ".pdf", "application/pdf"});
        return run(req);
    }
    static httplib::Response stale_pickup() {
        auto req = post("/pickup/202603100001");
        req.params = {{"seen", "100|0|待出||0"}};
        return run(req);
    }
};

TEST_F(PortalLogCauses, TwoThousandRefusedFilesAndPickupsAddOneLineEach) {
    add_order("202603100001", "C1", "待出", "2026-03-10", 450);
    const size_t before = log_lines();
    for (int i = 0; i < 67; ++i) {  // 2,010 files
        const auto res = not_photos();
        ASSERT_TRUE(has(res.body, "尚未選擇照片")) << res.body;
    }
    for (int i = 0; i < 2000; ++i) {
        const auto res = stale_pickup();
        ASSERT_TRUE(has(res.body, "處理失敗,請重試(未變更)")) << res.body;
    }
    EXPECT_EQ(lines_with(NOT_A_PHOTO), 1u);
    EXPECT_EQ(lines_with(STALE_PICKUP), 1u);
    EXPECT_EQ(log_lines() - before, 2u) << log_text();
    EXPECT_FALSE(has(log_text(), "202603100001")) << "a cause names no order";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM order_photos"), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM orders WHERE status = '待出'"), 1);

    // Within the hour nothing more; past it, one line that counts the rest.
    Clock::advance(std::chrono::minutes(59));
    stale_pickup();
    EXPECT_EQ(lines_with(STALE_PICKUP), 1u);
    Clock::advance(std::chrono::minutes(1));
    stale_pickup();
    not_photos();
    EXPECT_TRUE(has(log_text(), std::string(STALE_PICKUP) + "(上次記錄後另有 2000 次相同情形未記)"))
        << log_text();
    EXPECT_TRUE(has(log_text(), std::string(NOT_A_PHOTO) + "(上次記錄後另有 2009 次相同情形未記)"))
        << log_text();
    EXPECT_EQ(log_lines() - before, 4u) << log_text();
}

}  // namespace
}  // namespace tw::net
