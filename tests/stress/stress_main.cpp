// The thread stress round, built under ThreadSanitizer: the desk's writers
// (save, pickup, delete with refund, top-up) on two threads with the
// scheduler and its automatic backup running, while eight phone clients put
// pickups, new orders and top-ups through the portal's routes. A fixed number
// of operations; afterwards the store's integrity and ledger invariants must
// hold. Any TSan report ends the process with a failure.
//   stress_round [--ops N] [--requests N] [--seed N]
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crash/crash.h"
#include "fuzz_home.h"
#include "net/mobile_portal.h"
#include "net/portal_state.h"
#include "net/web_auth.h"
#include "store/config.h"
#include "store/database.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace {

using tw::DatabaseManager;

constexpr int CLIENTS = 8;
// Built before any thread starts: two regexes compiled at once on two
// threads race in the library's locale cache.
const std::regex seen_re("name=\"seen\" value=\"([^\"]*)\"");
const std::regex token_re("name=\"token\" value=\"([0-9a-f]+)\"");

struct Counts {
    std::atomic<int> pickups{0}, orders{0}, topups{0}, refused{0};
};

class PhoneClient {
public:
    PhoneClient(DatabaseManager& db, Counts& counts, uint64_t seed) : db_(db), counts_(counts), rng_(seed) {}

    void run(int requests) {
        for (int i = 0; i < requests; ++i) {
            const int r = pick(0, 2);
            if (r == 0)
                pickup();
            else if (r == 1)
                new_order();
            else
                top_up();
        }
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    static httplib::Request request(const std::string& method, const std::string& path) {
        static const std::string cookie = "twk_session=" + tw::net::web_auth::make_token("手機");
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.target = path;
        req.remote_addr = "192.168.1.30";
        req.set_header("Host", "shop.local:5050");
        req.set_header("Origin", "https://shop.local:5050");
        req.set_header("Cookie", cookie);
        return req;
    }
    static httplib::Response send(const httplib::Request& req) {
        httplib::Response res;
        tw::net::portal::handle(req, res);
        if (res.status != 200 && res.status != 303) {
            std::fprintf(stderr, "stress: %s %s answered %d: %s\n", req.method.c_str(), req.path.c_str(),
                         res.status, res.body.substr(0, 300).c_str());
            std::abort();
        }
        return res;
    }
    std::string random_id(const char* sql) {
        const auto rows = db_.fetch_or_empty(sql);
        if (rows.empty()) return {};
        return rows[static_cast<size_t>(pick(0, static_cast<int>(rows.size()) - 1))][0].as_text();
    }
    static bool has(const std::string& body, const char* text) {
        return body.find(text) != std::string::npos;
    }

    void pickup() {
        const std::string oid =
            random_id("SELECT oid FROM orders WHERE status = '待出' ORDER BY oid DESC LIMIT 20");
        if (oid.empty()) return;
        // As a phone does: the page first, then its form with the page's mark.
        const auto page = send(request("GET", "/pickup/" + oid));
        std::smatch m;
        auto req = request("POST", "/pickup/" + oid);
        // An order taken or deleted since the list was read has no form.
        if (std::regex_search(page.body, m, seen_re)) req.params = {{"seen", m[1].str()}};
        const auto res = send(req);
        // Another client or the desk may have taken or deleted it first.
        (has(res.body, "取件完成") && !has(res.body, "處理失敗") ? counts_.pickups : counts_.refused)++;
    }

    void new_order() {
        const std::string cust = random_id("SELECT id FROM customers");
        if (cust.empty()) return;
        static const char* PAY[] = {"unpaid", "cash", "sv"};
        auto req = request("POST", "/api/no_submit");
        req.set_header("Content-Type", "application/json");
        const tw::Json body{{"cust_id", cust},
                            {"items", tw::Json::array({tw::Json{{"name", "襯衫"},
                                                                {"method", "水洗"},
                                                                {"price", 80 + 10 * pick(0, 20)},
                                                                {"qty", pick(1, 3)},
                                                                {"uid", ""}}})},
                            {"payment", PAY[pick(0, 2)]},
                            {"oid", ""},
                            {"rush", false}};
        req.body = body.dump();
        const auto answer = tw::Json::parse(send(req).body, nullptr, false);
        // A wallet too small for the order is refused; that is an answer too.
        (answer.is_object() && answer.value("ok", false) ? counts_.orders : counts_.refused)++;
    }

    void top_up() {
        const std::string cust = random_id("SELECT id FROM customers");
        if (cust.empty()) return;
        const auto form = send(request("GET", "/topup/" + cust));
        std::smatch m;
        if (!std::regex_search(form.body, m, token_re)) {
            std::fprintf(stderr, "stress: no top-up form for %s\n", cust.c_str());
            std::abort();
        }
        auto req = request("POST", "/topup/" + cust);
        req.params = {{"token", m[1].str()}, {"real", std::to_string(100 * pick(1, 20))}, {"bonus", "0"}};
        const auto res = send(req);
        (has(res.body, "儲值成功") ? counts_.topups : counts_.refused)++;
    }

    DatabaseManager& db_;
    Counts& counts_;
    std::mt19937_64 rng_;
};

long arg(int argc, char** argv, const char* name, long def) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == name) return std::strtol(argv[i + 1], nullptr, 10);
    return def;
}

}  // namespace

int main(int argc, char** argv) {
    const long ops = arg(argc, argv, "--ops", 150);
    const long requests = arg(argc, argv, "--requests", 25);
    const uint64_t seed = static_cast<uint64_t>(arg(argc, argv, "--seed", std::random_device{}()));
    std::printf("stress: %ld desk operations per writer, %d phone clients x %ld requests, seed %llu\n", ops,
                CLIENTS, requests, static_cast<unsigned long long>(seed));
    tw::fuzz::home();
    // The portal signs in against the admin password.
    if (!tw::update_ui_settings([](tw::Json& j) { j["master_key"] = *tw::encrypt_secret("2468"); })) return 2;

    Counts counts;
    tw::crash::WriterOptions opt;
    opt.seed = seed;
    opt.round = 1;
    opt.max_ops = ops;
    opt.alongside = [&](DatabaseManager& db) {
        tw::net::MobilePortalState::set_store(&db);
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; ++c)
            clients.emplace_back(
                [&, c] { PhoneClient(db, counts, seed * 31 + c).run(static_cast<int>(requests)); });
        for (auto& t : clients) t.join();
        tw::net::MobilePortalState::set_store(nullptr);
    };
    if (const int rc = tw::crash::run_writer(opt); rc != 0) return rc;

    const auto acks = tw::crash::read_acks(tw::crash::ack_file());
    auto problems = tw::crash::check_store(tw::crash::store_file(), acks);
    std::error_code ec;
    bool backed_up = false;
    for (const auto& e : std::filesystem::directory_iterator(tw::config::BACKUP_DIR(), ec))
        backed_up = backed_up || e.is_regular_file();
    if (!backed_up) problems.push_back("the automatic backup did not run during the round");
    if (counts.pickups == 0 || counts.orders == 0 || counts.topups == 0)
        problems.push_back("the phone clients did not get every kind of write through");
    std::printf(
        "stress: %zu desk writes acknowledged; phone: %d pickups, %d orders, %d top-ups, %d refused\n",
        acks.size(), counts.pickups.load(), counts.orders.load(), counts.topups.load(),
        counts.refused.load());
    for (const auto& p : problems) std::fprintf(stderr, "stress: %s\n", p.c_str());
    if (problems.empty()) std::printf("stress: integrity and ledger invariants hold\n");
    return problems.empty() ? 0 : 1;
}
