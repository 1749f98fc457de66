/*
 * Construction does the whole setup in order: certificate files and trust bundle, four ports, the
 * config that names them, then two child processes. It returns once an HTTPS fetch of the ACME
 * directory succeeds. From then on a test points its client at directory_url() and edits DNS
 * records through set_txt() and clear_txt(), which reach the challenge server that pebble uses as
 * its resolver. The destructor stops and reaps both children, while the environment variable
 * naming the trust bundle stays set.
 */
#pragma once
// Debian's pebble ACME server and its challenge test server, run on free
// loopback ports for one test and ended by PID. Pebble's own TLS uses a
// certificate from a test CA that the client is told to trust.
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/acme_client.h"
#include "net/https_client.h"
#include "support/test_ca.h"
#include "support/wait.h"

extern char** environ;

namespace tw::test {

// sin_port stays zero, so bind() lets the kernel choose an unused port and getsockname() reads the
// choice back. The socket is closed before returning so that a server can bind the same number.
inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free port");
    const int port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

class PebbleServers {
public:
    explicit PebbleServers(const std::filesystem::path& dir) {
        std::filesystem::create_directories(dir);
        const TestLeaf leaf = ca_.issue_server();
        write(dir / "pebble_cert.pem", leaf.cert_pem);
        write(dir / "pebble_key.pem", leaf.key_pem);
        // Keep trusting the CAs of fakes started earlier in this test.
        std::string bundle = ca_.pem();
        // The variable has to be read before setenv() below replaces it. The newline keeps the
        // last line of one certificate apart from the first line of the next.
        if (const char* prior = ::getenv(net::TEST_CA_FILE_ENV)) bundle += "\n" + read(prior);
        write(dir / "pebble_ca_bundle.pem", bundle);
        ::setenv(net::TEST_CA_FILE_ENV, (dir / "pebble_ca_bundle.pem").c_str(), 1);

        dns_port_ = free_loopback_port();
        chall_port_ = free_loopback_port();
        acme_port_ = free_loopback_port();
        mgmt_port_ = free_loopback_port();
        // The paths are pasted in without JSON escaping, so `dir` must not contain quotes or
        // backslashes.
        const std::string cfg = R"({"pebble": {"listenAddress": "127.0.0.1:)" + std::to_string(acme_port_) +
                                R"(", "managementListenAddress": "127.0.0.1:)" + std::to_string(mgmt_port_) +
                                R"(", "certificate": ")" + (dir / "pebble_cert.pem").string() +
                                R"(", "privateKey": ")" + (dir / "pebble_key.pem").string() +
                                R"(", "httpPort": 5002, "tlsPort": 5001, "ocspResponderURL": "",
                                   "externalAccountBindingRequired": false}})";
        write(dir / "pebble.json", cfg);

        const std::string dns = "127.0.0.1:" + std::to_string(dns_port_);
        // The DNS server starts first because pebble resolves through it; both command lines take
        // the address from the same string.
        chall_pid_ = spawn(
            {"pebble-challtestsrv", "-dns01", dns, "-management", "127.0.0.1:" + std::to_string(chall_port_),
             "-http01", "", "-https01", "", "-tlsalpn01", ""},
            {}, dir / "challtestsrv.log");
        // These settings keep runs repeatable: no random sleep before validation, no deliberately
        // rejected nonces and no reuse of earlier authorizations.
        pebble_pid_ = spawn({"pebble", "-config", (dir / "pebble.json").string(), "-dnsserver", dns},
                            {"PEBBLE_VA_NOSLEEP=1", "PEBBLE_WFE_NONCEREJECT=0", "PEBBLE_AUTHZREUSE=0"},
                            dir / "pebble.log");
        // spawn() returns before pebble listens, so a 200 from the directory is the readiness
        // signal. Each request may take 2 seconds within the 30 second limit.
        const bool up = wait_until(
            [&] {
                net::HttpsRequest q;
                q.url = directory_url();
                q.timeout = std::chrono::seconds(2);
                return net::https_request(q).status == 200;
            },
            std::chrono::seconds(30));
        if (!up) throw std::runtime_error("pebble did not come up: " + read(dir / "pebble.log"));
    }
    ~PebbleServers() {
        for (pid_t p : {pebble_pid_, chall_pid_}) {
            // A PID of -1 means never started; kill() would take it as every process this user may
            // signal.
            if (p <= 0) continue;
            ::kill(p, SIGTERM);
            // Waiting reaps the child, so no zombie is left behind and its ports are free again.
            int st = 0;
            ::waitpid(p, &st, 0);
        }
    }
    // A copy would signal and wait for the same PIDs a second time.
    PebbleServers(const PebbleServers&) = delete;
    PebbleServers& operator=(const PebbleServers&) = delete;

    std::string directory_url() const { return "https://127.0.0.1:" + std::to_string(acme_port_) + "/dir"; }
    // The root pebble issues under (PEM).
    std::string root_pem() const {
        net::HttpsRequest q;
        q.url = "https://127.0.0.1:" + std::to_string(mgmt_port_) + "/roots/0";
        return net::https_request(q).body;
    }
    // Places or removes a TXT record in the challenge server's DNS.
    bool set_txt(const std::string& host, const std::string& value) const {
        return post("/set-txt", nlohmann::json{{"host", host}, {"value", value}}.dump());
    }
    bool clear_txt(const std::string& host) const {
        return post("/clear-txt", nlohmann::json{{"host", host}}.dump());
    }

private:
    bool post(const std::string& path, const std::string& body) const {
        httplib::Client c("127.0.0.1", chall_port_);
        auto r = c.Post(path, body, "application/json");
        // The result tests false when no answer came, so a refused connection and a non-200 status
        // look the same to the caller.
        return r && r->status == 200;
    }
    static void write(const std::filesystem::path& p, const std::string& s) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out << s;
    }
    // A missing file reads as an empty string, not an error.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
                       const std::filesystem::path& log) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // All strings are stored before any pointer is taken, because growing the vector moves
        // them and would leave dangling pointers in envp.
        std::vector<std::string> env_store;
        for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
        for (const auto& e : extra_env) env_store.push_back(e);
        std::vector<char*> envp;
        for (auto& e : env_store) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        // The actions run in the order added: stdout must already be the log when stderr is
        // duplicated from it.
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        // The program is looked up on PATH, and failure comes back as the return value, not
        // through errno.
        const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
        return pid;
    }

    TestCa ca_{"Pebble Listener Test CA"};
    int dns_port_ = 0, chall_port_ = 0, acme_port_ = 0, mgmt_port_ = 0;
    pid_t chall_pid_ = -1, pebble_pid_ = -1;
};

}  // namespace tw::test
