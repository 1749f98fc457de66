// The release made from the built program: its folder layout, the loader
// taking the bundled libraries, and the updater installing it both as the
// full package and from its single parts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "net/update_signing.h"
#include "net/updater.h"
#include "platform/core/error_log.h"
#include "store/config.h"
#include "store/database.h"
#include "support/fake_relay.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

namespace up = net::updater;
using J = nlohmann::ordered_json;

// Collects the command's standard output; stderr shows up only if the command redirects it. The
// status is the raw value from pclose, so 0 means a clean exit but other values are not plain exit
// codes. If popen fails, status is left untouched, so callers should preset it to a failing value.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int st = pclose(p);
    if (status) *status = st;
    return out;
}

// Wraps a path in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and reopens it: a'b becomes 'a'\''b'.
std::string quoted(const fs::path& p) {
    std::string q = "'";
    for (char c : p.string()) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Reads bytes unchanged, which hashes and zip data need. A file that cannot be opened gives an
// empty string, not an error.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a temporary home, a local HTTPS peer to download from and a release key the
// updater is told to accept. The updater overrides are process-wide, so whatever SetUp switches
// on, TearDown must switch off.
class ReleasePackageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        trusted = std::make_unique<ScopedEnv>(up::TEST_UPDATE_PUBKEYS_ENV, release_key.public_hex());
        up::set_frozen_for_test(true);
        // The swap script gives up at once: these tests look at the staged folder.
        up::set_swap_timing_for_test(std::pair{1, 0});
        dl = std::make_unique<FakeHttpsPeer>(root() / "dl");
    }
    // Undoes SetUp roughly backwards. The peer was given a folder below root(), so it goes before
    // the base class cleans up.
    void TearDown() override {
        up::clear_pending_stage();
        up::set_frozen_for_test(std::nullopt);
        up::set_swap_timing_for_test(std::nullopt);
        dl.reset();
        trusted.reset();
        TempHomeTest::TearDown();
    }
    // The manifest the release script wrote, served and signed as the vendor would.
    J signed_manifest(const fs::path& dist, bool with_parts) {
        // Every edit to the manifest has to come before the signing at the end, because the
        // signature covers the payload built from the fields as they then stand.
        J m = J::parse(slurp(dist / "manifest.json"));
        const std::string pkg = slurp(dist / m.value("package", ""));
        dl->always("GET", "/pkg.zip", FakeReply::raw(pkg));
        m["url"] = dl->base_url() + "/pkg.zip";
        m["notes"] = "";
        if (with_parts) {
            m["parts"]["base"] = dl->base_url() + "/parts/";
            // The executable stays installed; the folders may be fetched.
            for (const char* part : {"internal", "assets"}) {
                // Parts are stored and served under their own hash, so the URL is the base plus
                // the hash.
                const std::string sha = m["signed_parts"][part];
                dl->always("GET", "/parts/" + sha, FakeReply::raw(slurp(dist / "parts" / sha)));
            }
        } else {
            // With both fields gone, the full package is the only source the manifest offers.
            m.erase("parts");
            m.erase("signed_parts");
        }
        m.erase("package");
        m["sig"] = release_key.sign_b64(up::manifest_payload(m));
        return m;
    }
    static std::string sha(const fs::path& p) { return up::sha256_of(p).value_or("<unreadable>"); }

    SigningKey release_key;
    std::unique_ptr<ScopedEnv> trusted;
    std::unique_ptr<FakeHttpsPeer> dl;
};

TEST_F(ReleasePackageTest, ReleaseOfTheBuiltProgramInstallsAsPackageAndAsParts) {
    const fs::path build = fs::path(QCoreApplication::applicationDirPath().toStdString()).parent_path();
    const fs::path dist = root() / "dist";
    // Starts as a failure so that a popen that never ran the script cannot pass the check below.
    int status = -1;
    const std::string log =
        run(std::string(quoted(fs::path(TW_SOURCE_DIR) / "scripts" / "package")) + " --build-dir " +
                quoted(build) + " --out " + quoted(dist) + " --version 3.5.0 2>&1",
            &status);
    ASSERT_EQ(status, 0) << log;

    // The program folder: the executable, its own libraries and plugins, the
    // assets and the fingerprint of the parts it was made from.
    const fs::path rel = dist / "Tidewick";
    struct stat st {};
    ASSERT_EQ(::stat((rel / up::EXE_NAME).c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: 0755 is writable by the owner,
    // readable and executable by all.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(fs::is_regular_file(rel / "_internal" / "libQt6Core.so.6"));
    EXPECT_TRUE(fs::is_regular_file(rel / "_internal" / "plugins" / "platforms" / "libqxcb.so"));
    EXPECT_TRUE(fs::is_directory(rel / "assets" / "emojis"));
    const J component = J::parse(slurp(rel / up::COMPONENT_FILE));
    EXPECT_EQ(component.value("exe_sha", ""), sha(rel / up::EXE_NAME));
    EXPECT_EQ(component.value("version", ""), "3.5.0");
    // A missing key falls back to "-", which names no part, so the check fails and prints the key.
    for (const char* key : {"exe_sha", "internal_sha", "assets_sha"})
        EXPECT_TRUE(fs::is_regular_file(dist / "parts" / component.value(key, "-"))) << key;
    for (const auto& e : fs::recursive_directory_iterator(rel))
        EXPECT_FALSE(e.is_symlink()) << e.path() << ": the updater refuses links";

    // The loader takes the bundled libraries, not the system's.
    const std::string ldd = run("ldd " + quoted(rel / up::EXE_NAME));
    // ldd prints "name => path", so matching the full path below _internal tells the bundled copy
    // from a system one of the same name.
    for (const char* lib : {"libQt6Core.so.6", "libQt6Widgets.so.6", "libzint.so.2.11"})
        EXPECT_NE(ldd.find(std::string(lib) + " => " + (rel / "_internal" / lib).string()), std::string::npos)
            << lib << "\n"
            << ldd;

    // The full package over an installed older version with the shop's data.
    write_file(home() / up::EXE_NAME, "old-exe");
    // This library is not in the release and must be gone from the staged folder, while the custom
    // logo below must be carried over.
    write_file(home() / "_internal" / "lib.so", "old");
    write_file(home() / "assets" / "custom_logo.png", "shop-logo");
    {
        // The block closes the database before the staged folder is examined.
        DatabaseManager db(config::DB_FILE(), false);
        const auto r =
            up::apply_update(signed_manifest(dist, false), home(), std::nullopt, std::nullopt, nullptr, &db);
        ASSERT_TRUE(r.ok) << r.message;
    }
    fs::path staged = up::pending_stage().new_dir;
    EXPECT_EQ(sha(staged / up::EXE_NAME), sha(rel / up::EXE_NAME));
    ASSERT_EQ(::stat((staged / up::EXE_NAME).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(sha(staged / "_internal" / "libQt6Core.so.6"), sha(rel / "_internal" / "libQt6Core.so.6"));
    EXPECT_FALSE(fs::exists(staged / "_internal" / "lib.so"));
    EXPECT_EQ(slurp(staged / "assets" / "custom_logo.png"), "shop-logo");
    EXPECT_TRUE(fs::is_regular_file(staged / "laundry.db"));
    EXPECT_FALSE(fs::exists(staged / up::COMPONENT_FILE)) << "no signed part hashes, no fingerprint";
    EXPECT_EQ(dl->received("GET", "/pkg.zip").size(), 1u);
    up::clear_pending_stage();

    // From single parts, over the release as installed: what the fingerprint
    // names is copied, nothing is fetched.
    dl->clear_received();
    auto r = up::apply_update(signed_manifest(dist, true), rel);
    ASSERT_TRUE(r.ok) << r.message;
    staged = up::pending_stage().new_dir;
    EXPECT_TRUE(dl->received().empty());
    // ordered_json keeps its keys in sequence, so this compares their order as well as their
    // values.
    EXPECT_EQ(J::parse(slurp(staged / up::COMPONENT_FILE)), component);
    EXPECT_EQ(sha(staged / up::EXE_NAME), sha(rel / up::EXE_NAME));
    up::clear_pending_stage();

    // An older fingerprint: the folders come from their parts.
    J older = component;
    // Only the two folder hashes change. exe_sha still matches, so the executable can be copied
    // from rel; signed_manifest serves no part for it.
    older["internal_sha"] = std::string(64, '0');
    older["assets_sha"] = std::string(64, '0');
    write_file(rel / up::COMPONENT_FILE, older.dump());
    r = up::apply_update(signed_manifest(dist, true), rel);
    ASSERT_TRUE(r.ok) << r.message;
    staged = up::pending_stage().new_dir;
    EXPECT_TRUE(dl->received("GET", "/pkg.zip").empty());
    EXPECT_EQ(dl->received("GET", "/parts/" + component.value("internal_sha", "")).size(), 1u);
    EXPECT_EQ(dl->received("GET", "/parts/" + component.value("assets_sha", "")).size(), 1u);
    EXPECT_EQ(sha(staged / "_internal" / "libQt6Core.so.6"), sha(rel / "_internal" / "libQt6Core.so.6"));
    EXPECT_EQ(sha(staged / "_internal" / "plugins" / "platforms" / "libqxcb.so"),
              sha(rel / "_internal" / "plugins" / "platforms" / "libqxcb.so"));
    EXPECT_TRUE(fs::is_directory(staged / "assets" / "emojis"));
    // component was read before the file in rel was overwritten, so this shows the staged
    // fingerprint names the new parts, not the older ones.
    EXPECT_EQ(J::parse(slurp(staged / up::COMPONENT_FILE)), component);
}

}  // namespace
}  // namespace tw::test
