#pragma once
// Answers of an outside service made from fuzz input, handed to the program's
// own HTTPS client in place of the network. Each answer is a status byte, a
// two-byte body length (big-endian, cut to what is left) and the body; when
// the input runs out every further request fails in transport, so a client
// that retries ends as it does offline.
//
// Status byte: the low four bits pick the status from STATUSES (0: transport
// failure); bit 4 leaves out the headers the protocols read (nonce, location,
// retry-after).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/https_client.h"

namespace tw::fuzz {

class AnswerFeed {
public:
    explicit AnswerFeed(std::string_view bytes) : rest_(bytes) {}

    net::HttpsResponse next() {
        net::HttpsResponse r;
        ++count_;
        if (rest_.empty()) {
            r.error = "Couldn't connect to server";
            return r;
        }
        const auto head = static_cast<uint8_t>(rest_[0]);
        rest_.remove_prefix(1);
        size_t len = 0;
        if (rest_.size() >= 2) {
            len = (static_cast<size_t>(static_cast<uint8_t>(rest_[0])) << 8) | static_cast<uint8_t>(rest_[1]);
            rest_.remove_prefix(2);
        } else {
            rest_ = {};
        }
        if (len > rest_.size()) len = rest_.size();
        const long status = STATUSES[head & 0x0f];
        if (status == 0) {
            r.error = (head & 0x20) ? "Connection timed out" : "Couldn't connect to server";
            r.timed_out = (head & 0x20) != 0;
            rest_.remove_prefix(len);
            return r;
        }
        r.ok = true;
        r.status = status;
        r.body.assign(rest_.substr(0, len));
        rest_.remove_prefix(len);
        if (!(head & 0x10)) {
            r.headers = {{"content-type", "application/json"},
                         {"replay-nonce", "nonce" + std::to_string(count_)},
                         {"location", "https://acme.test/obj/" + std::to_string(count_)},
                         {"retry-after", "1"}};
        }
        return r;
    }

private:
    static constexpr std::array<long, 16> STATUSES = {0,   200, 200, 201, 204, 400, 401, 403,
                                                      404, 409, 413, 429, 500, 503, 200, 302};
    std::string_view rest_;
    int count_ = 0;
};

// Sets the program's transport to answer from `feed` for the life of this
// object.
class FedTransport {
public:
    explicit FedTransport(AnswerFeed& feed) {
        net::set_https_transport([&feed](const net::HttpsRequest&) { return feed.next(); });
    }
    ~FedTransport() { net::set_https_transport({}); }
    FedTransport(const FedTransport&) = delete;
    FedTransport& operator=(const FedTransport&) = delete;
};

}  // namespace tw::fuzz
