/*
 * Performs one blocking HTTPS request per call through libcurl and returns the answer in memory or
 * writes its body to a file. https_request sets up a new handle, points its callbacks at a Sink on
 * its own stack and runs the transfer. The callbacks collect headers and body, watch for stalls
 * and stop the transfer by their return value, leaving the reason in the Sink. That reason then
 * becomes the result's error, or the rest of a file body is written out. Test and fuzz builds can
 * replace the whole transfer with a function.
 */
#include "net/https_client.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/core/test_overrides.h"
#include "platform/core/text.h"

namespace tw::net {

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

constexpr size_t FILE_BLOCK = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// State of one transfer, reached by the callbacks through their user pointer. A callback can only
// tell libcurl to stop, so it first records why in overflow, stalled or file_error.
struct Sink {
    HttpsResponse* res = nullptr;
    std::size_t limit = 0;
    bool overflow = false;
    // Body to a file (HttpsRequest::body_file).
    const HttpsRequest* req = nullptr;
    CURL* curl = nullptr;
    bool decided = false;  // file or memory, fixed by the status at the first byte
    bool to_file = false;
    std::unique_ptr<std::FILE, FileCloser> file;
    std::string block;
    std::uint64_t written = 0;
    std::string file_error;
    int file_errno = 0;
    // Stall check: (time, bytes moved) samples, oldest first.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> moved;
    bool stalled = false;
};

// Aborts when fewer than stall_min_bytes moved, up and down together, over the last stall_window.
// With a 30 s window, samples at 0 s (0 bytes) and 5 s (10000 bytes) and silence since, a call at
// 36 s looks back to 6 s, drops the first sample and finds 10000 - 10000 = 0 bytes moved, so a
// minimum above 0 ends the transfer.
int on_transfer_info(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
    (void)dltotal;
    (void)ultotal;
    auto* sink = static_cast<Sink*>(user);
    const auto now = std::chrono::steady_clock::now();
    const auto bytes =
        static_cast<std::uint64_t>(std::max<curl_off_t>(dlnow, 0) + std::max<curl_off_t>(ulnow, 0));
    auto& m = sink->moved;
    if (m.empty() || m.back().second != bytes) m.emplace_back(now, bytes);
    const auto since = now - sink->req->stall_window;
    if (m.front().first > since) return 0;  // not one whole window yet
    // The count at the window's start: the last sample at or before it.
    while (m.size() > 1 && m[1].first <= since) m.pop_front();
    if (bytes - m.front().second < sink->req->stall_min_bytes) {
        sink->stalled = true;
        return 1;  // aborts the transfer
    }
    return 0;
}

// Truncates what is already at body_file. Called at the first body byte, or after the transfer
// when the answer had no body.
bool open_body_file(Sink* sink) {
    sink->file.reset(std::fopen(sink->req->body_file.c_str(), "wb"));
    if (!sink->file) {
        sink->file_errno = errno;
        sink->file_error = "cannot write " + sink->req->body_file.string() + ": " + std::strerror(errno);
    }
    return static_cast<bool>(sink->file);
}

// Writes the first `n` buffered bytes and reports progress.
bool flush_block(Sink* sink, size_t n) {
    if (n == 0) return true;
    if (std::fwrite(sink->block.data(), 1, n, sink->file.get()) != n) {
        sink->file_errno = errno;
        sink->file_error = "cannot write " + sink->req->body_file.string() + ": " + std::strerror(errno);
        return false;
    }
    sink->block.erase(0, n);
    sink->written += n;
    if (sink->req->on_progress) {
        curl_off_t announced = -1;
        curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        // Never let the caller's callback unwind through libcurl.
        try {
            sink->req->on_progress(sink->written, announced > 0 ? static_cast<std::uint64_t>(announced) : 0);
        } catch (const std::exception& e) {
            spdlog::warn("download progress callback failed: {}", e.what());
        } catch (...) {
            spdlog::warn("download progress callback failed");
        }
    }
    return true;
}

// The returns of 0 below differ from the length delivered, which makes libcurl fail the transfer;
// that is how limits and write errors stop it.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t len = size * n;
    if (!sink->req->body_file.empty()) {
        if (!sink->decided) {
            sink->decided = true;
            long code = 0;
            curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
            // An error answer (400 and up) goes to memory even when a file was asked for, so its
            // text reaches the caller and an existing file is left alone.
            sink->to_file = code < 400;
            if (sink->to_file && !open_body_file(sink)) return 0;
        }
        if (sink->to_file) {
            const std::uint64_t cap = sink->req->max_file_bytes;
            // Counts buffered bytes too, so the cap applies before they reach the disk. With a cap
            // of 100000, 65536 written and 30000 buffered, a piece of 5000 makes 100536 and is
            // refused.
            if (cap > 0 && sink->written + sink->block.size() + len > cap) {
                sink->overflow = true;
                return 0;  // aborts the transfer
            }
            sink->block.append(data, len);
            while (sink->block.size() >= FILE_BLOCK)
                if (!flush_block(sink, FILE_BLOCK)) return 0;
            return len;
        }
    }
    if (sink->res->body.size() + len > sink->limit) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->res->body.append(data, len);
    return len;
}

// Called once per header line. Names are stored in lower case, which HttpsResponse::header relies
// on.
size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* res = static_cast<HttpsResponse*>(user);
    size_t len = size * n;
    std::string_view line(data, len);
    if (text::starts_with(line, "HTTP/")) {
        res->headers.clear();  // a new answer (after 100 Continue) starts over
        return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        res->headers.emplace_back(lower(text::trim(line.substr(0, colon))),
                                  text::trim(line.substr(colon + 1)));
    }
    return len;
}

// Adds the test CA file's certificates to the verification store of this
// connection; the system store stays in place.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
    const auto* file = static_cast<const std::string*>(user);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file->c_str(), "r"), BIO_free);
    if (!bio) {
        // An unreadable file does not fail the request: verification goes on with the store as it
        // was.
        spdlog::warn("extra CA file cannot be read: {}", *file);
        return CURLE_OK;
    }
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
    }
    return CURLE_OK;
}

}  // namespace

// The lookup ignores case; of repeated headers the first wins, and an absent header reads the same
// as an empty one.
std::string HttpsResponse::header(std::string_view name) const {
    std::string key = lower(name);
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return {};
}

// Works byte by byte, so a slash becomes %2F and cannot split the segment, and the UTF-8 bytes C3
// A9 become %C3%A9. The unsigned char keeps both hex indexes within 0 to 15.
std::string percent_encode_segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

#if defined(TW_TEST_OVERRIDES) || defined(TW_FUZZ_BUILD)
namespace {
std::mutex g_transport_mutex;
HttpsTransport g_transport;

// Returns a copy, so the transport runs without the lock held and can be replaced meanwhile.
HttpsTransport current_transport() {
    std::lock_guard lock(g_transport_mutex);
    return g_transport;
}
}  // namespace

void set_https_transport(HttpsTransport transport) {
    std::lock_guard lock(g_transport_mutex);
    g_transport = std::move(transport);
}
#endif

HttpsResponse https_request(const HttpsRequest& req) {
#if defined(TW_TEST_OVERRIDES) || defined(TW_FUZZ_BUILD)
    // An installed transport answers for the whole request, ahead of the URL check and libcurl.
    // The file cap and the file write are repeated here, because on_body does not run.
    if (HttpsTransport transport = current_transport()) {
        HttpsResponse answer = transport(req);
        if (answer.ok && answer.status < 400 && !req.body_file.empty() && req.max_file_bytes > 0 &&
            answer.body.size() > req.max_file_bytes) {
            answer.ok = false;
            answer.too_large = true;
            answer.error = "answer larger than allowed";
            answer.body.clear();
            return answer;
        }
        if (answer.ok && answer.status < 400 && !req.body_file.empty()) {
            std::FILE* f = std::fopen(req.body_file.c_str(), "wb");
            const bool written =
                f && std::fwrite(answer.body.data(), 1, answer.body.size(), f) == answer.body.size();
            if (f) std::fclose(f);
            if (!written) {
                answer.ok = false;
                answer.error = "cannot write " + req.body_file.string();
            }
            answer.body.clear();
        }
        return answer;
    }
#endif
    global_init();
    HttpsResponse res;
    if (!text::starts_with(lower(req.url.substr(0, 8)), "https://")) {
        res.error = "only https:// addresses are allowed";
        return res;
    }
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        res.error = "curl_easy_init failed";
        return res;
    }
    CURL* h = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Sink sink;
    sink.res = &res;
    sink.limit = req.max_response_bytes;
    sink.req = &req;
    sink.curl = h;

    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect comes back to the caller as the answer itself; its target is not contacted.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    // Passing 0 would select libcurl's own default connect timeout, so an unset one falls back to
    // the overall limit.
    auto connect = req.connect_timeout.count() > 0 ? req.connect_timeout : req.timeout;
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (!req.body_file.empty()) curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(FILE_BLOCK));
    if (!req.body_file.empty() && req.max_file_bytes > 0)
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_file_bytes));
    if (req.stall_window.count() > 0) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &sink);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &res);
    if (!req.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, req.user_agent.c_str());

    // Declared at this level because libcurl keeps only the pointer, and add_extra_ca reads the
    // string during the transfer.
    std::string extra_ca;
    if (const char* ca = platform::test_override(platform::TestOverride::ca_file); ca && *ca) {
        extra_ca = ca;
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_ca);
    }

    std::string method = req.method;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    bool with_body = !req.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    // Methods other than HEAD and a plain GET are named explicitly, a GET with a body included,
    // since POSTFIELDS alone would turn the request into a POST.
    if (method == "GET" && req.body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (with_body) {
        // libcurl does not copy the body, so it must stay unchanged until the transfer ends. The
        // explicit size lets it contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    }

    curl_slist* list = nullptr;
    for (const auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    list = curl_slist_append(list, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> list_guard(list, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
        res.ok = false;
        res.curl_code = static_cast<int>(rc);
        res.file_errno = sink.file_errno;
        res.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
        res.stalled = sink.stalled;
        res.too_large = sink.overflow || rc == CURLE_FILESIZE_EXCEEDED;
        // The sink's reasons come before libcurl's text, which for a stop by a callback would only
        // speak of a failed write or an aborted callback.
        if (res.too_large) {
            res.error = "answer larger than allowed";
        } else if (sink.stalled) {
            res.error = "transfer stalled";
        } else if (!sink.file_error.empty()) {
            res.error = sink.file_error;
        } else {
            res.error = std::string(curl_easy_strerror(rc));
            if (errbuf[0]) res.error += std::string(": ") + errbuf;
        }
        // A partial answer is not handed out. A partly written body_file is closed with the sink
        // but stays on disk.
        res.body.clear();
        return res;
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    res.status = code;
    if (!req.body_file.empty() && code < 400) {
        // An empty body still leaves its (empty) file.
        if (!sink.file && !open_body_file(&sink)) {
            res.error = sink.file_error;
            res.file_errno = sink.file_errno;
            return res;
        }
        // Writes the tail shorter than a block: of 150000 bytes, two blocks of 65536 went out
        // during the transfer and 18928 remain.
        bool written = flush_block(&sink, sink.block.size());
        // Buffered data can still fail here or in fclose, so ok waits for both. Each runs even
        // after an earlier failure, and testing written keeps the first errno.
        if (std::fflush(sink.file.get()) != 0 && written) {
            written = false;
            sink.file_errno = errno;
        }
        if (written && std::ferror(sink.file.get())) written = false;
        if (std::fclose(sink.file.release()) != 0 && written) {
            written = false;
            sink.file_errno = errno;
        }
        if (!written) {
            res.file_errno = sink.file_errno;
            res.error = sink.file_error.empty() ? "cannot write " + req.body_file.string() : sink.file_error;
            return res;
        }
    }
    // ok means the answer arrived and was stored in full, not that the server agreed: a 404 gets
    // here too, with its text in body.
    res.ok = true;
    return res;
}

}  // namespace tw::net
