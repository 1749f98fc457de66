// What a settings export carries and what an import takes.
#include <sys/stat.h>

#include "store/settings_transfer.h"
#include "support/temp_home.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::TempHomeTest;

// Adds nothing to the temporary home; it only gives these tests a suite name of their own.
class SettingsTransferTest : public TempHomeTest {};

TEST_F(SettingsTransferTest, ExportLeavesOutThePasswordAndEverySecret) {
    // Secrets sit at the top level, inside blocks and inside a list. Some carry the dpapi: mark
    // and can be told by their value, while others, such as plain-pull and b64key, are plain text
    // and can be told only by their key.
    const Json s = Json::parse(R"({
        "theme": "海洋藍", "operation_mode": "嚴格模式", "master_key": "dpapi:AAAA",
        "line_relay": {"relay_url": "https://relay.example", "shop_id": "S1", "pull_key": "plain-pull",
                       "channel_secret": "cs", "channel_token": "ct", "login_channel_secret": "ls"},
        "cloud_backup": {"enabled": true, "key": "b64key", "last_upload_date": "2026-03-14"},
        "payment": {"partner_key": "dpapi:BBBB", "name": "掃碼", "list": ["dpapi:CCCC", "ok"]}
    })");
    const fs::path dest = root() / "out.json";
    ASSERT_TRUE(settings_transfer::write_export(dest, s));
    const std::string text = read_file(dest);
    const Json out = Json::parse(text);
    EXPECT_EQ(out["theme"], "海洋藍");
    // The export carries no master_key, so the strict mode is not carried either and the free one
    // is written in its place.
    EXPECT_EQ(out["operation_mode"], "自由模式");
    EXPECT_FALSE(out.contains("master_key"));
    EXPECT_EQ(out["line_relay"], Json::parse(R"({"relay_url": "https://relay.example", "shop_id": "S1"})"));
    EXPECT_EQ(out["cloud_backup"], Json::parse(R"({"enabled": true, "last_upload_date": "2026-03-14"})"));
    // A marked list item is removed and not blanked, so the list gets shorter.
    EXPECT_EQ(out["payment"], Json::parse(R"({"name": "掃碼", "list": ["ok"]})"));
    EXPECT_EQ(text.find("dpapi:"), std::string::npos);
    EXPECT_NE(text.find("海洋藍"), std::string::npos);  // characters written as themselves
    struct stat st {};
    ASSERT_EQ(::stat(dest.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write,
    // and nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(SettingsTransferTest, OnlyAnObjectWithAKnownKeyOfItsKindIsASettingsFile) {
    // One known key is enough and unknown ones are allowed beside it, but a known key with a value
    // of the wrong kind makes the whole file fail, even when another key is right.
    const struct {
        const char* file;
        bool ours;
    } cases[] = {
        {R"({"theme": "海洋藍"})", true},
        {R"({"auto_notify": {"enabled": true}, "something_new": 1})", true},
        {R"({"idle_lock_minutes": "10"})", true},  // lenient whole number
        {R"([{"theme": "海洋藍"}])", false},
        {R"("theme")", false},
        {R"({})", false},
        {R"({"name": "a list of customers"})", false},
        {R"({"theme": "海洋藍", "line_relay": "not a block"})", false},
        {R"({"theme": 3})", false},
        {R"({"show_brand_name": "yes"})", false},  // stored as true or false only
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_transfer::is_settings_file(Json::parse(c.file)), c.ours) << c.file;
}

TEST_F(SettingsTransferTest, ImportKeepsAccessControlRelayAndCloudBackupOfThisComputer) {
    Json current = Json::parse(R"({
        "theme": "經典", "shop_name": "本店", "operation_mode": "嚴格模式", "master_key": "dpapi:MINE",
        "secure_actions": {"db_restore": true}, "locked_pages": ["SettingsPage"], "idle_lock_enabled": true,
        "idle_lock_minutes": 5, "mobile_access_enabled": true,
        "line_relay": {"relay_url": "https://mine.example", "pull_key": "dpapi:MYPULL"},
        "cloud_backup": {"enabled": true, "key": "dpapi:MYKEY"},
        "payment": {"partner_key": "dpapi:MYPARTNER", "name": "舊"}
    })");
    // Each key that must stay differs from this computer's value, so taking any of them over would
    // show in the last loop.
    const Json file = Json::parse(R"({
        "theme": "海洋藍", "operation_mode": "自由模式", "master_key": "dpapi:THEIRS",
        "secure_actions": {"db_restore": false}, "locked_pages": [], "idle_lock_enabled": false,
        "idle_lock_minutes": 60, "mobile_access_enabled": false,
        "line_relay": {"relay_url": "https://other.example", "pull_key": "plain-pull"},
        "cloud_backup": {"enabled": false, "key": "theirs"},
        "payment": {"partner_key": "dpapi:THEIRPARTNER", "name": "新"},
        "custom_theme_color": "dpapi:ODD", "new_key": [1, "dpapi:X"]
    })");
    // apply_import changes current in place, so the old values are copied first.
    const Json before = current;
    settings_transfer::apply_import(current, file);
    EXPECT_EQ(current["theme"], "海洋藍");
    EXPECT_EQ(current["shop_name"], "本店");  // absent from the file: kept
    // A key this computer does not have yet is taken in, without its marked item.
    EXPECT_EQ(current["new_key"], Json::parse("[1]"));
    // The block is merged field by field: the name comes from the file, the file's marked key is
    // dropped and this computer's own key survives.
    EXPECT_EQ(current["payment"], Json::parse(R"({"partner_key": "dpapi:MYPARTNER", "name": "新"})"));
    // A value that is itself marked is skipped whole, so no empty key is left behind.
    EXPECT_FALSE(current.contains("custom_theme_color"));
    // The relay and cloud backup blocks are compared whole, so their ordinary fields, such as
    // relay_url and enabled, must stay as well as their secrets.
    for (const char* kept :
         {"operation_mode", "master_key", "secure_actions", "locked_pages", "idle_lock_enabled",
          "idle_lock_minutes", "mobile_access_enabled", "line_relay", "cloud_backup"})
        EXPECT_EQ(current[kept], before[kept]) << kept;
}

}  // namespace
}  // namespace tw
