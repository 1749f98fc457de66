// What LINE's Messaging API and LINE Pay answer, as their clients read it:
// the first byte picks the call (a push, the quota, or one of the payment
// calls with their polls and reconciliation); the rest are the answers.
#include "answer_feed.h"
#include "fuzz_home.h"
#include "net/line_messaging.h"
#include "net/line_pay.h"
#include "net/relay_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    static const bool ready = [] {
        tw::net::LinePayOptions o;
        o.wait = [](std::chrono::milliseconds) {};
        tw::net::set_line_pay_options(o);
        return tw::net::save_config({{"channel_token", "token-1"}});
    }();
    (void)ready;
    if (size == 0) return 0;
    tw::fuzz::AnswerFeed feed(tw::fuzz::as_text(data + 1, size - 1));
    tw::fuzz::FedTransport fed(feed);
    tw::net::LinePayClient pay("1234567890", "channel-secret", (data[0] & 0x80) != 0);
    switch (data[0] % 7) {
        case 0:
            (void)tw::net::push_text("U0123456789abcdef", "您的衣物已洗好");
            break;
        case 1:
            (void)tw::net::push_flex("U0123456789abcdef", "取件通知", tw::net::LineJson{{"type", "bubble"}});
            break;
        case 2:
            (void)tw::net::get_message_quota();
            break;
        case 3:
            (void)pay.pay("A20260315001", 350, "123456789012345678");
            break;
        case 4:
            (void)pay.check("A20260315001");
            break;
        case 5:
            (void)pay.refund_state("A20260315001", 350);
            break;
        case 6:
            (void)pay.ping_test();
            break;
    }
    return 0;
}
