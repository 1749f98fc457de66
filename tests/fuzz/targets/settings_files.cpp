// The settings files as the program reads them: the first byte picks
// ui_settings.json (every typed getter, the relay and cloud-backup blocks),
// backup_settings.json (the schedule fields) or a settings import file taken
// onto the current settings, which are then read back whole; the rest is the
// file.
#include <memory>

#include "fuzz_home.h"
#include "net/cloud_backup.h"
#include "net/relay_client.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "store/settings_transfer.h"

namespace {

void read_every_key(const tw::Json& s) {
    using namespace tw::settings;
    for (const Entry& e : table()) {
        switch (e.kind) {
            case Kind::boolean:
                (void)get(s, BoolKey{e.name, false});
                break;
            case Kind::flag:
                (void)get(s, FlagKey{e.name, false});
                break;
            case Kind::integer:
                (void)get(s, IntKey{e.name, 0});
                break;
            case Kind::whole:
                (void)get(s, WholeKey{e.name, 0});
                break;
            case Kind::text:
                (void)get(s, TextKey{e.name, ""});
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    static auto db = std::make_unique<tw::DatabaseManager>(tw::config::DB_FILE(), false);
    if (size == 0) return 0;
    const auto body = tw::fuzz::as_text(data + 1, size - 1);
    if (data[0] % 3 == 1) {
        tw::fuzz::put_file(tw::config::BACKUP_CONFIG_FILE(), body);
        db->load_backup_settings();
        return 0;
    }
    if (data[0] % 3 == 2) {
        // As the import reads a chosen file: parse, check its shape, take it
        // onto settings the program wrote itself.
        const tw::Json in = tw::Json::parse(body.begin(), body.end(), nullptr, false);
        if (in.is_discarded() || !tw::settings_transfer::is_settings_file(in)) return 0;
        tw::Json current = tw::Json::object();
        current["shop_name"] = "洗衣店";
        tw::settings_transfer::apply_import(current, in);
        read_every_key(current);
        return 0;
    }
    tw::fuzz::put_file(tw::config::UI_CONFIG_FILE(), body);
    const auto read = tw::read_ui_settings_checked();
    read_every_key(read.data);
    (void)tw::net::get_config();
    (void)tw::net::cloud_backup::get_settings();
    try {
        (void)tw::net::cloud_backup::get_key();
    } catch (const std::exception&) {
        // A damaged key is refused with a message; only a crash is a finding.
    }
    return 0;
}
