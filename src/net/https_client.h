#pragma once
// The program's one outgoing HTTPS client (libcurl). Certificates are always
// verified against the system store; tests may name one extra CA file through
// TEST_CA_FILE_ENV. Request and response bodies are never logged.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/test_overrides.h"

namespace tw::net {

// Test-only: a PEM file of extra trusted CA certificates, added to (never
// replacing) the system store.
#ifdef TW_TEST_OVERRIDES
inline constexpr const char* TEST_CA_FILE_ENV = platform::test_override_name(platform::TestOverride::ca_file);
#endif

struct HttpsRequest {
    std::string method = "GET";
    std::string url;  // must be https://
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as is when not empty, or always for POST/PUT/PATCH
    // Whole call, connection included.
    std::chrono::milliseconds timeout{20000};
    // Connection phase only; zero means the whole time-out.
    std::chrono::milliseconds connect_timeout{0};
    // Larger answers are cut off and reported as a transport failure.
    std::size_t max_response_bytes = 64u * 1024u * 1024u;
    std::string user_agent = "Tidewick";
    // When set, a successful answer's body (status below 400) goes to this
    // file, written in 64 KiB blocks and not held in memory, so the size cap
    // above does not apply to it; an error answer's body stays in `body`.
    std::filesystem::path body_file;
    // With body_file: an answer longer than this ends the transfer as soon
    // as it passes the mark (an announced longer length, before any byte);
    // zero means no cap.
    std::uint64_t max_file_bytes = 0;
    // A transfer that moves fewer than `stall_min_bytes` within any span of
    // `stall_window` is abandoned; zero means no such check.
    std::chrono::milliseconds stall_window{0};
    std::uint64_t stall_min_bytes = 0;
    // After every block written to body_file: bytes so far and the length the
    // answer announced (0 when it gave none).
    std::function<void(std::uint64_t received, std::uint64_t total)> on_progress;
};

struct HttpsResponse {
    // True when a complete HTTP answer arrived (any status).
    bool ok = false;
    long status = 0;
    std::string body;  // empty when the body went to body_file
    // Header names in lower case, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    // Transport failure: reason for the log (never holds a body).
    std::string error;
    // What failed, by kind: libcurl's result code (0: none, or the failure
    // was not libcurl's), and errno of a failed write to body_file (0: none).
    int curl_code = 0;
    int file_errno = 0;
    bool timed_out = false;
    bool too_large = false;  // the size cap cut the answer off
    bool stalled = false;    // the stall check abandoned the transfer

    // First header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Sends one request and waits for its answer. Never throws.
HttpsResponse https_request(const HttpsRequest& req);

#if defined(TW_TEST_OVERRIDES) || defined(TW_FUZZ_BUILD)
// Test and fuzz builds only: while set, every request is answered by
// `transport` instead of the network (a body_file answer is still written to
// its file). The shop's build has no such switch.
using HttpsTransport = std::function<HttpsResponse(const HttpsRequest&)>;
void set_https_transport(HttpsTransport transport);
#endif

// RFC 3986 percent-encoding of one path segment: everything but the
// unreserved characters is encoded, '/' included.
std::string percent_encode_segment(std::string_view s);

}  // namespace tw::net
