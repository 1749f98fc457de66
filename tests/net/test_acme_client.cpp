/*
 * Runs obtain_certificate() against an authority that lives in memory, with no network and no real
 * waiting. run() hands the client a transport that calls ScriptedAuthority, which records each
 * request and answers it from a scripted queue or, failing that, from a default successful
 * exchange. A test scripts only the steps it wants to go differently, calls run(), then checks the
 * resulting error text, the callback counts and the recorded requests. The last test checks the
 * key and encoding helpers directly.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <nlohmann/json.hpp>

#include "net/acme_client.h"

namespace tw::net::acme {
namespace {

using J = nlohmann::json;
constexpr const char* BASE = "https://ca.test";

// `ok` is true even for error statuses, since it stands for an HTTP answer having arrived. A null
// body becomes an empty string, because dump() would otherwise produce the text "null".
HttpsResponse reply(long status, const J& body,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpsResponse r;
    r.ok = true;
    r.status = status;
    r.body = body.is_null() ? "" : body.dump();
    r.headers = std::move(headers);
    return r;
}

// An authority that answers the whole happy road unless a step is scripted;
// every answer carries a fresh nonce.
class ScriptedAuthority {
public:
    // Each key has its own queue, used front first. Once a queue is empty, the same request gets
    // the default answer again.
    std::map<std::string, std::deque<HttpsResponse>> scripted;  // "METHOD url"
    std::vector<HttpsRequest> seen;
    int nonce = 0;

    void script(const std::string& method, const std::string& path, HttpsResponse r) {
        scripted[method + " " + BASE + path].push_back(std::move(r));
    }
    int count(const std::string& method, const std::string& path) const {
        int n = 0;
        for (const auto& q : seen) n += (q.method == method && q.url == BASE + path);
        return n;
    }

    HttpsResponse operator()(const HttpsRequest& q) {
        // Recorded before an answer is chosen, so refused requests count too.
        seen.push_back(q);
        HttpsResponse r;
        auto it = scripted.find(q.method + " " + q.url);
        if (it != scripted.end() && !it->second.empty()) {
            r = it->second.front();
            it->second.pop_front();
        } else {
            r = happy(q);
        }
        // A scripted nonce is kept. A scripted but empty one also passes this test, so the
        // generated value is added behind it and the empty header stays first in the list.
        if (r.header("replay-nonce").empty())
            r.headers.emplace_back("replay-nonce", "n" + std::to_string(++nonce));
        return r;
    }

private:
    // Answers by path alone, whatever the method. The statuses lead the client onward: the order
    // starts pending, finalizing reports processing, and reading the order again reports valid
    // with the certificate's address. The URL must start with BASE; substr() throws on one shorter
    // than that.
    HttpsResponse happy(const HttpsRequest& q) {
        const std::string path = q.url.substr(std::string(BASE).size());
        if (path == "/dir")
            return reply(200, J{{"newNonce", std::string(BASE) + "/nonce"},
                                {"newAccount", std::string(BASE) + "/acct"},
                                {"newOrder", std::string(BASE) + "/order"}});
        if (path == "/nonce") return reply(200, nullptr);
        if (path == "/acct")
            return reply(201, J{{"status", "valid"}}, {{"location", std::string(BASE) + "/acct/1"}});
        if (path == "/order")
            return reply(201, order("pending"), {{"location", std::string(BASE) + "/order/1"}});
        // http-01 comes first to show that the client chooses by type. Its address "x" is shorter
        // than the 15 characters of BASE, so following it would throw out of happy().
        if (path == "/authz/1")
            return reply(
                200,
                J{{"status", "valid"},
                  {"challenges",
                   J::array(
                       {J{{"type", "http-01"}, {"url", "x"}, {"token", "t0"}},
                        J{{"type", "dns-01"}, {"url", std::string(BASE) + "/chall/1"}, {"token", "tok"}}})}});
        if (path == "/chall/1") return reply(200, J{{"status", "pending"}});
        if (path == "/finalize/1") return reply(200, order("processing"));
        if (path == "/order/1") return reply(200, order("valid"));
        // The body may be empty because run() discards what obtain_certificate() returns.
        if (path == "/cert/1")
            return reply(200, nullptr, {{"content-type", "application/pem-certificate-chain"}});
        // A wrong address thus surfaces as an error that names the path.
        return reply(404, J{{"detail", "no such path " + path}});
    }
    static J order(const std::string& status) {
        return J{{"status", status},
                 {"authorizations", J::array({std::string(BASE) + "/authz/1"})},
                 {"finalize", std::string(BASE) + "/finalize/1"},
                 {"certificate", std::string(BASE) + "/cert/1"}};
    }
};

// The type is the machine-readable mark of this error; the detail reappears in the message
// expected when retries run out.
J bad_nonce() {
    return J{{"type", "urn:ietf:params:acme:error:badNonce"},
             {"detail", "JWS has an invalid anti-replay nonce"}};
}

struct Outcome {
    std::string error;  // empty: success
    int puts = 0, clears = 0;
};

// Only AcmeError becomes an outcome; another exception escapes and fails the test. The last
// argument replaces sleeping with nothing, so long polling cases finish at once. The authority is
// taken by reference so that the caller can inspect `seen` afterwards.
Outcome run(ScriptedAuthority& ca) {
    Outcome out;
    auto account = new_account_key();
    auto key = new_cert_key();
    try {
        obtain_certificate(
            "s-shop1-abc123.lan.example", account.get(), key.get(), [&](const std::string&) { ++out.puts; },
            [&] { ++out.clears; }, std::string(BASE) + "/dir", "",
            [&](const HttpsRequest& q) { return ca(q); }, [](std::chrono::seconds) {});
    } catch (const AcmeError& e) {
        out.error = e.what();
    }
    return out;
}

TEST(AcmeClient, HappyRoadSignsEveryPostAndClearsTheRecord) {
    ScriptedAuthority ca;
    const Outcome out = run(ca);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.puts, 1);
    EXPECT_EQ(out.clears, 1);
    // One nonce fetched up front, later ones taken from the answers.
    EXPECT_EQ(ca.count("HEAD", "/nonce"), 1);
    for (const auto& q : ca.seen) {
        EXPECT_EQ(q.user_agent, USER_AGENT);
        EXPECT_EQ(q.timeout, std::chrono::milliseconds(REQUEST_TIMEOUT));
        // The directory and nonce fetches are not POSTs and carry no signature to check.
        if (q.method != "POST") continue;
        bool jose = false;
        for (const auto& [k, v] : q.headers) jose |= (k == "content-type" && v == "application/jose+json");
        EXPECT_TRUE(jose) << q.url;
        const J jws = J::parse(q.body);
        // 64 bytes in unpadded base64url take 86 characters: 63 bytes give 84 and the last byte
        // gives 2. A DER signature would have a different length.
        EXPECT_EQ(jws["signature"].get<std::string>().size(), 86u) << "raw 64-byte r||s";
    }
}

struct TableCase {
    const char* name;
    std::function<void(ScriptedAuthority&)> setup;
    std::string error;  // empty: success
    int puts, clears;
};

// In each case here `clears` equals `puts`: a record that was placed is removed even when a later
// step fails, and nothing is cleared when the failure came before placing one.
TEST(AcmeClient, ProtocolFailuresGiveStaffSentences) {
    const std::vector<TableCase> cases = {
        {"directory 503", [](ScriptedAuthority& ca) { ca.script("GET", "/dir", reply(503, nullptr)); },
         "連不上憑證簽發機構(HTTP 503)", 0, 0},
        {"order already ready",
         [](ScriptedAuthority& ca) {
             // An order that is already ready needs no validation, so success is expected without
             // a TXT record.
             ca.script("POST", "/order",
                       reply(201,
                             J{{"status", "ready"},
                               {"authorizations", J::array({std::string(BASE) + "/authz/1"})},
                               {"finalize", std::string(BASE) + "/finalize/1"}},
                             {{"location", std::string(BASE) + "/order/1"}}));
         },
         "", 0, 0},
        {"challenge invalid",
         [](ScriptedAuthority& ca) {
             // Two answers are queued for the same address: the first offers the challenge, the
             // second reports its failure, whose detail must reach the message.
             ca.script("POST", "/authz/1",
                       reply(200, J{{"status", "pending"},
                                    {"challenges", J::array({J{{"type", "dns-01"},
                                                               {"url", std::string(BASE) + "/chall/1"},
                                                               {"token", "tok"}}})}}));
             ca.script("POST", "/authz/1",
                       reply(200, J{{"status", "invalid"},
                                    {"challenges",
                                     J::array({J{{"type", "dns-01"},
                                                 {"error", J{{"detail", "No TXT record found"}}}}})}}));
         },
         "網址驗證沒有通過:No TXT record found", 1, 1},
        {"30 pending reads",
         [](ScriptedAuthority& ca) {
             const J pending{
                 {"status", "pending"},
                 {"challenges",
                  J::array(
                      {J{{"type", "dns-01"}, {"url", std::string(BASE) + "/chall/1"}, {"token", "tok"}}})}};
             // One first read plus 30 polls makes 31. A further read would get the default "valid"
             // answer, so the expected timeout also proves that the client stops by then.
             for (int i = 0; i < 31; ++i) ca.script("POST", "/authz/1", reply(200, pending));
         },
         "網址驗證等太久沒有結果(可能是 DNS 還沒生效),稍後會自動再試", 1, 1},
        {"one bad nonce", [](ScriptedAuthority& ca) { ca.script("POST", "/acct", reply(400, bad_nonce())); },
         "", 1, 1},
        {"four bad nonces on the new order",
         [](ScriptedAuthority& ca) {
             // A fifth attempt would reach the default answer and succeed, so this error shows
             // that the client gives up after at most four.
             for (int i = 0; i < 4; ++i) ca.script("POST", "/order", reply(400, bad_nonce()));
         },
         "申請憑證失敗:JWS has an invalid anti-replay nonce", 0, 0},
        {"account without Location",
         [](ScriptedAuthority& ca) {
             ca.script("POST", "/acct", reply(201, J{{"status", "valid"}}));
         },
         "憑證機構沒有回傳帳號識別,無法繼續", 0, 0},
        {"no nonce given",
         [](ScriptedAuthority& ca) {
             ca.script("HEAD", "/nonce", reply(200, nullptr, {{"replay-nonce", ""}}));
         },
         "憑證機構沒有給必要的識別碼(HTTP 200)", 0, 0},
        {"certificate download refused",
         [](ScriptedAuthority& ca) {
             ca.script("POST", "/cert/1", reply(403, J{{"detail", "no"}}));
         },
         "下載憑證失敗(HTTP 403)", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh authority per case keeps unused scripted answers and recorded requests from
        // leaking into the next one.
        ScriptedAuthority ca;
        c.setup(ca);
        const Outcome out = run(ca);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.puts, c.puts);
        EXPECT_EQ(out.clears, c.clears);
    }
}

TEST(AcmeClient, BadNonceIsResignedWithTheAnswersNonce) {
    ScriptedAuthority ca;
    // The answer brings its own nonce, so the authority does not generate one for it.
    ca.script("POST", "/order", reply(400, bad_nonce(), {{"replay-nonce", "fresh-1"}}));
    EXPECT_EQ(run(ca).error, "");
    std::vector<std::string> order_nonces;
    for (const auto& q : ca.seen) {
        if (q.method != "POST" || q.url != std::string(BASE) + "/order") continue;
        // The protected header holds the nonce: a re-signed request differs.
        order_nonces.push_back(J::parse(q.body)["protected"].get<std::string>());
    }
    // Fatal on mismatch, because the next line indexes both entries. Two means one refused request
    // and one retry.
    ASSERT_EQ(order_nonces.size(), 2u);
    EXPECT_NE(order_nonces[0], order_nonces[1]);
}

TEST(AcmeClient, KeysRoundTripAndValuesAreBase64url) {
    auto key = new_account_key();
    const std::string pem = key_to_pem(key.get());
    EXPECT_NE(pem.find("BEGIN PRIVATE KEY"), std::string::npos);
    auto back = load_key(pem);
    ASSERT_TRUE(back);
    // The thumbprint depends only on the public key, so equal values show that the PEM text
    // restored the same key.
    EXPECT_EQ(jwk_thumbprint(back.get()), jwk_thumbprint(key.get()));
    EXPECT_FALSE(load_key("not a key"));
    const std::string tp = jwk_thumbprint(key.get());
    // A SHA-256 digest of 32 bytes takes 43 characters in base64url without padding; the next
    // check rules out the characters that only plain base64 uses.
    EXPECT_EQ(tp.size(), 43u);
    EXPECT_EQ(tp.find_first_of("+/="), std::string::npos);
    EXPECT_EQ(dns_txt_value("tok", key.get()).size(), 43u);
    // With the same account key, a different token must change the record's value.
    EXPECT_NE(dns_txt_value("tok", key.get()), dns_txt_value("tok2", key.get()));
}

}  // namespace
}  // namespace tw::net::acme
