/*
 * Checks the LINE Pay client and the PaymentGateway in front of it against a fake platform that
 * verifies signatures. A test scripts the answers for an endpoint, makes one call, and compares
 * the result, the requests received and the pauses taken. A payment ends as success, failed,
 * pending or uncertain, and an unclear answer is followed by check requests, not by a second
 * payment. A refund ends as ok, failed or unknown and is not checked afterwards. The fixture
 * shares one fake, one set of client options and one error log among the steps of a test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "net/https_client.h"
#include "net/line_pay.h"
#include "net/payment_gateway.h"
#include "platform/core/error_log.h"
#include "platform/core/text.h"
#include "store/config.h"
#include "store/security.h"
#include "support/fake_line_pay.h"
#include "support/temp_home.h"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using Fake = test::FakeLinePay;
using Reply = Fake::Reply;

constexpr const char* CH = "1650000000";
constexpr const char* SECRET = "s3cret";
// Made up of characters that need no escaping, so it appears unchanged in the request targets
// compared below.
constexpr const char* OID = "20260315_0001_ab12cd34ef56";
// How long a call waits on a stalled fake: long enough for the request to
// reach it first while many sanitised tests run at once.
constexpr std::chrono::milliseconds STALL_TIMEOUT{5000};

class LinePayTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // The log is opened in the temporary home, where log_text() reads it back.
        platform::open_error_log(config::BASE_DIR());
        fake = std::make_unique<Fake>(root() / "tls", CH, SECRET);
        use_timeouts(20000ms);
    }
    // Generous by default (parallel test runs); short where the fake stalls.
    void use_timeouts(std::chrono::milliseconds t) {
        LinePayOptions o;
        o.pay_timeout = o.check_timeout = o.refund_timeout = o.ping_timeout = t;
        // Pauses between checks are noted instead of slept. This keeps the tests fast and lets
        // them compare the exact delays asked for.
        o.wait = [this](std::chrono::milliseconds d) { waits.push_back(d); };
        set_line_pay_options(o);
    }
    void TearDown() override {
        // The wait callback holds a pointer to this fixture, so the options must be replaced
        // before the fixture goes away.
        set_line_pay_options({});
        fake.reset();
        ::unsetenv(TEST_CA_FILE_ENV);
        TempHomeTest::TearDown();
    }
    std::string log_text() {
        // Lines still waiting to be written would otherwise be missing from the text.
        platform::flush_error_log();
        std::ifstream in(config::BASE_DIR() / "app_error.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    size_t checks() const { return fake->received(Fake::Endpoint::Check).size(); }

    std::unique_ptr<Fake> fake;
    std::vector<std::chrono::milliseconds> waits;
};

TEST(LinePaySignature, MatchesAnIndependentHmacForFixedRequests) {
    const std::string nonce = "123e4567-e89b-42d3-a456-426614174000";
    // Reference values from another HMAC-SHA256 implementation.
    EXPECT_EQ(line_pay_signature(SECRET, "/v4/payments/orders/20260315_0001_ab12cd34ef56/refund",
                                 R"({"refundAmount":200})", nonce),
              "qgbSGVU2eHyW3KcP/hVTKTWryT186FLaBqtRl4/lsPk=");
    // This request has no body, so the signature is taken with an empty string in its place.
    EXPECT_EQ(line_pay_signature(SECRET, "/v4/payments/orders/PINGCHK1/check", "", nonce),
              "o4TqzhxsEEg0+WSnd9woRA5lfRfzlEkn0NZoTjRxZ98=");
    std::string u = uuid4();
    ASSERT_EQ(u.size(), 36u);
    // In the 8-4-4-4-12 form the version digit stands at index 14: eight digits, a dash, four
    // digits and another dash come before it.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(u, uuid4());
}

TEST_F(LinePayTest, PaySendsTheSignedPaymentObjectAndReadsALongTransactionId) {
    // The id is 2 to the power 63 plus 1, one step past what a signed 64-bit integer or an exact
    // double can be relied on to hold. Every digit must reach the message.
    fake->script(
        Fake::Endpoint::Pay,
        Reply::code("0000", "Success",
                    R"({"transactionId":9223372036854775809,"payInfo":[{"method":"CREDIT_CARD"}]})"));
    LinePayClient c(CH, SECRET);
    PayResult r = c.pay(OID, 1450, "123456789012345678");
    EXPECT_EQ(r.status, "success");
    EXPECT_EQ(r.message,
              "付款成功\nLINE Pay 交易編號：9223372036854775809\n確認金額：NT$1,450\n付款來源：信用卡");
    auto got = fake->received(Fake::Endpoint::Pay);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0].signature_ok);
    EXPECT_EQ(got[0].body, R"({"amount":1450,"currency":"TWD","orderId":"20260315_0001_ab12cd34ef56",)"
                           R"("productName":"\u6d17\u8863\u670d\u52d9","oneTimeKey":"123456789012345678",)"
                           R"("packages":[{"id":"1","amount":1450,"products":[{"id":"SVC",)"
                           R"("name":"\u6d17\u8863\u670d\u52d9","quantity":1,"price":1450}]}]})");
    // A plain 0000 settles the payment, so no check request follows.
    EXPECT_EQ(checks(), 0u);

    // Neither the one-time key nor the secret reaches the log; the raw answer does.
    std::string log = log_text();
    EXPECT_NE(log.find("LinePay pay raw: order=20260315_0001_ab12cd34ef56 transport_failed=False"),
              std::string::npos);
    EXPECT_NE(log.find("9223372036854775809"), std::string::npos);
    EXPECT_EQ(log.find("123456789012345678\""), std::string::npos);
    EXPECT_EQ(log.find(SECRET), std::string::npos);
}

TEST_F(LinePayTest, ATransactionIdPastSixtyFourBitsIsReadWholeAfterAnyRunOfBlanks) {
    // Too long for any integer type, after a long run of blanks: read in one pass.
    const std::string id(40, '9');
    // Blanks stand on both sides of the colon, as JSON allows. The forty digits must come through
    // unchanged although no built-in integer could hold them.
    fake->script(Fake::Endpoint::Pay, Reply::raw(R"({"returnCode":"0000","returnMessage":"OK",)"
                                                 R"("info":{"transactionId")" +
                                                 std::string(200000, ' ') + ":\n " + id + "}}"));
    LinePayClient c(CH, SECRET);
    const PayResult r = c.pay(OID, 300, "123456789012345678");
    EXPECT_EQ(r.status, "success");
    EXPECT_EQ(r.message, "付款成功\nLINE Pay 交易編號：" + id + "\n確認金額：NT$300");
}

// One payment and what should come of it. The answers in pay and check are handed out in order,
// and waits lists the pauses expected around the checks, in milliseconds.
struct PayCase {
    const char* name;
    std::vector<Reply> pay;
    std::vector<Reply> check;
    const char* status;
    std::string message;  // exact, or a prefix when it ends with "*"
    size_t checks;
    std::vector<std::chrono::milliseconds> waits;
};

TEST_F(LinePayTest, PayAnswersMapToTheThreeWayResults) {
    // The client is built without its third argument in this test, and this text shows that it
    // then works in sandbox mode. The production wording is covered by the check test.
    const std::string sandbox_fail_1150 =
        "未扣款,可以重新掃描\n⚠ 收銀機目前是「測試環境(Sandbox)」:掃顧客真實的 LINE Pay "
        "付款碼一定不會成功。\n"
        "\u3000正式收款請到 設定 › 結帳與支付 › 付款方式 › 綁定 API,關閉「使用 Sandbox 測試環境」。\n"
        "LINE Pay 回覆:Order not found (代碼 1150)";
    const std::string net_lost = "網路中斷且對帳逾時,狀態未知,請至 LINE Pay 後台確認後再決定是否重收";
    // Two kinds of follow-up appear here. After an unclear answer the first check goes out at once
    // and a second follows after 2000 ms, so two checks mean one pause. After a pending answer a
    // pause of 3000 ms comes before each check, up to six of them, or 18 seconds. 1106 is final
    // and needs no check. A returnCode of numeric 0 is not taken for the string 0000, so that
    // payment is checked too.
    std::vector<PayCase> cases = {
        {"success without info", {Reply::code("0000")}, {}, "success", "付款成功\n確認金額：NT$1,450", 0, {}},
        {"auth error, no check",
         {Reply::code("1106", "bad sig")},
         {},
         "failed",
         "金鑰/簽章錯誤:bad sig (1106)",
         0,
         {}},
        {"unknown order reconciled as failed",
         {Reply::code("1150", "Order not found")},
         {Reply::code("1150", "Order not found")},
         "failed",
         sandbox_fail_1150,
         1,
         {}},
        {"numeric returnCode reconciled, checks unreadable",
         {Reply::raw(R"({"returnCode":0})")},
         {Reply::raw("<html>"), Reply::raw("<html>")},
         "uncertain",
         net_lost,
         2,
         {2000ms}},
        {"malformed JSON reconciled as success",
         {Reply::raw("{not json")},
         {Reply::code("0000", "", R"({"status":"COMPLETE"})")},
         "success",
         "該訂單已完成扣款",
         1,
         {}},
        {"other code, check has no clear answer",
         {Reply::code("9000", "oops")},
         {Reply::code("9999"), Reply::code("9999")},
         "uncertain",
         "查詢未取得明確交易結果 (9999)，請至平台後台對帳，請勿直接重收(請勿直接重收)",
         2,
         {2000ms}},
        {"other code, checks lost, hint kept",
         {Reply::code("9000", "oops")},
         {Reply::raw("x"), Reply::raw("x")},
         "uncertain",
         "網路中斷且對帳逾時（oops）,狀態未知,請至 LINE Pay 後台確認後再決定是否重收",
         2,
         {2000ms}},
        {"reconcile returns pending unchanged",
         {Reply::raw("x")},
         {Reply::code("0121")},
         "pending",
         "等待顧客於 LINE App 完成授權中",
         1,
         {}},
        {"pending then authorised",
         {Reply::code("0110")},
         {Reply::code("0000", "", R"({"status":"AUTH_READY"})"), Reply::code("9999"),
          Reply::code("0000", "", R"({"status":"COMPLETE"})")},
         "success",
         "該訂單已完成扣款",
         3,
         {3000ms, 3000ms, 3000ms}},
        {"pending never authorised",
         {Reply::code("0121")},
         std::vector<Reply>(6, Reply::code("0121")),
         "uncertain",
         "顧客授權逾時,狀態未知,請至 LINE Pay 後台確認後再決定是否重收",
         6,
         std::vector<std::chrono::milliseconds>(6, 3000ms)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();  // before the next one takes over the address
        fake = std::make_unique<Fake>(root() / "tls", CH, SECRET);
        // The recorder adds to the fixture's vector, so the pauses of the row before have to be
        // dropped. The request counts start from zero because the fake is new.
        waits.clear();
        for (auto& r : c.pay) fake->script(Fake::Endpoint::Pay, r);
        for (auto& r : c.check) fake->script(Fake::Endpoint::Check, r);
        // A pending result from a check is returned as it is: that row has one check and no pause.
        // Only a pending answer to the payment itself starts the polling.
        PayResult r = LinePayClient(CH, SECRET).pay(OID, 1450, "KEY");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        // One payment request in each row, however unclear its answer was, since sending it again
        // could charge the customer twice.
        EXPECT_EQ(fake->received(Fake::Endpoint::Pay).size(), 1u);
        EXPECT_EQ(checks(), c.checks);
        EXPECT_EQ(waits, c.waits);
        // Covers the checks as well as the payment, as both are signed.
        EXPECT_EQ(fake->bad_signatures(), 0);
    }
}

TEST_F(LinePayTest, PayTimeOutIsNeverResentAndIsFollowedByTwoChecks) {
    // Three calls stall in this test, each for the full five seconds, so it takes about fifteen
    // seconds of real time.
    use_timeouts(STALL_TIMEOUT);
    fake->script(Fake::Endpoint::Pay, Reply::stalled());
    fake->script(Fake::Endpoint::Check, Reply::stalled());
    fake->script(Fake::Endpoint::Check, Reply::stalled());
    PayResult r = LinePayClient(CH, SECRET).pay(OID, 300, "KEY");
    EXPECT_EQ(r.status, "uncertain");
    // The same text as for unreadable answers: with the payment and both checks lost, nothing is
    // known about the charge.
    EXPECT_EQ(r.message, "網路中斷且對帳逾時,狀態未知,請至 LINE Pay 後台確認後再決定是否重收");
    EXPECT_EQ(fake->received(Fake::Endpoint::Pay).size(), 1u);
    auto got = fake->received(Fake::Endpoint::Check);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, "/v4/payments/orders/20260315_0001_ab12cd34ef56/check");
    // A check carries no body; the order is named in the path alone.
    EXPECT_TRUE(got[0].body.empty());
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{2000ms});
}

TEST_F(LinePayTest, CheckStatusesAndRefusalTexts) {
    const std::string prod_refund =
        "未扣款,可以重新掃描\n常見原因:顧客的付款碼過期或已被使用 → 請顧客重開 LINE Pay 付款碼再掃一次。\n"
        "LINE Pay 回覆:LINE Pay 交易狀態 REFUND(這筆已退款,目前沒有收到錢) (代碼 0000)";
    // sandbox selects the wording of a refusal, not the status. The rows also show that the
    // transaction status is read without regard to case, since complete and pending arrive in
    // small letters. REFUND is a failure because no money is held any more. A code of five zeros
    // is treated as an incomplete answer, while 1234 is well formed but unknown and is quoted in
    // the message.
    struct Case {
        Reply reply;
        bool sandbox;
        const char* status;
        std::string message;
    } cases[] = {
        {Reply::code("0000", "", R"({"status":"complete"})"), true, "success", "該訂單已完成扣款"},
        {Reply::code("0000", "", R"({"status":"REFUND"})"), false, "failed", prod_refund},
        {Reply::code("0000", "", R"({"status":"pending"})"), true, "pending",
         "等待顧客於 LINE App 完成授權中"},
        {Reply::code("0110"), true, "pending", "等待顧客於 LINE App 完成授權中"},
        {Reply::code("1150", ""), false, "failed",
         "未扣款,可以重新掃描\n常見原因:顧客的付款碼過期或已被使用 → 請顧客重開 LINE Pay 付款碼再掃一次。\n"
         "LINE Pay 回覆:(無訊息) (代碼 1150)"},
        {Reply::code("1234"), true, "uncertain",
         "查詢未取得明確交易結果 (1234)，請至平台後台對帳，請勿直接重收"},
        {Reply::raw(R"({"returnCode":"00000"})"), true, "uncertain",
         "查詢逾時或回應不完整,狀態未知，請先對帳，請勿直接重收"},
        {Reply::raw("[]", 500), true, "uncertain", "查詢逾時或回應不完整,狀態未知，請先對帳，請勿直接重收"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        fake->script(Fake::Endpoint::Check, c.reply);
        PayResult r = LinePayClient(CH, SECRET, c.sandbox).check(OID);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
    }
    // Only parts of this message are compared: the sandbox hint, and the explanation added to the
    // platform's own status word.
    fake->script(Fake::Endpoint::Check, Reply::code("0000", "", R"({"status":"FAIL"})"));
    PayResult fail = LinePayClient(CH, SECRET, true).check(OID);
    EXPECT_EQ(fail.status, "failed");
    EXPECT_NE(fail.message.find("測試環境(Sandbox)"), std::string::npos);
    EXPECT_NE(fail.message.find("LINE Pay 交易狀態 FAIL(扣款失敗,例如餘額或信用卡額度不足) (代碼 0000)"),
              std::string::npos);
    // A status the client does not know must not be read as paid or as unpaid. The result is
    // uncertain and names the word, so that staff can look it up.
    fake->script(Fake::Endpoint::Check, Reply::code("0000", "", R"({"status":"WEIRD"})"));
    PayResult odd = LinePayClient(CH, SECRET).check(OID);
    EXPECT_EQ(odd.status, "uncertain");
    EXPECT_NE(odd.message.find("WEIRD"), std::string::npos);
    EXPECT_TRUE(text::ends_with(odd.message, "請至 LINE Pay 商家後台確認是否扣款"));
}

TEST_F(LinePayTest, RefundAnswersMapToOkFailedOrUnknown) {
    // failed means that the refund surely did not happen and unknown that it may have, so the
    // unknown texts warn against trying again. 1106 ends a payment as failed but leaves a refund
    // unknown.
    struct Case {
        Reply reply;
        const char* state;
        std::string message;
    } cases[] = {
        {Reply::code("0000"), "ok", "退款成功"},
        {Reply::code("1163"), "failed",
         "已超過 LINE Pay 退款期限(交易日起 60 天),無法線上退款。請自行聯絡顧客以現金/轉帳退還 (1163)"},
        {Reply::code("1999"), "failed", "LINE Pay 暫時無法處理(系統忙碌),請稍後再退一次 (1999)"},
        {Reply::code("1106"), "unknown", "退款回應無法確認結果 (1106)，請至平台後台對帳，切勿直接重試"},
        {Reply::raw("garbage"), "unknown",
         "退款連線逾時或回應不完整,結果未知——請先至 LINE Pay 商家後台確認是否已退,切勿直接重試"},
        {Reply::stalled(), "unknown",
         "退款連線逾時或回應不完整,結果未知——請先至 LINE Pay 商家後台確認是否已退,切勿直接重試"},
    };
    // The fake is kept for the whole table and its requests add up, so the expected number grows
    // by one with each row.
    size_t n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        fake->script(Fake::Endpoint::Refund, c.reply);
        // The stalled row is the last one, so the shorter time limit does not touch the rows
        // before it.
        if (c.reply.stall) use_timeouts(STALL_TIMEOUT);
        RefundResult r = LinePayClient(CH, SECRET).refund_state(OID, 200);
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.message, c.message);
        auto got = fake->received(Fake::Endpoint::Refund);
        ASSERT_EQ(got.size(), ++n);  // exactly one request per call, time-out included
        EXPECT_EQ(got.back().body, R"({"refundAmount":200})");
        EXPECT_EQ(got.back().target, "/v4/payments/orders/20260315_0001_ab12cd34ef56/refund");
        EXPECT_TRUE(got.back().signature_ok);
    }
    // Even an unknown refund is not followed by a check request; its message sends staff to the
    // merchant page instead.
    EXPECT_EQ(checks(), 0u);
}

TEST_F(LinePayTest, PingChecksAMadeUpOrder) {
    // Not found is the good outcome here: the platform accepted the key and the signature and only
    // then missed the order, which does not exist. Nothing can be charged this way.
    fake->script(Fake::Endpoint::Check, Reply::code("1150", "Order not found"));
    PingResult ok = LinePayClient(CH, SECRET).ping_test();
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, "驗證成功(金鑰與簽章正確,且未產生任何扣款)");
    EXPECT_EQ(ok.raw["returnCode"], "1150");
    EXPECT_EQ(fake->received().back().target,
              "/v4/payments/orders/PINGCHK" + std::to_string(epoch_seconds()) + "/check");

    // The fake checks signatures with SECRET, so a client with another one is refused without any
    // scripted answer.
    PingResult bad = LinePayClient(CH, "wrong-secret").ping_test();  // the fake answers 1106
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.message, "金鑰驗證失敗:Header information error");

    fake->script(Fake::Endpoint::Check, Reply::raw("oops"));
    PingResult down = LinePayClient(CH, SECRET).ping_test();
    EXPECT_FALSE(down.ok);
    EXPECT_EQ(down.message, "連線失敗:無法連到 LINE Pay(請檢查網路或防火牆)");
    // An answer that cannot be parsed counts as no connection, and raw stays null because there is
    // nothing to show.
    EXPECT_TRUE(down.raw.is_null());
}

TEST_F(LinePayTest, GatewayUnwrapsTheStoredSecretAndGuardsItsInputs) {
    auto wrapped = encrypt_secret(SECRET);
    ASSERT_TRUE(wrapped && is_encrypted(*wrapped));
    // The gateway takes its settings as JSON text with the secret still wrapped, and unwraps it
    // for each call.
    std::string cfg = PayJson{{"channel_id", CH}, {"channel_secret", *wrapped}, {"is_sandbox", false}}.dump();

    PayResult paid = PaymentGateway::pay("LINE Pay V4", cfg, OID, 450, "KEY");
    EXPECT_EQ(paid.status, "success");
    // The fake signs with the plain SECRET, so no bad signature means that the gateway unwrapped
    // the stored value before using it.
    EXPECT_EQ(fake->bad_signatures(), 0);
    EXPECT_TRUE(PaymentGateway::ping("LINE Pay V4", cfg).ok);
    EXPECT_EQ(PaymentGateway::check("LINE Pay V4", cfg, OID).status, "success");
    EXPECT_EQ(PaymentGateway::refund_state("LINE Pay V4", cfg, OID, 450).state, "ok");
    // is_sandbox false reaches the client: the production refusal line.
    fake->script(Fake::Endpoint::Check, Reply::code("1150"));
    EXPECT_NE(PaymentGateway::check("LINE Pay V4", cfg, OID).message.find("常見原因"), std::string::npos);
    // Taken after the last call that should reach the fake. The calls from here on must end inside
    // the gateway, which the comparison at the end confirms.
    size_t sent = fake->received().size();

    // A secret wrapped on another PC cannot be unwrapped here.
    std::string foreign =
        PayJson{{"channel_id", CH}, {"channel_secret", "dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}}.dump();
    // A secret that does not unwrap gives the same message as an empty key field.
    EXPECT_EQ(PaymentGateway::ping("LINE Pay V4", foreign).message, "金鑰欄位不可空白");
    EXPECT_EQ(PaymentGateway::ping("Other", cfg).message, "尚未支援此平台的 API");
    // rfind with position 0 tests for a prefix. The rest of the message is the parser's own text
    // and is left out of the comparison.
    EXPECT_EQ(PaymentGateway::ping("LINE Pay V4", "{bad").message.rfind("設定檔解析錯誤: ", 0), 0u);

    PayResult p = PaymentGateway::pay("LINE Pay V4", "{bad", OID, 1, "K");
    // With settings that cannot be read, a payment is reported as uncertain, while the refund
    // below is reported as failed.
    EXPECT_EQ(p.status, "uncertain");
    EXPECT_EQ(p.message.rfind("金流模組呼叫失敗: ", 0), 0u);
    EXPECT_EQ(PaymentGateway::pay("Other", cfg, OID, 1, "K").message, "不支援的支付平台");
    EXPECT_EQ(PaymentGateway::check("Other", cfg, OID).message, "該平台暫不支援狀態查詢");
    // The text [1] is valid JSON but not an object, so it gets past the parser and has to fail
    // when the fields are read.
    EXPECT_EQ(PaymentGateway::check("LINE Pay V4", "[1]", OID).message.rfind("狀態查詢失敗: ", 0), 0u);

    RefundResult rf = PaymentGateway::refund_state("LINE Pay V4", "{bad", OID, 1);
    // failed and not unknown, because the message can state that the platform was not asked and no
    // refund can be under way.
    EXPECT_EQ(rf.state, "failed");
    EXPECT_EQ(rf.message.rfind("退款設定讀取失敗(未向平台請求): ", 0), 0u);
    EXPECT_EQ(PaymentGateway::refund_state("Other", cfg, OID, 1).state, "failed");
    EXPECT_EQ(fake->received().size(), sent);  // none of these reached the platform
}

}  // namespace
}  // namespace tw::net
