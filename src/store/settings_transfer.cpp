/*
 * Builds the settings object that may leave this computer, tests whether a parsed file looks like
 * one, and merges such a file into the current settings. An export copies the settings, removes
 * secrets by name and then sweeps out every text that still bears the wrapped prefix. An import
 * should pass is_settings_file before apply_import, which checks no kinds itself and needs an
 * object to walk by key. The functions share no state; they work on their arguments alone.
 */
#include "store/settings_transfer.h"

#include <array>
#include <string_view>

#include "store/settings_table.h"

namespace tw::settings_transfer {
namespace {

// The prefix alone marks a text as wrapped; what follows it is never read here.
constexpr std::string_view WRAPPED = "dpapi:";

// Blocks of the settings object, stored as JSON objects.
constexpr std::array<std::string_view, 10> BLOCKS = {
    "auto_notify",           "auto_tagging",         "cloud_backup", "grading_system", "hardware_settings",
    "item_sticker_settings", "label_print_settings", "line_relay",   "secure_actions", "receipt_printer"};

// Never taken from a file: this computer's admin password and access
// control, its relay connection and its cloud backup key and state.
constexpr std::array<std::string_view, 9> KEPT = {
    "master_key",        "operation_mode",        "secure_actions", "locked_pages", "idle_lock_enabled",
    "idle_lock_minutes", "mobile_access_enabled", "line_relay",     "cloud_backup"};

// Removed by name on export, so a value stored without the wrapped prefix stays behind too.
constexpr std::array<std::string_view, 4> RELAY_SECRETS = {"pull_key", "channel_secret", "channel_token",
                                                           "login_channel_secret"};

bool is_wrapped(const Json& v) {
    return v.is_string() && v.get_ref<const std::string&>().starts_with(WRAPPED);
}

template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
    for (auto k : list)
        if (k == key) return true;
    return false;
}

// Drops every wrapped text, in blocks and lists too.
void drop_wrapped(Json& v) {
    // A value cannot remove itself from its parent, so the test is made on the children; a wrapped
    // text passed in as `v` itself would stay.
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end();) {
            if (is_wrapped(*it)) {
                // erase returns the entry after the removed one, so stepping again would skip it.
                it = v.erase(it);
            } else {
                drop_wrapped(*it);
                ++it;
            }
        }
    } else if (v.is_array()) {
        // Runs backwards so an erase only shifts entries already visited: in ["dpapi:a", "x",
        // "dpapi:b"] index 2 goes, "x" stays, then index 0 goes.
        for (size_t i = v.size(); i-- > 0;) {
            if (is_wrapped(v[i]))
                v.erase(i);
            else
                drop_wrapped(v[i]);
        }
    }
}

// `incoming` with each wrapped text replaced by what `current` holds at the
// same place of a block (left out when it holds nothing there).
Json without_foreign_secrets(const Json& incoming, const Json* current) {
    if (incoming.is_array()) {
        Json list = Json::array();
        // List entries have no key to pair them with current ones, so nullptr is passed down and
        // wrapped texts at any depth inside a list are left out.
        for (const auto& e : incoming)
            if (!is_wrapped(e)) list.push_back(without_foreign_secrets(e, nullptr));
        return list;
    }
    if (!incoming.is_object()) return incoming;
    // Starts empty, so keys found only in `current` are lost: {"a":1,"k":"dpapi:x"} over
    // {"k":"s","b":2} gives {"a":1,"k":"s"}.
    Json out = Json::object();
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const Json* here = nullptr;
        if (current && current->is_object()) {
            auto c = current->find(it.key());
            if (c != current->end()) here = &*c;
        }
        if (!is_wrapped(*it))
            out[it.key()] = without_foreign_secrets(*it, here);
        else if (here)
            out[it.key()] = *here;
    }
    return out;
}

// Looks at the JSON type only: the text "abc" fits `whole`, and its spelling is left to whoever
// reads it. Null fits no kind.
bool kind_fits(settings::Kind kind, const Json& v) {
    switch (kind) {
        case settings::Kind::boolean:
            return v.is_boolean();
        case settings::Kind::flag:
            return v.is_boolean() || v.is_number() || v.is_string();
        case settings::Kind::integer:
            return v.is_number_integer() || v.is_number_unsigned();
        case settings::Kind::whole:
            return v.is_number() || v.is_string();
        case settings::Kind::text:
            return v.is_string();
    }
    return false;
}

}  // namespace

Json export_copy(const Json& settings) {
    Json out = settings.is_object() ? settings : Json::object();
    out.erase(std::string(settings::MASTER_KEY.name));
    out[std::string(settings::OPERATION_MODE.name)] = std::string(settings::MODE_FREE);
    if (auto it = out.find("line_relay"); it != out.end() && it->is_object())
        for (auto k : RELAY_SECRETS) it->erase(std::string(k));
    if (auto it = out.find("cloud_backup"); it != out.end() && it->is_object()) it->erase("key");
    // Runs last, over whatever the removals by name left in the other keys and blocks.
    drop_wrapped(out);
    return out;
}

bool write_export(const std::filesystem::path& dest, const Json& settings) {
    return write_file_atomic(dest.string(), dump_settings_json(export_copy(settings)));
}

bool is_settings_file(const Json& file) {
    if (!file.is_object()) return false;
    bool known = false;
    for (const auto& e : settings::table()) {
        auto it = file.find(std::string(e.name));
        if (it == file.end()) continue;
        // One known key of the wrong kind refuses the whole file; unknown keys count neither way.
        if (!kind_fits(e.kind, *it)) return false;
        known = true;
    }
    for (auto b : BLOCKS) {
        auto it = file.find(std::string(b));
        if (it == file.end()) continue;
        if (!it->is_object()) return false;
        known = true;
    }
    return known;
}

void apply_import(Json& current, const Json& file) {
    if (!current.is_object()) current = Json::object();
    for (auto it = file.begin(); it != file.end(); ++it) {
        if (listed(KEPT, it.key()) || is_wrapped(*it)) continue;
        auto here = current.find(it.key());
        // The new value is built in full before the assignment, so it can still read the old one
        // at this key.
        current[it.key()] = without_foreign_secrets(*it, here == current.end() ? nullptr : &*here);
    }
}

}  // namespace tw::settings_transfer
