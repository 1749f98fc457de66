// The relay event channel: WebSocket frames as they arrive on the socket, cut
// one after another as the watcher does, and each text frame read as an event.
#include "fuzz_home.h"
#include "net/reg_watcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buf(tw::fuzz::as_text(data, size));
    while (auto f = tw::net::parse_frame(buf)) {
        if (f->too_large || f->consumed == 0 || f->consumed > buf.size()) {
            if (!f->too_large) __builtin_trap();  // a frame must take bytes it has
            break;
        }
        if (f->opcode == tw::net::OP_TEXT) {
            const auto msg = tw::net::RelayEvent::parse(f->payload, nullptr, false);
            if (!msg.is_discarded()) {
                (void)tw::net::reg_event_key(msg);
                if (msg.is_object() && msg.contains("ts"))
                    (void)tw::net::is_recent_reg(msg["ts"], 1773540000000);
            }
        }
        buf.erase(0, f->consumed);
    }
    return 0;
}
