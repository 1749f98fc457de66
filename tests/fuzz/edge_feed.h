#pragma once
// Raw request bytes read as the edge's connection reads them, without a
// socket: Beast's parser under the edge's header and body limits, the header
// handed to EdgeServer::request_from_head and the body kept for
// read_form_body. Several requests may follow each other on one connection.
#include <httplib.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "net/edge_server.h"

namespace tw::fuzz {

class EdgeFeed {
public:
    explicit EdgeFeed(std::string_view bytes, tw::net::EdgeLimits limits = {})
        : rest_(bytes), limits_(limits) {}

    // The next request's header as the routes see it: none when the bytes end
    // first or the edge refuses the header (then `refusal` says with what).
    std::optional<httplib::Request> next_head() {
        namespace http = boost::beast::http;
        refusal = 0;
        // A body left unread ends the connection with the answer.
        if (rest_.empty() || (parser_ && (!keep_alive_ || !parser_->is_done()))) return std::nullopt;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
        parser_->body_limit(static_cast<std::uint64_t>(limits_.body_bytes));
        boost::beast::error_code ec;
        while (!parser_->is_header_done()) {
            const size_t n = parser_->put(boost::asio::buffer(rest_.data(), rest_.size()), ec);
            rest_.remove_prefix(n);
            if (ec == http::error::need_more && n > 0 && !rest_.empty()) continue;
            if (ec == http::error::header_limit)
                refusal = 431;
            else if (ec == http::error::body_limit)
                refusal = 413;
            else if (ec && ec != http::error::need_more)
                refusal = 400;
            if (ec || !parser_->is_header_done()) return std::nullopt;
        }
        const auto& head = parser_->get();
        if (head.version() != 10 && head.version() != 11) {
            refusal = 505;
            return std::nullopt;
        }
        keep_alive_ = head.keep_alive();
        httplib::Headers headers;
        for (const auto& f : head) headers.emplace(std::string(f.name_string()), std::string(f.value()));
        auto req = tw::net::EdgeServer::request_from_head(std::string(head.method_string()),
                                                          std::string(head.target()), headers);
        req.version = head.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
        req.remote_addr = "192.168.1.20";
        req.remote_port = 50000;
        // What was read must be what the routes see.
        if (req.target != std::string_view(head.target().data(), head.target().size())) std::abort();
        for (const auto& [k, v] : req.headers)
            if (k.size() + v.size() > limits_.header_bytes) std::abort();
        return req;
    }

    // The body of the request whose header came last, as it arrived: false
    // when the bytes end first or the edge refuses it (413 over the limit).
    bool read_body(httplib::Request& req) {
        namespace http = boost::beast::http;
        boost::beast::error_code ec;
        while (!parser_->is_done()) {
            const size_t n = parser_->put(boost::asio::buffer(rest_.data(), rest_.size()), ec);
            rest_.remove_prefix(n);
            if (ec == http::error::need_more && n > 0 && !rest_.empty()) continue;
            if (ec == http::error::body_limit) refusal = 413;
            if (ec || !parser_->is_done()) {
                keep_alive_ = false;
                return false;
            }
        }
        req.body = std::move(parser_->get().body());
        if (req.body.size() > limits_.body_bytes) std::abort();
        return true;
    }

    // The edge's refusal of the last header or body, 0 when none.
    int refusal = 0;

private:
    std::string_view rest_;
    tw::net::EdgeLimits limits_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    bool keep_alive_ = true;
};

// The status of an answer once the edge sends it (none set: 200).
inline int status_of(const httplib::Response& res) {
    return res.status <= 0 ? 200 : res.status;
}

}  // namespace tw::fuzz
