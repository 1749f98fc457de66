// The portal's small checks over outside text: the sign-in token, the `next`
// parameter, the same-origin rule, the photo header check. The first byte
// picks the check.
#include <httplib.h>

#include "fuzz_home.h"
#include "net/mobile_portal.h"
#include "net/web_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tw::fuzz::home();
    if (size == 0) return 0;
    const std::string text(tw::fuzz::as_text(data + 1, size - 1));
    namespace wa = tw::net::web_auth;
    switch (data[0] % 5) {
        case 0:
            (void)wa::verify_token_with(text, "fuzz-secret", "2468", 3600);
            break;
        case 1:
            (void)wa::safe_next(text);
            break;
        case 2: {
            httplib::Request req;
            req.set_header("Host", "shop.local:5050");
            const auto cut = text.find('\n');
            req.set_header(cut % 2 ? "Origin" : "Referer", text.substr(0, cut));
            if (cut != std::string::npos) req.set_header("Host", text.substr(cut + 1));
            (void)tw::net::portal::same_origin(req);
            break;
        }
        case 3:
            (void)tw::net::portal::upload_file_ok(text);
            break;
        case 4: {
            httplib::Request req;
            req.set_header("Cookie", text);
            (void)tw::net::portal::session_of(tw::net::portal::current_context(), req);
            break;
        }
    }
    return 0;
}
