#include "net/edge_server.h"

#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace tw::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Room for a whole header plus one read of body.
constexpr size_t READ_CHUNK = 64 * 1024;
// What a refused connection may still send us before we close on it.
constexpr size_t DRAIN_BYTES = 1u << 20;
constexpr std::chrono::seconds DRAIN_TIME{2};
constexpr size_t MULTIPART_MAX_PARTS = 1000;
constexpr size_t MULTIPART_MAX_PART_HEAD = 8 * 1024;

// ASCII letters compared without case, as header names and tokens are.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view view(beast::string_view s) {
    return {s.data(), s.size()};
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

std::string_view trim_view(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The workers: one io_context run by threads made with the stack size asked
// for (neither std::thread nor asio's own pool takes one).
class WorkerPool {
public:
    WorkerPool(int threads, size_t stack) : guard_(asio::make_work_guard(ctx_)) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        if (stack > 0)
            pthread_attr_setstacksize(&attr, std::max(stack, static_cast<size_t>(PTHREAD_STACK_MIN)));
        for (int i = 0; i < threads; ++i) {
            pthread_t t;
            const int err = pthread_create(&t, &attr, &WorkerPool::work, this);
            if (err != 0) {
                pthread_attr_destroy(&attr);
                stop();
                join();
                throw std::system_error(err, std::generic_category(), "worker thread");
            }
            threads_.push_back(t);
        }
        pthread_attr_destroy(&attr);
    }
    ~WorkerPool() {
        stop();
        join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    asio::io_context& context() { return ctx_; }
    // Work not yet started is dropped.
    void stop() { ctx_.stop(); }
    // Once the work queued has run (none after stop()), the threads end.
    void join() {
        std::lock_guard lk(join_mu_);
        guard_.reset();
        for (pthread_t t : threads_) pthread_join(t, nullptr);
        threads_.clear();
    }

private:
    static void* work(void* self) {
        auto& ctx = static_cast<WorkerPool*>(self)->ctx_;
        for (;;) {
            try {
                ctx.run();
                return nullptr;
            } catch (const std::exception& e) {
                spdlog::error("手機端工作執行緒錯誤: {}", e.what());
            }
        }
    }

    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::mutex join_mu_;
    std::vector<pthread_t> threads_;
};

}  // namespace

// The value of `key` among "; key=value" parameters (quoted or not), or none.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
    size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        const size_t eq = value.find('=', i);
        const size_t semi = value.find(';', i);
        if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
            i = semi;
            continue;
        }
        const std::string_view name = trim_view(value.substr(i, eq - i));
        size_t j = eq + 1;
        std::string v;
        if (j < value.size() && value[j] == '"') {
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size()) ++j;
                v += value[j];
            }
            if (j >= value.size()) return std::nullopt;  // no closing quote
            ++j;
            i = value.find(';', j);
        } else {
            const size_t stop = value.find(';', j);
            v = std::string(
                trim_view(value.substr(j, stop == std::string_view::npos ? value.npos : stop - j)));
            i = stop;
        }
        if (iequals(name, key)) return v;
    }
    return std::nullopt;
}

// One multipart/form-data body, whole in memory.
bool parse_multipart(std::string_view body, const std::string& boundary, httplib::MultipartFormDataMap& out) {
    const std::string delim = "--" + boundary;
    const std::string sep = "\r\n" + delim;
    size_t pos = 0;
    if (!body.starts_with(delim)) {
        pos = body.find(sep);  // a preamble before the first part
        if (pos == std::string_view::npos) return false;
        pos += 2;
    }
    pos += delim.size();
    for (size_t parts = 0;; ++parts) {
        if (body.substr(pos, 2) == "--") return true;  // the closing delimiter; an epilogue is ignored
        if (parts >= MULTIPART_MAX_PARTS) return false;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") return false;
        pos += 2;
        size_t content = 0;
        std::string_view head;
        if (body.substr(pos, 2) == "\r\n") {
            content = pos + 2;
        } else {
            const size_t end = body.find("\r\n\r\n", pos);
            if (end == std::string_view::npos || end - pos > MULTIPART_MAX_PART_HEAD) return false;
            head = body.substr(pos, end - pos);
            content = end + 4;
        }
        const size_t stop = body.find(sep, content);
        if (stop == std::string_view::npos) return false;
        httplib::MultipartFormData f;
        bool named = false;
        size_t line_at = 0;
        while (line_at <= head.size() && !head.empty()) {
            const size_t nl = head.find("\r\n", line_at);
            const std::string_view line =
                head.substr(line_at, nl == std::string_view::npos ? head.npos : nl - line_at);
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) return false;
            const std::string_view name = trim_view(line.substr(0, colon));
            const std::string_view value = trim_view(line.substr(colon + 1));
            if (iequals(name, "Content-Disposition")) {
                if (!starts_with_ci(value, "form-data")) return false;
                const auto n = header_param(value, "name");
                if (!n) return false;
                f.name = *n;
                named = true;
                if (auto fn = header_param(value, "filename")) f.filename = *fn;
            } else if (iequals(name, "Content-Type")) {
                f.content_type = std::string(value);
            }
            if (nl == std::string_view::npos) break;
            line_at = nl + 2;
        }
        if (!named) return false;
        f.content = std::string(body.substr(content, stop - content));
        std::string key = f.name;
        out.emplace(std::move(key), std::move(f));
        pos = stop + sep.size();
    }
}

// ------------------------------------------------------------------ core

struct EdgeServer::Core {
    Core(EdgeHandlers h, EdgeLimits l)
        : handlers(std::move(h)), limits(l), pool(std::max(1, l.workers), l.worker_stack) {}

    EdgeHandlers handlers;
    EdgeLimits limits;
    // Declared before the I/O context: connections it still owns release
    // their places here while it is destroyed.
    std::mutex count_mu;
    std::map<std::string, size_t> per_address;
    size_t open = 0;
    // Places kept per holder (holds_place's answer), whatever the address.
    std::map<std::string, size_t> held;
    // A connection the edge may close to make room for a newcomer: one that
    // has not finished its TLS handshake or its first request header, or
    // one that waits for a body or its next request and holds no place of
    // its own (holds_place said no).
    class Closable {
    public:
        virtual ~Closable() = default;
        // Gives its place back at once and closes; on the I/O thread.
        virtual void evict() = 0;
    };
    // Connections that may be closed for room, oldest first, and how many
    // of them each address holds. I/O thread only.
    struct Waiting {
        std::string addr;
        std::weak_ptr<Closable> conn;
    };
    std::list<Waiting> closable;
    std::map<std::string, size_t> closable_per_address;
    std::optional<asio::ssl::context> tls;
    bool tls_ok = true;

    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer relisten{ioc};
    std::atomic<int> port{0};
    int first = 0, end = 0;
    std::atomic<int> rounds{0};
    std::atomic<bool> stopping{false};
    // Last, so it is joined first.
    WorkerPool pool;

    bool take_place(const std::string& addr) {
        std::lock_guard lk(count_mu);
        size_t& mine = per_address[addr];
        if (open >= limits.total || mine >= limits.per_address) {
            if (mine == 0) per_address.erase(addr);
            return false;
        }
        ++mine;
        ++open;
        return true;
    }
    void give_place(const std::string& addr) {
        std::lock_guard lk(count_mu);
        --open;
        const auto it = per_address.find(addr);
        if (it != per_address.end() && --it->second == 0) per_address.erase(it);
    }

    bool take_hold(const std::string& holder) {
        std::lock_guard lk(count_mu);
        size_t& n = held[holder];
        if (n >= limits.per_address) return false;
        ++n;
        return true;
    }
    void give_hold(const std::string& holder) {
        std::lock_guard lk(count_mu);
        const auto it = held.find(holder);
        if (it != held.end() && --it->second == 0) held.erase(it);
    }

    std::list<Waiting>::iterator enter_closable(const std::string& addr, std::weak_ptr<Closable> conn) {
        ++closable_per_address[addr];
        return closable.insert(closable.end(), Waiting{addr, std::move(conn)});
    }
    void leave_closable(std::list<Waiting>::iterator it) {
        const auto n = closable_per_address.find(it->addr);
        if (n != closable_per_address.end() && --n->second == 0) closable_per_address.erase(n);
        closable.erase(it);
    }

    // At the total cap, closes one connection that may be closed so `addr`
    // may come in: the oldest of the address that holds the most of them,
    // and of those addresses the one holding the most places in all.
    // Oldest alone would let a crowd that reconnects as it is dropped cycle
    // through every place faster than a phone's handshake ends; the crowd's
    // own heaviest address goes first instead, and a phone's few waiting
    // connections last, also when a busy crowd is down to one waiting
    // connection an address as the phone is. False when there is no such
    // connection, none of an address holding as many places as `addr`, or
    // `addr` is at its own cap.
    bool make_room(const std::string& addr) {
        std::map<std::string, size_t> places;
        {
            std::lock_guard lk(count_mu);
            const auto mine = per_address.find(addr);
            if (open < limits.total || (mine != per_address.end() && mine->second >= limits.per_address))
                return false;
            places = per_address;
        }
        const auto places_of = [&](const std::string& a) {
            const auto it = places.find(a);
            return it == places.end() ? size_t{0} : it->second;
        };
        // Never an address lighter than the newcomer's own: a crowd's
        // newcomer cannot push out a phone's one handshake.
        const size_t own = places_of(addr);
        while (!closable.empty()) {
            size_t most = 0;
            for (const auto& [a, n] : closable_per_address)
                if (places_of(a) >= own) most = std::max(most, n);
            size_t most_places = 0;
            for (const auto& [a, n] : closable_per_address)
                if (n == most) most_places = std::max(most_places, places_of(a));
            auto it = std::find_if(closable.begin(), closable.end(), [&](const Waiting& w) {
                return closable_per_address.at(w.addr) == most && places_of(w.addr) == most_places &&
                       most_places >= own;
            });
            if (it == closable.end()) return false;
            if (const auto victim = it->conn.lock()) {
                victim->evict();
                return true;
            }
            leave_closable(it);  // already on its way out
        }
        return false;
    }

    bool listen_on(int p) {
        error_code ec;
        acceptor.close(ec);
        acceptor.open(tcp::v4(), ec);
        if (ec) return false;
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(p)), ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            acceptor.close(ec);
            return false;
        }
        port = p;
        return true;
    }

    void accept();
    void on_accept(const error_code& ec, tcp::socket sock);
    void listen_again();
};

// ------------------------------------------------------------------ connection

namespace {

template <class Stream>
class Connection : public EdgeServer::Core::Closable,
                   public std::enable_shared_from_this<Connection<Stream>> {
public:
    static constexpr bool TLS = std::is_same_v<Stream, TlsStream>;

    // The place of `addr` is taken; the connection gives it back when it
    // goes, also when building it fails halfway.
    template <class... Args>
    Connection(EdgeServer::Core& core, std::string addr, int port, Args&&... args)
        : place_{core, std::move(addr)},
          core_(core),
          port_(port),
          stream_(std::forward<Args>(args)...),
          buf_(core.limits.header_bytes + READ_CHUNK) {}

    ~Connection() override {
        not_closable();
        keep_place_for(std::nullopt);
    }

    void start() {
        closable();
        if constexpr (TLS) {
            lowest().expires_after(core_.limits.handshake);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](const error_code& ec) {
                                        if (ec) return self->close();
                                        self->read_header();
                                    });
        } else {
            read_header();
        }
    }

private:
    using Parser = http::request_parser<http::string_body>;

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    void read_header() {
        req_ = httplib::Request();
        res_ = httplib::Response();
        close_after_ = false;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(core_.limits.header_bytes));
        parser_->body_limit(static_cast<std::uint64_t>(core_.limits.body_bytes));
        if (!holds_place_) closable();
        lowest().expires_after(core_.limits.header);
        http::async_read_header(
            stream_, buf_, *parser_,
            [self = this->shared_from_this()](const error_code& ec, size_t) { self->on_header(ec); });
    }

    void on_header(const error_code& ec) {
        if (ec) {
            if (ec == http::error::header_limit) return refuse(431);
            // A declared body over the largest any route takes.
            if (ec == http::error::body_limit) return refuse(413);
            const bool http_fault =
                ec.category() == http::make_error_code(http::error::bad_target).category();
            if (http_fault && ec != http::error::end_of_stream && ec != http::error::partial_message)
                return refuse(400);
            return close();  // gone, reset or out of time: nobody to answer
        }
        not_closable();
        const auto& head = parser_->get();
        if (head.version() != 10 && head.version() != 11) return refuse(505);
        httplib::Headers headers;
        for (const auto& f : head) headers.emplace(std::string(f.name_string()), std::string(f.value()));
        req_ = EdgeServer::request_from_head(std::string(head.method_string()), std::string(head.target()),
                                             headers);
        req_.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
        req_.remote_addr = place_.addr;
        req_.remote_port = port_;
        lowest().expires_never();
        on_worker(
            [](Connection& c) {
                const auto& h = c.core_.handlers;
                if (h.holds_place)
                    c.keep_place_for(h.holds_place(c.req_));
                else
                    c.holds_place_ = true;
                return h.pre_route && h.pre_route(c.req_, c.res_);
            },
            &Connection::after_pre_route);
    }

    void after_pre_route(bool answered) {
        if (answered) {
            // A body we will not read: the connection ends with this answer.
            if (!parser_->is_done()) close_after_ = true;
            return respond();
        }
        if (!parser_->is_done() && iequals(view(parser_->get()[http::field::expect]), "100-continue")) {
            auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                         parser_->get().version());
            lowest().expires_after(core_.limits.write);
            return http::async_write(stream_, *go,
                                     [self = this->shared_from_this(), go](const error_code& ec, size_t) {
                                         if (ec) return self->close();
                                         self->read_body();
                                     });
        }
        read_body();
    }

    void read_body() {
        if (parser_->is_done()) return on_body();
        if (!holds_place_) closable();
        checkpoint_ = parser_->get().body().size();
        lowest().expires_after(core_.limits.body_window);
        read_more();
    }

    void read_more() {
        http::async_read_some(
            stream_, buf_, *parser_,
            [self = this->shared_from_this()](const error_code& ec, size_t) { self->on_read_some(ec); });
    }

    void on_read_some(const error_code& ec) {
        if (ec == http::error::body_limit) {
            close_after_ = true;
            return refuse(413);
        }
        if (ec) return close();  // too slow, gone or broken
        const size_t got = parser_->get().body().size();
        if (got - checkpoint_ >= core_.limits.body_window_bytes) {
            // Enough moved in this window: a new one starts now.
            checkpoint_ = got;
            lowest().expires_after(core_.limits.body_window);
        }
        if (parser_->is_done()) return on_body();
        read_more();
    }

    void on_body() {
        not_closable();
        lowest().expires_never();
        req_.body = std::move(parser_->get().body());
        on_worker(
            [](Connection& c) {
                if (!EdgeServer::read_form_body(c.req_)) {
                    c.res_.status = 400;
                    c.res_.set_content("Bad Request", "text/plain; charset=utf-8");
                } else if (c.core_.handlers.route) {
                    c.core_.handlers.route(c.req_, c.res_);
                }
                return true;
            },
            &Connection::after_route);
    }

    void after_route(bool) { respond(); }

    // Runs `job` on a worker, then `next` back on the I/O thread. Nothing
    // else touches this connection meanwhile.
    template <class Job>
    void on_worker(Job job, void (Connection::*next)(bool)) {
        asio::post(core_.pool.context(), [self = this->shared_from_this(), job, next] {
            bool answer = false;
            try {
                answer = job(*self);
            } catch (const std::exception& e) {
                spdlog::error("手機端請求處理失敗: {}", e.what());
                self->res_ = httplib::Response();
                self->res_.status = 500;
                answer = true;
            }
            asio::post(self->core_.ioc, [self, next, answer] { ((*self).*next)(answer); });
        });
    }

    // The edge's own refusal; the connection ends with it.
    void refuse(int status) {
        res_ = httplib::Response();
        res_.status = status;
        close_after_ = true;
        respond();
    }

    template <class Message>
    void fill(Message& m, unsigned version) {
        m.version(version);
        m.result(static_cast<unsigned>(res_.status <= 0 ? 200 : res_.status));
        for (const auto& [k, v] : res_.headers) {
            if (iequals(k, "Content-Length") || iequals(k, "Transfer-Encoding") || iequals(k, "Connection"))
                continue;
            // A value that could split the header is never sent.
            if (k.find_first_of("\r\n:") != std::string::npos ||
                v.find_first_of("\r\n") != std::string::npos) {
                spdlog::warn("手機端回應略過不合法的標頭 {}", k);
                continue;
            }
            m.insert(k, v);
        }
    }

    void respond() {
        try {
            if (core_.handlers.finish) core_.handlers.finish(req_, res_);
        } catch (const std::exception& e) {
            spdlog::error("手機端回應標頭失敗: {}", e.what());
        }
        EdgeServer::apply_range(req_, res_);
        const bool have_head = parser_ && parser_->is_header_done();
        const unsigned version = have_head && parser_->get().version() == 10 ? 10 : 11;
        const bool keep = !close_after_ && have_head && parser_->get().keep_alive() &&
                          ++served_ < core_.limits.requests_per_connection &&
                          !iequals(res_.get_header_value("Connection"), "close");
        lowest().expires_after(core_.limits.write);
        if (req_.method == "HEAD") {
            auto m = std::make_shared<http::response<http::empty_body>>();
            fill(*m, version);
            m->content_length(res_.body.size());
            m->keep_alive(keep);
            return write(m, keep);
        }
        auto m = std::make_shared<http::response<http::string_body>>();
        fill(*m, version);
        m->body() = std::move(res_.body);
        m->keep_alive(keep);
        m->prepare_payload();
        write(m, keep);
    }

    template <class Message>
    void write(std::shared_ptr<Message> m, bool keep) {
        http::async_write(stream_, *m,
                          [self = this->shared_from_this(), m, keep](const error_code& ec, size_t) {
                              if (ec) return self->close();
                              if (keep) return self->read_header();
                              self->end_gently();
                          });
    }

    // Ends after an answer: TLS says goodbye; plain TCP stops sending and
    // reads what the client still sends for a moment, so the answer is not
    // lost to a reset.
    void end_gently() {
        if constexpr (TLS) {
            // A refused body the client is still sending is read and dropped
            // for a moment, so the client reads the answer, not a broken pipe.
            if (parser_ && parser_->is_header_done() && !parser_->is_done()) {
                lowest().expires_after(DRAIN_TIME);
                return drain_tls();
            }
            say_goodbye();
        } else {
            error_code ec;
            lowest().socket().shutdown(tcp::socket::shutdown_send, ec);
            lowest().expires_after(DRAIN_TIME);
            drain();
        }
    }

    void say_goodbye() {
        if constexpr (TLS) {
            lowest().expires_after(std::chrono::seconds(1));
            stream_.async_shutdown([self = this->shared_from_this()](const error_code&) { self->close(); });
        }
    }

    void drain_tls() {
        stream_.async_read_some(asio::buffer(scratch_),
                                [self = this->shared_from_this()](const error_code& ec, size_t n) {
                                    self->drained_ += n;
                                    if (ec) return self->close();
                                    if (self->drained_ > DRAIN_BYTES) return self->say_goodbye();
                                    self->drain_tls();
                                });
    }

    void drain() {
        lowest().async_read_some(asio::buffer(scratch_),
                                 [self = this->shared_from_this()](const error_code& ec, size_t n) {
                                     self->drained_ += n;
                                     if (ec || self->drained_ > DRAIN_BYTES) return self->close();
                                     self->drain();
                                 });
    }

    void close() {
        error_code ec;
        lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
        lowest().close();
    }

    void evict() override {
        not_closable();
        place_.give();
        close();  // its pending read or handshake ends with an error and lets it go
    }

    // Keeps this connection's place for `holder` while its holder is under
    // its cap; none keeps no place.
    void keep_place_for(std::optional<std::string> holder) {
        if (holder && held_for_ == holder) return;
        if (held_for_) core_.give_hold(*held_for_);
        held_for_.reset();
        holds_place_ = holder && core_.take_hold(*holder);
        if (holds_place_) held_for_ = std::move(holder);
    }

    // Into and out of the list of connections the edge may close for room.
    void closable() {
        if (!waiting_) waiting_ = core_.enter_closable(place_.addr, this->weak_from_this());
    }
    void not_closable() {
        if (!waiting_) return;
        core_.leave_closable(*waiting_);
        waiting_.reset();
    }

    struct Place {
        EdgeServer::Core& core;
        std::string addr;
        bool given = false;
        void give() {
            if (given) return;
            given = true;
            core.give_place(addr);
        }
        ~Place() { give(); }
    };

    Place place_;
    EdgeServer::Core& core_;
    std::optional<std::list<EdgeServer::Core::Waiting>::iterator> waiting_;
    int port_;
    Stream stream_;
    beast::flat_buffer buf_;
    std::optional<Parser> parser_;
    httplib::Request req_;
    httplib::Response res_;
    size_t checkpoint_ = 0;
    int served_ = 0;
    bool close_after_ = false;
    // Whether the last request's connection keeps its place while it waits,
    // and for whom (none when every connection keeps it).
    bool holds_place_ = false;
    std::optional<std::string> held_for_;
    size_t drained_ = 0;
    std::array<char, 4096> scratch_{};
};

}  // namespace

void EdgeServer::Core::accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket sock) { on_accept(ec, std::move(sock)); });
}

void EdgeServer::Core::on_accept(const error_code& ec, tcp::socket sock) {
    if (stopping) return;
    if (ec) {
        if (ec == asio::error::operation_aborted && !acceptor.is_open()) return;
        spdlog::warn("{}", handlers.relisten_warning.empty() ? std::string("listener failed, listening again")
                                                             : handlers.relisten_warning);
        error_code ignored;
        acceptor.close(ignored);
        return listen_again();
    }
    error_code e;
    const auto peer = sock.remote_endpoint(e);
    if (e) return accept();  // already gone
    const std::string addr = peer.address().to_string();
    if (!take_place(addr) && !(make_room(addr) && take_place(addr))) {
        sock.close(e);
        return accept();
    }
    sock.set_option(tcp::no_delay(true), e);
    try {
        if (tls)
            std::make_shared<Connection<TlsStream>>(*this, addr, peer.port(), std::move(sock), *tls)->start();
        else
            std::make_shared<Connection<beast::tcp_stream>>(*this, addr, peer.port(), std::move(sock))
                ->start();
    } catch (const std::exception& ex) {
        spdlog::error("手機端連線建立失敗: {}", ex.what());
    }
    accept();
}

void EdgeServer::Core::listen_again() {
    relisten.expires_after(std::chrono::seconds(1));
    relisten.async_wait([this](const error_code& ec) {
        if (ec || stopping) return;
        bool ok = listen_on(port);
        for (int p = first; !ok && p < end; ++p) ok = listen_on(p);
        if (!ok) return listen_again();
        ++rounds;
        accept();
    });
}

// ------------------------------------------------------------------ server

EdgeServer::EdgeServer(EdgeHandlers handlers, EdgeLimits limits, TlsSetup tls)
    : core_(std::make_shared<Core>(std::move(handlers), limits)) {
    if (!tls) return;
    try {
        core_->tls.emplace(asio::ssl::context::tls_server);
        core_->tls_ok = tls(*core_->tls->native_handle());
    } catch (const std::exception& e) {
        spdlog::error("TLS setup failed: {}", e.what());
        core_->tls_ok = false;
    }
}

EdgeServer::~EdgeServer() {
    stop();
    core_->pool.join();
}

bool EdgeServer::valid() const {
    return core_->tls_ok;
}

int EdgeServer::bind_first_free(int first, int end) {
    core_->first = first;
    core_->end = end;
    for (int p = first; p < end; ++p)
        if (core_->listen_on(p)) return p;
    return 0;
}

void EdgeServer::run() {
    auto& c = *core_;
    if (c.acceptor.is_open() && !c.stopping) {
        ++c.rounds;
        c.accept();
    }
    while (!c.stopping && !c.ioc.stopped()) {
        try {
            c.ioc.run();
        } catch (const std::exception& e) {
            spdlog::error("手機端伺服器迴圈錯誤: {}", e.what());
        }
    }
    // Requests already on a worker finish; none starts any more.
    c.pool.stop();
    c.pool.join();
    error_code ec;
    c.acceptor.close(ec);
}

void EdgeServer::stop() {
    core_->stopping = true;
    core_->ioc.stop();
}

int EdgeServer::port() const {
    return core_->port;
}

void EdgeServer::break_listener_for_test() {
    // As a failed accept() would; shutdown() leaves the descriptor to its owner.
    ::shutdown(core_->acceptor.native_handle(), SHUT_RDWR);
}

int EdgeServer::listen_rounds() const {
    return core_->rounds;
}

httplib::Request EdgeServer::request_from_head(std::string method, std::string target,
                                               const httplib::Headers& headers) {
    httplib::Request req;
    req.method = std::move(method);
    req.target = std::move(target);
    const auto q = req.target.find('?');
    req.path = httplib::detail::decode_url(req.target.substr(0, q), false);
    if (q != std::string::npos) httplib::detail::parse_query_text(req.target.substr(q + 1), req.params);
    req.headers = headers;
    return req;
}

bool EdgeServer::read_form_body(httplib::Request& req) {
    const std::string type = req.get_header_value("Content-Type");
    if (starts_with_ci(type, "application/x-www-form-urlencoded")) {
        httplib::detail::parse_query_text(req.body, req.params);
        return true;
    }
    if (!starts_with_ci(type, "multipart/form-data")) return true;
    const auto boundary = header_param(type, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 70) return false;
    httplib::MultipartFormDataMap files;
    if (!parse_multipart(req.body, *boundary, files)) return false;
    req.files = std::move(files);
    // As the routes expect: the fields live in `files`, not in the body.
    req.body.clear();
    req.body.shrink_to_fit();
    return true;
}

void EdgeServer::apply_range(const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET" || !(res.status == 200 || res.status <= 0) || !req.has_header("Range")) return;
    const std::string value = req.get_header_value("Range");
    if (!starts_with_ci(value, "bytes=")) return;  // another unit: answered whole
    const std::string_view ranges = trim_view(std::string_view(value).substr(6));
    const size_t len = res.body.size();
    const auto refuse = [&] {
        res.status = 416;
        res.body.clear();
        res.set_header("Content-Range", "bytes */" + std::to_string(len));
    };
    // Several ranges are never answered: one part at most, never more than the file.
    if (ranges.find(',') != std::string_view::npos) return refuse();
    const size_t dash = ranges.find('-');
    if (dash == std::string_view::npos) return;
    const std::string_view a = trim_view(ranges.substr(0, dash)), b = trim_view(ranges.substr(dash + 1));
    size_t start = 0, last = 0;
    if (a.empty()) {
        if (!all_digits(b)) return;
        const size_t n = std::stoull(std::string(b));
        if (n == 0 || len == 0) return refuse();
        start = len > n ? len - n : 0;
        last = len - 1;
    } else {
        if (!all_digits(a) || (!b.empty() && !all_digits(b))) return;
        start = std::stoull(std::string(a));
        last = b.empty() ? len - 1 : std::stoull(std::string(b));
        if (start >= len) return refuse();
        if (last < start) return;  // not a valid range: answered whole
        last = std::min(last, len - 1);
    }
    res.status = 206;
    res.body = res.body.substr(start, last - start + 1);
    res.set_header("Content-Range",
                   "bytes " + std::to_string(start) + "-" + std::to_string(last) + "/" + std::to_string(len));
}

}  // namespace tw::net
