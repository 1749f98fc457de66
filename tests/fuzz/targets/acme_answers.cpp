// What a certificate authority answers the ACME client over a whole order:
// directory, nonce, account, order, authorisation, challenge, polls,
// finalisation and the certificate; the input is the sequence of answers.
#include <chrono>
#include <stdexcept>

#include "answer_feed.h"
#include "fuzz_home.h"
#include "net/acme_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace acme = tw::net::acme;
    tw::fuzz::home();
    static const acme::Key account = acme::new_account_key();
    static const acme::Key cert = acme::new_cert_key();
    tw::fuzz::AnswerFeed feed(tw::fuzz::as_text(data, size));
    try {
        (void)acme::obtain_certificate(
            "shop1.lan.tidewick.app", account.get(), cert.get(), [](const std::string&) {}, [] {},
            "https://acme.test/directory", "", [&feed](const tw::net::HttpsRequest&) { return feed.next(); },
            [](std::chrono::seconds) {}, std::chrono::seconds(0));
    } catch (const std::runtime_error&) {
        // AcmeError and the like: a sentence for staff, not a finding.
    }
    return 0;
}
