/*
 * Drives the channel through which a phone uploads an order's photos, over real HTTP on the
 * loopback address. A test starts the channel, takes a signed address from url_for, gets or posts
 * to it, and then checks the answer, the order_photos rows, the files on disk and the calls of the
 * saved callback. The channel is reached through static functions and keeps its server and signing
 * secret until stop, so each test must end with it stopped. Addresses exist only while it runs.
 * File names carry the time in milliseconds, which is why some tests move the clock between
 * uploads.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "net/photo_channel.h"
#include "net/portal_csp.h"
#include "net/portal_neworder.h"
#include "photo_bytes.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/order_numbers.h"
#include "store/order_save.h"
#include "store/photos.h"
#include "store/store_fixture.h"
#include "support/wait.h"

namespace fs = std::filesystem;

namespace tw::net {
namespace {

// Fifteen ports of this process, away from the shop's own range and below
// the system's ephemeral ports (from 32768), which the other tests' servers
// and clients running beside this one take.
int range_base() {
    // Bases lie 16 apart, so the ranges of two processes don't overlap unless their ids are equal
    // modulo 1400. Process 2805 gets 10000 + 5 x 16 = 10080. The highest base is 10000 + 1399 x 16
    // = 32384, and its last port, 32399, is still below 32768.
    return 10000 + (::getpid() % 1400) * 16;
}

// A socket listening on 127.0.0.1:port, or -1.
int hold_port(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;  // earlier tests' connections may linger on the port
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Takes the port on all local addresses, loopback included. The caller owns the returned
    // descriptor and has to close it; on failure it's already closed.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when something accepts connections on the loopback port, which is how a test sees that the
// server is really gone.
bool connects(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

class PhotoChannelTest : public test::StoreTest {
protected:
    // The channel stops first: its callback writes to this fixture's members and it was given the
    // database pointer, both of which must outlive it. The held ports are freed after that.
    void TearDown() override {
        PhotoChannel::stop();
        for (int fd : held) ::close(fd);
        StoreTest::TearDown();
    }
    // Returns the port taken. Calling it while the channel runs gives the same port again.
    int start() {
        return PhotoChannel::start(
            db.get(),
            [this](const std::string& oid, int n) {
                // The callback may run on a server thread while the test reads the list, so both
                // sides take the lock.
                std::lock_guard lk(mu);
                saved.emplace_back(oid, n);
            },
            range_base(), range_base() + 15);
    }
    // Path and query of the channel's address for the order and piece.
    static std::string target(const std::string& oid, const std::string& bind) {
        // Needs a running channel: when stopped, url_for returns an empty string, "/p/" isn't
        // found and substr throws.
        const std::string url = PhotoChannel::url_for("127.0.0.1", oid, bind);
        return url.substr(url.find("/p/"));
    }
    // Returns a copy, so the caller can compare it after the lock is released.
    std::vector<std::pair<std::string, int>> saved_calls() {
        std::lock_guard lk(mu);
        return saved;
    }
    std::mutex mu;
    std::vector<std::pair<std::string, int>> saved;
    std::vector<int> held;
};

// No server is started here; making and checking tickets works without one.
TEST_F(PhotoChannelTest, TicketNamesOrderPieceAndExpiry) {
    const int64_t now = 1'800'000'000;
    const std::string t = PhotoChannel::make_ticket("202603150001", "ab12cd34ef", now);
    const int64_t exp = now + PhotoChannel::TICKET_TTL;
    // A ticket is the expiry in seconds, a dot and a signature of 20 characters.
    EXPECT_EQ(t.substr(0, t.find('.')), std::to_string(exp));
    EXPECT_EQ(t.size() - t.find('.') - 1, 20u);
    struct Case {
        const char* name;
        std::string oid, bind, ticket;
        int64_t at;
        bool ok;
    };
    // The genuine signature is reused with altered expiries below, so those cases fail because the
    // expiry is signed or malformed, not because the signature is made up.
    const std::string sig = t.substr(t.find('.') + 1);
    // Each refused case departs from the good ticket in one respect. The expiry second itself
    // still passes and the next one doesn't. The 23-digit expiry doesn't fit in 64 bits and must
    // be refused, not wrapped into some valid time.
    const Case cases[] = {
        {"as made", "202603150001", "ab12cd34ef", t, now, true},
        {"its expiry second", "202603150001", "ab12cd34ef", t, exp, true},
        {"one second later", "202603150001", "ab12cd34ef", t, exp + 1, false},
        {"other piece", "202603150001", "ffffffffff", t, now, false},
        {"no piece", "202603150001", "", t, now, false},
        {"other order", "202603150002", "ab12cd34ef", t, now, false},
        {"longer expiry", "202603150001", "ab12cd34ef", std::to_string(exp + 100) + "." + sig, now, false},
        {"empty", "202603150001", "ab12cd34ef", "", now, false},
        {"no dot", "202603150001", "ab12cd34ef", std::to_string(exp), now, false},
        {"no expiry", "202603150001", "ab12cd34ef", "." + sig, now, false},
        {"signed expiry", "202603150001", "ab12cd34ef", "-" + std::to_string(exp) + "." + sig, now, false},
        {"huge expiry", "202603150001", "ab12cd34ef", "99999999999999999999999." + sig, now, false},
        {"short signature", "202603150001", "ab12cd34ef", std::to_string(exp) + "." + sig.substr(0, 19), now,
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PhotoChannel::check_ticket(c.oid, c.bind, c.ticket, c.at), c.ok) << c.name;
    // A new secret voids it.
    PhotoChannel::stop();
    EXPECT_FALSE(PhotoChannel::check_ticket("202603150001", "ab12cd34ef", t, now));
}

TEST_F(PhotoChannelTest, ServesOnlyTheTicketedUploadPage) {
    const int port = start();
    ASSERT_GT(port, 0);
    httplib::Client cli("127.0.0.1", port);
    // None of these is an upload address, so the answer is 404; a proper address with a bad ticket
    // gives 403 further down. The %2F in the last one is an encoded slash, which must not lead out
    // of /p/.
    for (const char* path : {"/", "/p/", "/o/202603150001", "/photo/202603150001", "/p/..%2Fx"}) {
        auto r = cli.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 404) << path;
        EXPECT_NE(r->body.find("這個通道只提供拍照上傳。"), std::string::npos) << path;
    }
    const std::string good = target("202603150001", "ab12cd34ef");
    auto r = cli.Get(good);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("拍照上傳"), std::string::npos);
    EXPECT_NE(r->body.find("單號 202603150001"), std::string::npos);
    EXPECT_NE(r->body.find("📌 這些照片會綁到電腦端指定的那一件。"), std::string::npos);
    // The same ticket with another piece.
    r = cli.Get(good.substr(0, good.find("&b=")) + "&b=ffffffffff");
    // The piece is part of what is signed, so a ticket for one piece can't be used to bind photos
    // to another.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("連結已失效"), std::string::npos);
}

TEST_F(PhotoChannelTest, PostStoresThePhotosAsSentBoundToThePiece) {
    ASSERT_GT(start(), 0);
    httplib::Client cli("127.0.0.1", PhotoChannel::port());
    // Different seeds give the files different bytes, so a swap between them would show in the
    // comparison below.
    const std::string a = test::small_jpeg(1), b = test::small_png(2), c = test::small_jpeg(3);
    httplib::MultipartFormDataItems items = {{"photos", a, "a.jpg", "image/jpeg"},
                                             {"photos", b, "b.png", "image/png"},
                                             {"photos", c, "c.jpg", "image/jpeg"}};
    auto r = cli.Post(target("202603150001", "ab12cd34ef"), items);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("上傳完成 ✅"), std::string::npos);
    EXPECT_NE(r->body.find("已送出 <b>3</b> 張照片到電腦。"), std::string::npos);
    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 3u);
    const std::string sent[] = {a, b, c};
    // Read after the upload, yet expected in the file names: this works only because the test
    // clock stands still in between.
    const std::string stamp = std::to_string(epoch_millis());
    for (size_t i = 0; i < 3; ++i) {
        // The index follows the order in the form. The name ends in .jpg for the PNG as well,
        // while its bytes are stored unchanged.
        EXPECT_EQ(rows[i].file_name, "phone_" + stamp + "_" + std::to_string(i) + ".jpg");
        // The row's item name holds the id of the piece from the address.
        EXPECT_EQ(rows[i].item_name, "ab12cd34ef");
        EXPECT_EQ(read_file(rows[i].full_path), sent[i]);
    }
    // One call for the whole upload with the number stored, not one per photo.
    EXPECT_EQ(saved_calls(), (std::vector<std::pair<std::string, int>>{{"202603150001", 3}}));

    // Without files, with only empty file fields, or with nothing readable as a photo.
    for (const auto& form : std::vector<httplib::MultipartFormDataItems>{
             {{"note", "x", "", ""}},
             {{"photos", "", "", "image/jpeg"}},
             {{"photos", "plain text", "t.jpg", "image/jpeg"},
              {"photos", test::png_header(50000, 50000), "h.png", ""}}}) {
        r = cli.Post(target("202603150001", ""), form);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_NE(r->body.find("沒有收到任何照片,請重新選擇。"), std::string::npos);
    }
    // The three refused forms added no row and made no call; the figures are still those of the
    // first upload.
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 3u);
    EXPECT_EQ(saved_calls().size(), 1u);
}

// Two phones on one channel link send three photos each in the same
// millisecond, round after round: every photo sent is stored, and each
// answer says how many it stored.
TEST_F(PhotoChannelTest, TwoPhonesOnOneLinkInOneMillisecondLoseNothing) {
    ASSERT_GT(start(), 0);
    const std::string at = target("202603150001", "ab12cd34ef");
    constexpr int ROUNDS = 30, PER_UPLOAD = 3;
    int answered = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        // Both threads build their client and photos first and wait here, so that the two posts
        // overlap as closely as possible.
        std::latch together(2);
        // Each thread writes its own element and the sums are taken after the joins, so no lock is
        // needed. An upload that fails leaves its 0 and shows up as a shortfall in the total.
        int counts[2] = {0, 0};
        std::vector<std::thread> phones;
        for (int phone = 0; phone < 2; ++phone)
            phones.emplace_back([&, phone] {
                httplib::Client cli("127.0.0.1", PhotoChannel::port());
                httplib::MultipartFormDataItems items;
                for (int i = 0; i < PER_UPLOAD; ++i)
                    items.push_back({"photos", test::small_jpeg(10 * phone + i), "p.jpg", "image/jpeg"});
                together.arrive_and_wait();
                const auto r = cli.Post(at, items);
                if (r && r->status == 200) counts[phone] = std::stoi(r->get_header_value("X-Photos-Stored"));
            });
        // The threads use the latch and the counts by reference, so they must end before this
        // round's variables do.
        for (auto& t : phones) t.join();
        answered += counts[0] + counts[1];
        // Gives the next round a new time stamp. Within a round both phones share one, which is
        // the clash being tested.
        Clock::advance(std::chrono::milliseconds(10));
    }
    // 30 rounds x 2 phones x 3 photos = 180.
    const size_t sent = ROUNDS * 2 * PER_UPLOAD;
    EXPECT_EQ(static_cast<size_t>(answered), sent);
    // Two rows sharing one file name would bring this below 180, and an overwritten file would do
    // the same to the count on disk below.
    EXPECT_EQ(static_cast<size_t>(scalar("SELECT COUNT(DISTINCT file_name) FROM order_photos")), sent);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(config::PHOTO_DIR() / "202603150001"))
        files += e.is_regular_file();
    EXPECT_EQ(files, sent);

    // One of three is no photo: the page says what was stored.
    auto r =
        httplib::Client("127.0.0.1", PhotoChannel::port())
            .Post(at, httplib::MultipartFormDataItems{{"photos", test::small_jpeg(), "a.jpg", "image/jpeg"},
                                                      {"photos", "plain text", "t.jpg", "image/jpeg"},
                                                      {"photos", test::small_png(), "b.png", "image/png"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // One readable photo is enough for a 200, so the header and the page have to give the number
    // stored, 2, not the 3 that were sent.
    EXPECT_EQ(r->get_header_value("X-Photos-Stored"), "2");
    EXPECT_NE(r->body.find("已送出 <b>2</b> 張照片到電腦。"), std::string::npos);
}

// The desk's new order, not yet saved: its photos are refused once another
// order holds the number, kept while only a phone's photos share it, and
// taken again once the desk's own order holds it. Photos of a saved order
// keep going in.
TEST_F(PhotoChannelTest, PhotosOfTheDesksNewOrderNeverGoUnderAnotherOrder) {
    ASSERT_GT(start(), 0);
    httplib::Client cli("127.0.0.1", PhotoChannel::port());
    // The fourth argument marks the order as new and not yet saved, which adds "&n=1" to the
    // address.
    const auto in_progress = [](const std::string& oid, const std::string& bind) {
        const std::string url = PhotoChannel::url_for("127.0.0.1", oid, bind, true);
        return url.substr(url.find("/p/"));
    };
    const auto post = [&](const std::string& at) {
        Clock::advance(std::chrono::milliseconds(1));  // each upload's files get their own names
        return cli.Post(
            at, httplib::MultipartFormDataItems{{"photos", test::small_jpeg(), "a.jpg", "image/jpeg"}});
    };
    const auto rows = [&](const std::string& oid) { return photos::get_order_photos(*db, oid).size(); };
    // Returns the number the order really got, which may differ from the one asked for; the checks
    // below depend on that difference.
    const auto phone_submit = [&](const std::string& oid) {
        const Json body{
            {"cust_id", "00001"},
            {"items", Json::array({Json{{"name", "襯衫"}, {"price", 100}, {"uid", "aaaaaaaaa1"}}})},
            {"oid", oid}};
        const Json a = portal::no_submit(*db, body, "阿美");
        EXPECT_TRUE(a["ok"].get<bool>()) << a.dump();
        return a.value("oid", "");
    };
    // Like phone_submit, returns the final number. The piece id must be the one in the photo
    // address, and it's passed both on the piece and among the order's own ids.
    const auto desk_save = [&](const std::string& oid, const std::string& piece_uid) {
        order_save::SaveRequest req;
        req.header = {oid, "2026-03-15", "00001", "王小明", "0912", "阿美", "", ""};
        req.header.total = 100;
        OrderPiece p;
        p.item = "襯衫";
        p.method = "水洗";
        p.price = p.subtotal = 100;
        p.piece_uid = piece_uid;
        req.pieces = {p};
        req.own_piece_ids = {piece_uid};
        const auto res = order_save::run_order_save(*db, req);
        EXPECT_TRUE(res.ok) << res.message;
        return res.value.oid;
    };
    // Both kinds of order name customer 00001, so the row has to exist before the first of them.
    exec("INSERT INTO customers (id, name, phone, balance) VALUES ('00001', '王小明', '0912', 0)");

    // The kind is signed: an address of a new order is not one of a saved order.
    const std::string n = order_numbers::next_order_id(*db).value_or("");
    const std::string with_kind = in_progress(n, "dddddddd01");
    // The ticket stays as signed for a new order, but without the marker the address claims a
    // saved one.
    auto r = cli.Get(with_kind.substr(0, with_kind.find("&n=1")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);

    // A phone order meant for the number moves on; the desk's photo stays.
    r = post(with_kind);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // At this point no order holds n, just the desk's photo. If the phone order were given n, that
    // photo would end up under the wrong customer's order.
    const std::string phone = phone_submit(n);
    EXPECT_NE(phone, n);
    EXPECT_EQ(rows(phone), 0u);
    EXPECT_EQ(rows(n), 1u);

    // A phone order took the desk's next number before any photo: refused.
    const std::string m = order_numbers::next_order_id(*db).value_or("");
    // Nothing lies under m yet, so this time the phone order gets the number it asked for.
    EXPECT_EQ(phone_submit(m), m);
    r = post(in_progress(m, "dddddddd02"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_NE(r->body.find("單號 " + m + " 已被另一張訂單使用,這些照片沒有存入。"), std::string::npos);
    // A refused upload leaves no row, no folder and no call; the single call counted below is from
    // the photo accepted under n.
    EXPECT_EQ(rows(m), 0u);
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / m));
    EXPECT_EQ(saved_calls().size(), 1u);
    // That order's own photos, through a saved order's address, go in.
    r = post(target(m, ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(rows(m), 1u);

    // The desk saves: under its number, and moved off the taken one, its
    // address for the new order keeps taking photos of its piece.
    EXPECT_EQ(desk_save(n, "dddddddd01"), n);
    // An order now holds n, but it's the desk's own with this piece in it, so the address isn't
    // refused as it was for m. The second row joins the one from before the save.
    r = post(with_kind);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(rows(n), 2u);
    // The phone order already holds m, so the save gives the desk's order another number.
    const std::string moved = desk_save(m, "dddddddd02");
    EXPECT_NE(moved, m);
    // The phone still has an address signed for m. This call tells the channel where the desk's
    // order went, so that its photos are stored under the new number.
    PhotoChannel::renumber(m, moved);
    r = post(in_progress(m, "dddddddd02"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // Just the photo sent now: the earlier one for this piece was refused and not kept for later.
    EXPECT_EQ(rows(moved), 1u);
    EXPECT_EQ(rows(m), 1u);  // the phone order's own stays
}

// The limit is 30 and counts for the whole upload: with 31 photos not even the first 30 are
// stored, and with exactly 30 all are.
TEST_F(PhotoChannelTest, MoreThanThirtyPhotosAreRefusedWholeAndEveryAnswerCarriesThePolicy) {
    ASSERT_GT(start(), 0);
    httplib::Client cli("127.0.0.1", PhotoChannel::port());
    auto photos_of = [](int n) {
        httplib::MultipartFormDataItems items;
        for (int i = 0; i < n; ++i)
            items.push_back({"photos", test::small_jpeg(i), "p" + std::to_string(i) + ".jpg", "image/jpeg"});
        return items;
    };
    auto r = cli.Post(target("202603150001", ""), photos_of(31));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_NE(r->body.find("一次最多上傳 30 張照片,請分批上傳"), std::string::npos);
    EXPECT_TRUE(photos::get_order_photos(*db, "202603150001").empty());
    // The count is checked before anything is written, so not even the order's folder appears.
    EXPECT_FALSE(fs::exists(config::PHOTO_DIR() / "202603150001"));
    EXPECT_TRUE(saved_calls().empty());
    r = cli.Post(target("202603150001", ""), photos_of(30));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 30u);

    // The page, a refusal, a stranger's path: scripts only by the page script's hash.
    for (const std::string& path :
         {target("202603150001", ""), std::string("/p/202603150001?k=1.00"), std::string("/nothing")}) {
        // The three paths are answered with the page, a 403 and a 404; the policy must be on all
        // of them.
        r = cli.Get(path);
        ASSERT_TRUE(r) << path;
        const std::string policy = r->get_header_value("Content-Security-Policy");
        EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'sha256-")) << path << ": " << policy;
        EXPECT_NE(policy.find("object-src 'none'; base-uri 'none'; frame-ancestors 'none'"),
                  std::string::npos);
    }
    r = cli.Get(target("202603150001", ""));
    ASSERT_TRUE(r);
    // A script hash in the policy doesn't cover inline event handlers, so a browser would ignore
    // an onclick and the button would do nothing.
    EXPECT_EQ(r->body.find(" onclick="), std::string::npos);
    // Skips the 8 characters of "<script>". The browser hashes the exact text between the tags,
    // spaces and line breaks included, so the slice must match it to the byte.
    const size_t open = r->body.find("<script>") + 8, close = r->body.find("</script>");
    ASSERT_LT(open, close);
    EXPECT_NE(r->get_header_value("Content-Security-Policy")
                  .find(script_hash_source(r->body.substr(open, close - open))),
              std::string::npos);
}

// Uses a bare socket because an HTTP client would go on to send the body. Here 100 MB are
// announced and none follow, so an answer can come only if the ticket is judged from the request
// line and headers.
TEST_F(PhotoChannelTest, TicketIsCheckedBeforeTheBodyIsRead) {
    ASSERT_GT(start(), 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(PhotoChannel::port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Headers of a large body that never comes.
    const std::string head =
        "POST /p/202603150001?k=1.00 HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
        "boundary=zz\r\nContent-Length: 100000000\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    // Should the server wait for the body, recv gives up after 10 seconds and the test fails
    // instead of hanging.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[512];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    // Twelve characters cover "HTTP/1.1", a space and the three-digit status.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).substr(0, 12), "HTTP/1.1 403");
}

TEST_F(PhotoChannelTest, TakesTheFirstFreePortAndForgetsEverythingAtStop) {
    // With the first two ports of the range taken, start has to move on to the third. TearDown
    // closes these sockets, so they stay taken through the restart below.
    for (int p : {range_base(), range_base() + 1}) {
        const int fd = hold_port(p);
        ASSERT_GE(fd, 0);
        held.push_back(fd);
    }
    const int port = start();
    EXPECT_EQ(port, range_base() + 2);
    const std::string url = PhotoChannel::url_for("192.168.1.7", "202603150001", "");
    // A result of 0 from rfind with position 0 means the address begins with this text.
    EXPECT_EQ(url.rfind("http://192.168.1.7:" + std::to_string(port) + "/p/202603150001?k=", 0), 0u) << url;
    EXPECT_EQ(url.find("&b="), std::string::npos);
    EXPECT_EQ(PhotoChannel::url_for("", "202603150001", ""), "");
    // Starting again keeps the server and the secret.
    EXPECT_EQ(start(), port);
    // Signed with the first secret, to be tried against the second one after the restart.
    const std::string old = target("202603150001", "");

    PhotoChannel::stop();
    EXPECT_EQ(PhotoChannel::url_for("192.168.1.7", "202603150001", ""), "");
    EXPECT_FALSE(connects(port));

    // The two lower ports are still held, so the same port is found and the old address reaches
    // the new server.
    ASSERT_EQ(start(), port);
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Get(old);
    ASSERT_TRUE(r);
    // The path is valid, hence 403 and not 404: the signature was made with a secret that stop
    // discarded.
    EXPECT_EQ(r->status, 403);
}

TEST_F(PhotoChannelTest, ListensAgainAfterTheListenerDies) {
    const int port = start();
    ASSERT_GT(port, 0);
    // Waits for the first round of listening, since breaking the listener before it is up would
    // test nothing.
    ASSERT_TRUE(test::wait_until([] { return PhotoChannel::listen_rounds() == 1; }));
    PhotoChannel::break_listener_for_test();
    // At least 2, not exactly 2: further rounds may have begun by the time the count is read.
    ASSERT_TRUE(test::wait_until([] { return PhotoChannel::listen_rounds() >= 2; }));
    httplib::Client cli("127.0.0.1", PhotoChannel::port());
    // The ticket and the page must work after the new round, not just the connection.
    auto r = cli.Get(target("202603150001", ""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace tw::net
