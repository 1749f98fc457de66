// The phone portal's cost per answer: the pending list of 50 orders through
// the adapter (TLS, gate, route table, page, head tags) beside a bare TLS
// server saying hello, with 1 and 16 clients on keep-alive connections.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "net/mobile_portal.h"
#include "net/portal_cert.h"
#include "net/web_auth.h"
#include "store/database.h"
#include "store/security.h"
#include "store/settings_file.h"

namespace {

// Shared by both benchmarks and by main. The object is made once on the heap and never deleted, so
// main has to stop the servers and join the thread itself.
struct Servers {
    int portal_port = 0;
    int bare_port = 0;
    std::string cookie;
    std::unique_ptr<tw::DatabaseManager> db;
    std::unique_ptr<httplib::SSLServer> bare;
    std::thread bare_thread;
};

// Built on the first call. Initialising a function-local static is thread-safe, so when 16
// benchmark threads arrive together one builds and the others wait for the finished object.
Servers& servers() {
    static Servers* s = [] {
        auto* out = new Servers;
        const auto dir = std::filesystem::temp_directory_path() / "tw_bench_portal";
        // Leftovers of an earlier run go first, since the same 50 order numbers are inserted each
        // time.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "config");
        ::setenv("TIDEWICK_HOME", dir.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        tw::update_ui_settings([](tw::Json& j) { j["master_key"] = *tw::encrypt_secret("2468"); });
        out->cookie = "twk_session=" + tw::net::web_auth::make_token("管理員");

        out->db = std::make_unique<tw::DatabaseManager>(dir / "laundry.db", false);
        // Pads to two digits so that dates sort as text: 4 gives 2026-03-04, 12 gives 2026-03-12.
        const auto day = [](int d) {
            return std::string(d < 10 ? "2026-03-0" : "2026-03-") + std::to_string(d);
        };
        // Row 17, for example, gets oid 202603150017, date 2026-03-04 09:00:00, total 317 and
        // expected date 2026-03-17. Odd rows are paid in cash and even ones unpaid, 25 of each.
        for (int i = 0; i < 50; ++i) {
            const std::string oid = "2026031500" + std::string(i < 10 ? "0" : "") + std::to_string(i);
            out->db->execute_sql(
                "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, "
                "expected_date, "
                "payment_method) VALUES (?, ?, 'C1', ?, '0912000111', ?, '', '待出', ?, ?)",
                {oid, day(1 + i % 14) + " 09:00:00", "顧客" + std::to_string(i), 300 + i, day(10 + i % 10),
                 i % 2 ? "現金" : "未付"});
        }
        tw::net::EnterpriseMobilePortal::start(out->db.get());
        // The port is asked for only once the portal reports that it is running.
        while (!tw::net::EnterpriseMobilePortal::running())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out->portal_port = tw::net::EnterpriseMobilePortal::actual_port();

        const auto pair = *tw::net::ensure_self_signed_cert();
        out->bare = std::make_unique<httplib::SSLServer>(
            [pair](SSL_CTX& ctx) { return tw::net::load_server_cert(ctx, pair); });
        out->bare->set_tcp_nodelay(true);
        // In httplib a keep-alive connection holds its worker between requests, so the pool must
        // be larger than the 16 clients or some would wait for a free thread.
        out->bare->new_task_queue = [] { return new httplib::ThreadPool(48); };
        out->bare->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("hello", "text/plain");
        });
        // Binding first makes the port known here; listen_after_bind then blocks, hence the
        // thread.
        out->bare_port = out->bare->bind_to_any_port("127.0.0.1");
        out->bare_thread = std::thread([out] { out->bare->listen_after_bind(); });
        while (!out->bare->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return out;
    }();
    return *s;
}

// Each benchmark thread has its own client. The connection opens with the first Get, so its
// handshake falls in the first iteration and is spread over the rest.
void run_client(benchmark::State& state, int port, const std::string& path, const std::string& cookie) {
    httplib::SSLClient cli("127.0.0.1", port);
    // Our own self-signed server on this machine.
    cli.enable_server_certificate_verification(false);
    cli.set_keep_alive(true);
    cli.set_tcp_nodelay(true);
    httplib::Headers headers;
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    for (auto _ : state) {
        auto res = cli.Get(path.c_str(), headers);
        // Without the status check, a redirect or an error page would be timed as an answer. The
        // loop must be left after SkipWithError.
        if (!res || res->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(res->body.size());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PortalPending50(benchmark::State& state) {
    // Fetched before the loop, so building the servers is not timed.
    auto& s = servers();
    run_client(state, s.portal_port, "/pending", s.cookie);
}
// Wall time, because a client mostly waits for its answer and CPU time would leave that out.
BENCHMARK(BM_PortalPending50)->Threads(1)->Threads(16)->UseRealTime();

void BM_BareTlsHello(benchmark::State& state) {
    auto& s = servers();
    run_client(state, s.bare_port, "/hello", "");
}
BENCHMARK(BM_BareTlsHello)->Threads(1)->Threads(16)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // If a filter ran no benchmark, this call builds the servers just to stop them.
    auto& s = servers();
    s.bare->stop();
    s.bare_thread.join();
    tw::net::EnterpriseMobilePortal::stop();
    return 0;
}
