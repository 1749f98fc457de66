// The phone portal for browser tests: a fresh data folder with a seeded
// store, the portal on a certificate of a test CA, and the files a browser
// script needs. Prints one line
//   READY <port> <session cookie value> <data folder>
// and serves until "stop" (portal off, answers "STOPPED") or end of input.
// "workspace" opens a desk photo workspace on order 202603150001 (answers
// "WORKSPACE"); "channel" starts the photo channel for that order (answers
// "CHANNEL <upload address>").
#include "net/portal_host.h"

#include <stdlib.h>
#include <unistd.h>

#include <QGuiApplication>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "net/mobile_portal.h"
#include "net/photo_channel.h"
#include "net/portal_photos.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "shell/barcodes.h"
#include "store/clock.h"
#include "store/database.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "support/test_ca.h"

namespace fs = std::filesystem;
using namespace tw;

namespace {

class TestCaKeeper : public net::PortalHostKeeper {
public:
    explicit TestCaKeeper(net::CertPair pair) : pair_(std::move(pair)) {}
    std::string hostname() override { return "127.0.0.1"; }
    std::optional<net::CertPair> usable_cert(const std::string&) override { return pair_; }

private:
    net::CertPair pair_;
};

void seed(DatabaseManager& db) {
    const std::string today = today_text();
    auto order = [&](const char* oid, const char* name, const char* pm) {
        db.execute_sql(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, payment_method) "
            "VALUES (?, ?, 'C1', ?, '0912000111', 300, '', '待出', ?)",
            {oid, today + " 09:00:00", name, pm});
        db.execute_sql(
            "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, color2) "
            "VALUES (?, '襯衫', '水洗', '藍色', '', 300, 1, 300, '')",
            {oid});
    };
    order("202603150001", "王小明", "未付");
    order("202603150002", "<b>林</b>", "現金");
    // The new-order page: a customer with a small balance and two services.
    db.execute_sql(
        "INSERT INTO customers (id, name, phone, note, created_at, balance) VALUES ('00001', '陳大文', "
        "'0933000222', '', ?, 50)",
        {today});
    db.execute_sql(
        "INSERT INTO services (name, price_wash, price_dry, category) VALUES ('襯衫', 100, 0, '衣服類'), "
        "('西裝', 300, 400, '衣服類')");
    // Names that must reach the page's scripts as text, never as markup or code.
    db.execute_sql(
        "INSERT INTO customers (id, name, phone, note, created_at, balance) VALUES ('00002', ?, "
        "'0955000333', '', ?, 0)",
        {"王'\"<i>x</i>", today});
    db.execute_sql("INSERT OR IGNORE INTO global_tags (name) VALUES ('VIP'), (?)", {"常客'\""});
}

// A desk photo workspace on the first seeded order that takes each phone
// photo as the desk does: the file leaves the temporary name.
void open_workspace(const fs::path& home) {
    const std::string oid = "202603150001";
    const fs::path dir = home / "photos" / oid;
    fs::create_directories(dir);
    net::MobilePortalState::register_workspace(
        oid, dir.string(),
        [dir](const std::string& temp, const std::string& suffix) {
            std::error_code ec;
            fs::rename(temp, dir / ("desk_" + suffix + "_" + fs::path(temp).filename().string()), ec);
        },
        net::PhotoWorkspace{oid, "", {}});
}

void write_qr(const fs::path& dir, const char* name, const std::string& text) {
    const QImage img = shell::make_qr_image(text, 6);
    img.save(QString::fromStdString((dir / (std::string(name) + ".png")).string()), "PNG");
}

// Ten ports in a row away from the shop's own range; the portal takes the
// first free one, so two hosts in one range still each get a port.
int port_base() {
    return 21000 + (::getpid() % 3000) * 10;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tmpl = (fs::temp_directory_path() / "tw_portal_host_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 2;
    const fs::path root = tmpl;
    for (const char* d : {"home", "config", "qr"}) fs::create_directories(root / d);
    ::setenv("TIDEWICK_HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("TZ", "Asia/Taipei", 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);

    test::TestCa ca;
    ca.write_pem(root / "ca.pem");
    const auto leaf = ca.issue_server();
    net::EnterpriseMobilePortal::set_host_keeper(
        std::make_shared<TestCaKeeper>(net::CertPair{leaf.cert_pem, leaf.key_pem}));

    update_ui_settings([](Json& j) {
        j["master_key"] = *encrypt_secret("2468");
        j["shop_name"] = "好洗";
        j["auto_expected_date"] = true;
        j["default_turnaround_days"] = 3;
        j["topup_bonus_enabled"] = true;
        j["topup_bonus_threshold"] = 1000;
        j["topup_bonus_amount"] = 100;
    });
    int rc = 0;
    {
        DatabaseManager db(root / "home" / "laundry.db", false);
        seed(db);
        write_qr(root / "qr", "order", "202603150001");
        write_qr(root / "qr", "unknown", "202603159999");
        write_qr(root / "qr", "invoice", "AB12345678901234567890");
        write_qr(root / "qr", "nine", "123456789");
        write_qr(root / "qr", "fifteen", "123456789012345");

        net::EnterpriseMobilePortal::start(&db, port_base(), port_base() + 10);
        for (int i = 0; i < 1000 && !net::EnterpriseMobilePortal::running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!net::EnterpriseMobilePortal::running()) {
            std::cerr << "portal did not start\n";
            rc = 1;
        } else {
            std::cout << "READY " << net::EnterpriseMobilePortal::actual_port() << ' '
                      << net::web_auth::make_token("管理員") << ' ' << root.string() << std::endl;
            for (std::string line; std::getline(std::cin, line);) {
                if (line == "stop") {
                    net::EnterpriseMobilePortal::stop();
                    std::cout << "STOPPED" << std::endl;
                } else if (line == "workspace") {
                    open_workspace(root / "home");
                    std::cout << "WORKSPACE" << std::endl;
                } else if (line == "channel") {
                    net::PhotoChannel::start(&db, nullptr, port_base() + 10, port_base() + 20);
                    std::cout << "CHANNEL " << net::PhotoChannel::url_for("127.0.0.1", "202603150001", "")
                              << std::endl;
                }
            }
        }
        net::PhotoChannel::stop();
        net::MobilePortalState::clear_workspace("202603150001");
        net::EnterpriseMobilePortal::stop();
        net::portal::join_album_resyncs();
        net::EnterpriseMobilePortal::set_host_keeper(nullptr);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
    return rc;
}
