// What the relay answers its client: the first byte picks the call (setup,
// the pending and booking lists as the intake reads them, acknowledgements,
// the LAN address report, the DNS challenge, the backup vault and the photo
// album); the rest are the answers.
#include <filesystem>
#include <stdexcept>

#include "answer_feed.h"
#include "fuzz_home.h"
#include "net/reg_watcher.h"
#include "net/relay_client.h"

namespace {

// As the intake walks a list it pulled after a reconnect.
void walk_events(const tw::net::RelayJson& list) {
    if (!list.is_array()) return;
    for (const auto& e : list) {
        if (!e.is_object()) continue;
        (void)tw::net::reg_event_key(e);
        (void)tw::net::is_recent_reg(e.value("ts", tw::net::RelayEvent()), 1773540000000);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace net = tw::net;
    const auto& home = tw::fuzz::home();
    static const bool ready = net::save_config({{"relay_url", "https://relay.test"},
                                                {"shop_id", "shop1"},
                                                {"pull_key", "pull-key-1"},
                                                {"device_id", "dev1"}});
    (void)ready;
    if (size == 0) return 0;
    tw::fuzz::AnswerFeed feed(tw::fuzz::as_text(data + 1, size - 1));
    tw::fuzz::FedTransport fed(feed);
    try {
        switch (data[0] % 12) {
            case 0:
                (void)net::push_registration();
                break;
            case 1:
                walk_events(net::pull_pending());
                break;
            case 2:
                walk_events(net::book_pull());
                break;
            case 3:
                (void)net::ack({"U1", "U2"});
                break;
            case 4:
                (void)net::report_lan_ip("192.168.1.20").dump();
                break;
            case 5:
                (void)net::set_dns_challenge("txt-value");
                (void)net::clear_dns_challenge();
                break;
            case 6:
                (void)net::list_cloud_backups();
                break;
            case 7: {
                const auto dest = tw::fuzz::fresh_dir("relay_download") / "backup.enc";
                (void)net::download_cloud_backup("20260315_backup.twkb", dest);
                break;
            }
            case 8: {
                const auto src = home / "upload.twkb";
                tw::fuzz::put_file(src, "TWKB1 bytes");
                (void)net::upload_backup(src);
                break;
            }
            case 9: {
                tw::arrivals::PickupOrderSummary o;
                o.oid = "A0001";
                o.summary = "襯衫 x2";
                o.qty = 2;
                o.date = "2026-03-15";
                (void)net::book_sync_orders("U1", {o});
                break;
            }
            case 10:
                (void)net::photo_put("album-token", 1, "\xff\xd8\xff\xe0");
                break;
            case 11:
                (void)net::book_mark_handled("B1", "done");
                (void)net::book_ack({"B1"});
                break;
        }
    } catch (const std::runtime_error&) {
        // Refusals reach staff as messages; only a crash is a finding.
    }
    return 0;
}
