// Printing from the intake page, the documents and the order-detail card that
// follow a create, and the relay push after a save: a real page in a real
// main window, printing to PDF files, LINE and the relay as fake HTTPS peers.
#include <QPushButton>
#include <QtTest/QtTest>

#include "app/app_setup.h"
#include "net/https_client.h"
#include "order_page_fixture.h"
#include "platform/qt/print_backend.h"
#include "shell/label_review.h"
#include "shell/labels.h"
#include "shell/print_test_util.h"
#include "support/fake_relay.h"
#include "support/qt/eventually.h"

namespace tw::test {
namespace {

using shell::LabelProfile;
using shell::seam::DialogScript;
using std::chrono::milliseconds;

// Shared fixture for the print tests: labels and receipts go to PDF files that pdf lists, timed
// steps run when advance() moves the clock, and work on other threads or over the network is
// awaited with eventually(). The fake peers are not started here, so a test that reads relay or
// line has to call start_peers() first.
class OrderPrintTest : public OrderPageTest {
protected:
    void SetUp() override {
        OrderPageTest::SetUp();
        start_program();
        ASSERT_NE(page, nullptr);

        auto b = std::make_unique<platform::PdfPrintBackend>(
            platform::PdfBackendOptions{(root() / "pdf").string()});
        // Ownership moves to the platform layer on the next line, so this raw pointer is kept to
        // read written_files() and stays valid just as long as that backend is installed.
        pdf = b.get();
        platform::set_print_backend(std::move(b));
        // The label record lives outside the fixture, so entries from an earlier test would upset
        // the counts.
        shell::seam::printed_labels().clear();
        exec("INSERT INTO customers (id, name, phone, line_uid) VALUES ('00001', '王小明', '0912', 'U1')");
    }
    void TearDown() override {
        // Windows a test leaves open, such as an unanswered review or the print menu, are closed
        // while the main window still exists.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != app.get()) w->close();
        app.reset();  // waits for its pushes before the peers go
        line.reset();
        relay.reset();
        ::unsetenv(net::TEST_CA_FILE_ENV);
        OrderPageTest::TearDown();
    }
    void start_peers() {
        // The shop name configured below is the one that appears in the request paths the tests
        // look up, such as /book/shop1/sync.
        relay = std::make_unique<FakeRelay>(root() / "relay");
        line = std::make_unique<FakeLineApi>(root() / "line");
        relay->configure("shop1", "pk-secret", "chan-token");
    }
    void wait_saved() {
        // A failed ASSERT returns from this helper alone; the calling test carries on, which is
        // why callers check the loaded order themselves.
        ASSERT_TRUE(eventually([&] { return !page->save_in_progress(); }));
    }
    bool shown(const char* kind, const char* text) {
        // Looks through the whole record for a part of the text, so a dialog from an earlier step
        // matches too.
        for (const auto& s : DialogScript::shown())
            if (s.kind == q(kind) && s.text.contains(q(text))) return true;
        return false;
    }
    // Toasts are recorded without their emoji.
    bool has_toast(const char* text) {
        // The text must match in full once trimmed. Older toasts count as well, so a repeated
        // message does not prove that a second print happened.
        for (const auto& t : toasts())
            if (t.trimmed() == q(text)) return true;
        return false;
    }
    // The app's timers move by exactly this much, which lets a test stop 1 ms before a step is
    // due. Worker threads and requests don't follow this clock.
    void advance(int ms) { app->timers().advance(milliseconds(ms)); }
    // A stored order of five different pieces, shown on the page.
    void load_five(const std::string& oid = "202603150001") {
        add_order(oid, "00001", 500);
        // Five different names keep the pieces apart, and five times 100 matches the order total
        // of 500.
        for (const char* item : {"襯衫", "長褲", "大衣", "毛衣", "外套"}) add_line(oid, item, 100);
        page->load_order(oid);
        ASSERT_EQ(page->current_loaded_oid(), oid);
    }
    std::vector<shell::LabelPrintReviewPopup*> reviews() {
        std::vector<shell::LabelPrintReviewPopup*> out;
        // A closed popup may still be a child of the main window until Qt deletes it, so hidden
        // ones are skipped.
        for (auto* w : app->findChildren<shell::LabelPrintReviewPopup*>())
            if (w->isVisible()) out.push_back(w);
        return out;
    }
    void print_modes(const std::string& receipt, const Json& item, const Json& wash) {
        // Changes the stored settings; the app works from its own copy in print_settings, which
        // has to be refreshed afterwards or the old modes would still apply.
        settings([&](Json& s) {
            s["receipt_on_create"] = receipt;
            s["item_sticker_settings"] = item;
            s["label_print_settings"] = wash;
        });
        app->print_settings = read_ui_settings();  // as the settings page leaves it
    }

    platform::PdfPrintBackend* pdf = nullptr;
    std::unique_ptr<FakeRelay> relay;
    std::unique_ptr<FakeLineApi> line;
};

Json mode(const char* m) {
    return Json{{"on_create_mode", m}};
}

TEST_F(OrderPrintTest, CreateSendsReceiptStickersAndLabelsInTurnAndPushesThePendingList) {
    start_peers();
    print_modes("silent", mode("silent"), mode("silent"));
    page->set_customer({"00001", "王小明", "0912"});
    page->add_service_item("襯衫", "水洗", 200);
    page->add_service_item("外套", "乾洗", 400);
    page->gen_oid();  // the page was never shown
    // Read before the submit, so the check after the save proves that the order was stored under
    // the number already on display.
    const std::string oid = page->lbl_oid->text().toStdString();
    page->finalize_submit();
    wait_saved();
    ASSERT_EQ(page->current_loaded_oid(), oid);

    // The customer's pending list reaches the relay after the save.
    ASSERT_TRUE(eventually([&] { return !relay->received("POST", "/book/shop1/sync").empty(); }));
    const auto body = relay->received("POST", "/book/shop1/sync")[0].json();
    EXPECT_EQ(body["uid"], "U1");
    ASSERT_EQ(body["orders"].size(), 1u);
    EXPECT_EQ(body["orders"][0]["oid"], oid);

    // Receipt at 300 ms, stickers at 450 ms, wash labels at 600 ms.
    advance(299);
    EXPECT_TRUE(pdf->written_files().empty());
    advance(1);
    // The receipt is drawn on a worker; its toast comes once it is spooled.
    ASSERT_TRUE(eventually([&] { return has_toast("已發送列印"); }));
    ASSERT_EQ(pdf->written_files().size(), 1u);
    EXPECT_NE(pdf->written_files()[0].find("Laundry_Order_" + oid), std::string::npos);
    advance(150);
    // No waiting here, unlike for the receipt: two stickers must be written by the time their
    // timer step returns, making 1 + 2 files.
    ASSERT_EQ(pdf->written_files().size(), 3u);
    EXPECT_TRUE(has_toast("貼紙已送印 (共 2 張)"));
    advance(150);
    const auto files = pdf->written_files();
    ASSERT_EQ(files.size(), 5u);
    EXPECT_TRUE(has_toast("洗標已送印 (共 2 張)"));
    // Index 0 is the receipt; 1 and 2 are the stickers, 3 and 4 the wash labels, in the order they
    // were written.
    for (size_t i = 1; i < 5; ++i) EXPECT_NE(files[i].find("Laundry_Label_" + oid), std::string::npos);
    // Stickers are narrow, wash labels wide; each run numbered on its own.
    EXPECT_LT(pdf_info(files[1]).width_pt, pdf_info(files[3]).width_pt);
    EXPECT_DOUBLE_EQ(pdf_info(files[1]).width_pt, pdf_info(files[2]).width_pt);
    std::vector<std::string> counters;
    for (const auto& d : shell::seam::printed_labels()) counters.push_back(d.at("qty_counter"));
    EXPECT_EQ(counters, (std::vector<std::string>{"#1/2", "#2/2", "#1/2", "#2/2"}));
    EXPECT_EQ(shell::seam::printed_labels()[0].at("total_amount"), "$600");
}

TEST_F(OrderPrintTest, CreateTimeSlotsAndReviewWindows) {
    struct Case {
        const char* name;
        std::string receipt;
        Json item, wash;
        // Slots start at 300 ms and take 150 ms apiece, and the detail step follows 200 ms later.
        // No slot gives 300 + 200 = 500, one gives 650, and three (receipt, silent labels, review)
        // give 950. Two reviewed kinds share one window and so one slot.
        int detail_delay;
        // The outer list has an entry per review window, the inner one the label kinds in that
        // window. In the legacy row the old switch opens a review of wash labels, and the unknown
        // receipt mode takes no slot.
        std::vector<std::vector<LabelProfile>> windows;
    };
    const Case cases[] = {
        {"nothing", "off", mode("off"), mode("off"), 500, {}},
        {"receipt and wash silent, stickers reviewed",
         "silent",
         mode("review"),
         mode("silent"),
         950,
         {{LabelProfile::item}}},
        {"both reviewed in one window",
         "off",
         mode("review"),
         mode("review"),
         650,
         {{LabelProfile::item, LabelProfile::wash}}},
        {"legacy switch",
         "loud",
         Json::object(),
         Json{{"auto_print_on_create", true}},
         650,
         {{LabelProfile::wash}}},
    };
    load_five();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        print_modes(c.receipt, c.item, c.wash);
        EXPECT_EQ(page->start_after_create("202603150001"), c.detail_delay);
        // The last slot is 150 ms before the answer, the detail step 200 ms after it.
        advance(c.detail_delay - 200 - 150 - 1);
        EXPECT_TRUE(reviews().empty()) << "the review opens in the last slot";
        advance(1);
        std::vector<std::vector<LabelProfile>> got;
        for (auto* w : reviews()) got.push_back(w->profiles());
        EXPECT_EQ(got, c.windows);
        for (auto* w : reviews()) w->close();
        // A review left open would be counted again in the next case.
        ASSERT_FALSE(page->print_review_open());
        // Runs through the remaining 150 + 200 ms, so the detail step of this case has fired
        // before the next one starts.
        advance(350);
    }
    // Receipt mode "silent" once, wash labels once (five pieces).
    EXPECT_EQ(pdf->written_files().size(), 6u);
}

TEST_F(OrderPrintTest, ReprintOfTheThirdOfFivePiecesPrintsOneLabelNumberedThreeOfFive) {
    load_five();
    const auto buttons = page->findChildren<QPushButton*>(QStringLiteral("piece_print"));
    ASSERT_EQ(buttons.size(), 5u);
    // Index 2 is the third piece, 大衣, assuming the buttons come in the order of the pieces.
    buttons[2]->click();
    QWidget* pop = nullptr;
    // The popup is a window of its own, so it is searched for by title among the top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == q("列印這一件")) pop = w;
    ASSERT_NE(pop, nullptr);
    bool head = false;
    for (auto* l : pop->findChildren<QLabel*>()) head = head || l->text() == q("大衣(水洗)");
    EXPECT_TRUE(head);
    QPushButton* wash = nullptr;
    for (auto* b : pop->findChildren<QPushButton*>())
        if (b->text().trimmed() == q("洗標")) wash = b;
    ASSERT_NE(wash, nullptr);
    wash->click();
    ASSERT_EQ(shell::seam::printed_labels().size(), 1u);
    // One label is printed, but it keeps its place in the whole order instead of becoming #1/1.
    EXPECT_EQ(shell::seam::printed_labels()[0].at("qty_counter"), "#3/5");
    EXPECT_EQ(shell::seam::printed_labels()[0].at("item_name"), "大衣");
    EXPECT_TRUE(has_toast("已列印 1 張洗標"));

    // A sticker printer that is not there.
    app->print_settings = Json{{"hardware_settings", {{"item_sticker_printer", "不存在的印表機"}}}};
    page->reprint_one(2, LabelProfile::item);
    EXPECT_TRUE(has_toast("貼紙列印失敗,請檢查印表機連線與設定"));
    // Still the one wash label from before: a failed print must not be recorded.
    EXPECT_EQ(shell::seam::printed_labels().size(), 1u);
}

TEST_F(OrderPrintTest, PrintButtonNeedsAStoredOrderAndReceiptReportsThePrinter) {
    page->set_customer({"00001", "王小明", "0912"});
    page->add_service_item("襯衫", "水洗", 200);
    // The page holds an item but no saved order, so a warning is expected in place of the menu.
    page->prt();
    EXPECT_TRUE(shown("dialog:warning", "請先點擊右下角「建立訂單/儲存修改」後，才能列印單據！"));

    page->clear();
    load_five();
    page->prt();
    QWidget* menu = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == q("選擇列印項目")) menu = w;
    ASSERT_NE(menu, nullptr);
    for (auto* b : menu->findChildren<QPushButton*>())
        if (b->text().trimmed() == q("明細清單")) b->click();
    ASSERT_TRUE(eventually([&] { return has_toast("已發送列印"); }));
    ASSERT_EQ(pdf->written_files().size(), 1u);
    EXPECT_NE(pdf->written_files()[0].find("Laundry_Order_202603150001"), std::string::npos);

    app->print_settings = Json{{"hardware_settings", {{"receipt_printer", "不存在的印表機"}}}};
    page->print_receipt();
    // The failure text differs from the success toast recorded above, so the older toast can't
    // satisfy this wait. The file count must then stay at 1.
    EXPECT_TRUE(eventually([&] { return has_toast("收據列印失敗,請檢查印表機連線與設定"); }));
    EXPECT_EQ(pdf->written_files().size(), 1u);
}

TEST_F(OrderPrintTest, ReceiptMergesLikePiecesAndCarriesTagsTotalAndPayment) {
    // The stray spaces and the empty entry between the commas have to disappear: two tags remain,
    // joined by a comma and a space.
    exec("UPDATE customers SET tags = ' VIP,, 常客 ' WHERE id = '00001'");
    add_order("202603150002", "00001", 600);
    exec("UPDATE orders SET payment_method = '現金' WHERE oid = '202603150002'");
    add_line("202603150002", "襯衫", 100, 1, "", "白色");
    add_line("202603150002", "襯衫", 100, 1, "", "白色");
    // Same name, colour and price as the two above, but the extra remark keeps it on a line of its
    // own.
    add_line("202603150002", "襯衫", 100, 1, "", "白色", "", "領口黃");
    // BAG_MASTER sits in the colour field as a marker and must not be printed, hence the empty
    // colour expected for the last line.
    add_line("202603150002", "洗衣袋", 300, 1, "", "BAG_MASTER");
    page->load_order("202603150002");
    const shell::ReceiptData d = page->receipt_data();
    EXPECT_EQ(d.oid, "202603150002");
    EXPECT_EQ(d.cust, "王小明 / 0912");
    EXPECT_EQ(d.cust_tags, "VIP, 常客");
    EXPECT_EQ(d.total, "$600");
    EXPECT_EQ(d.pay_info, "付款方式: 現金");
    EXPECT_EQ(d.expected_date, "");
    // receipt_data() supplies the pieces and receipt_lines() merges them: four pieces become three
    // lines, the first with quantity 2 and subtotal 200.
    const std::vector<shell::ReceiptLine> lines = shell::receipt_lines(d.items);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].color, "白色");
    EXPECT_EQ(lines[0].qty, "2");
    EXPECT_EQ(lines[0].subtotal, "200");
    EXPECT_EQ(lines[1].summary, "領口黃");
    EXPECT_EQ(lines[1].qty, "1");
    EXPECT_EQ(lines[2].name, "洗衣袋");
    EXPECT_EQ(lines[2].color, "");
}

TEST_F(OrderPrintTest, StartUpPushesNoticeListOnceAndThePendingLists) {
    start_peers();
    // Written straight to the database, so no save on the page can cause the push counted below.
    add_order("202603150003", "00001", 300);
    app->main_window_ready(std::nullopt);
    advance(4999);  // nothing is due yet, so nothing is on its way
    EXPECT_TRUE(relay->received("POST", "/setup/shop1").empty());
    advance(1);
    ASSERT_TRUE(eventually([&] { return relay->received("POST", "/setup/shop1").size() == 1; }));
    // The pending lists are due within 2500 ms of the notice list, that is by 7500 ms after start.
    // One customer has an open order, so one sync is expected.
    advance(2500);
    ASSERT_TRUE(eventually([&] { return relay->received("POST", "/book/shop1/sync").size() == 1; }));
    EXPECT_EQ(relay->received("POST", "/setup/shop1").size(), 1u);
    EXPECT_EQ(relay->received("POST", "/book/shop1/sync")[0].json()["uid"], "U1");
}

// ---- the order-detail card ----

class OrderDetailCardTest : public OrderPrintTest {
protected:
    // The peers must run before a card can be sent. With all print modes off no slot is taken, so
    // the detail step comes 500 ms after start_after_create().
    void SetUp() override {
        OrderPrintTest::SetUp();
        start_peers();
        card_settings(true, true);
        print_modes("off", mode("off"), mode("off"));
    }
    void card_settings(bool enabled, bool post_ask) {
        settings([&](Json& s) {
            s["auto_notify"]["order_detail"] = Json{{"enabled", enabled}, {"post_ask", post_ask}};
        });
    }
    shell::LabelPrintReviewPopup* open_review() {
        // Not deleted by the tests: the main window is passed as parent, and Qt deletes children
        // along with their parent.
        return new shell::LabelPrintReviewPopup(app.get(), page->fields(), {LabelProfile::wash});
    }
    bool card_sent() {
        // Waits for the toast first, then checks the number of pushes since the peers started. It
        // therefore holds for the first card of a test and would fail after a second.
        return eventually([&] { return has_toast("已用 LINE 傳訂單明細給 王小明"); }) &&
               line->pushes().size() == 1;
    }
    static constexpr const char* QUESTION = "要用 LINE 把這張訂單明細傳給「王小明」嗎?";
};

TEST_F(OrderDetailCardTest, PaidOrderCardGoesAtOnceEvenWhileAReviewIsOpen) {
    load_five();
    exec("UPDATE orders SET payment_method = '現金' WHERE oid = '202603150001'");
    // The open review would hold back a question, but a paid order is sent without one, so the
    // card must not wait.
    open_review();
    ASSERT_TRUE(page->print_review_open());
    EXPECT_EQ(page->start_after_create("202603150001"), 500);
    advance(499);
    EXPECT_TRUE(line->pushes().empty());
    advance(1);
    EXPECT_TRUE(card_sent());
    EXPECT_EQ(line->pushes()[0].json()["to"], "U1");
    EXPECT_FALSE(shown("dialog:confirm", QUESTION));
}

TEST_F(OrderDetailCardTest, UnpaidOrderQuestionWaitsForTheReviewWindow) {
    load_five();
    auto* review = open_review();
    page->start_after_create("202603150001");
    advance(500);
    advance(1000);
    // The step tries at 500, 1000 and 1500 ms, and each try finds the review open and adds one
    // wait.
    EXPECT_EQ(page->order_detail_waits(), 3);
    EXPECT_FALSE(shown("dialog:confirm", QUESTION));
    review->close();
    ASSERT_FALSE(page->print_review_open());
    // The answer is queued in advance, because the question opens inside advance() and the test
    // could not press a button at that moment.
    DialogScript::push_button(QMessageBox::Ok);
    advance(499);
    EXPECT_FALSE(shown("dialog:confirm", QUESTION));
    advance(1);
    EXPECT_TRUE(shown("dialog:confirm", QUESTION));
    EXPECT_EQ(page->order_detail_waits(), 0);
    EXPECT_TRUE(card_sent());
}

TEST_F(OrderDetailCardTest, QuestionComesAnywayAfterFiveMinutesOfOpenReview) {
    load_five();
    open_review();
    page->start_after_create("202603150001");
    // The first try at 500 ms and 599 more at 500 ms intervals make 600 waits; 600 * 500 ms is the
    // five minutes.
    advance(500 + 599 * 500);
    EXPECT_EQ(page->order_detail_waits(), 600);
    EXPECT_FALSE(shown("dialog:confirm", QUESTION));
    // One more try exceeds the limit, so the question appears although the review is still open.
    advance(500);
    EXPECT_TRUE(page->print_review_open());
    EXPECT_TRUE(shown("dialog:confirm", QUESTION));  // left unanswered: nothing is sent
    EXPECT_TRUE(line->pushes().empty());
}

TEST_F(OrderDetailCardTest, SwitchesAndRecipientsDecide) {
    struct Case {
        const char* name;
        bool enabled, post_ask;
        const char* line_uid;
        // The row that sends comes last on purpose: the others expect no pushes at all, and
        // card_sent() expects exactly one in the whole test.
        bool sent;
    };
    const Case cases[] = {
        {"switched off", false, true, "U1", false},
        {"customer without LINE", true, true, "", false},
        {"unpaid without asking", true, false, "U1", true},
    };
    load_five();
    open_review();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card_settings(c.enabled, c.post_ask);
        exec("UPDATE customers SET line_uid = ? WHERE id = '00001'", {std::string(c.line_uid)});
        page->start_after_create("202603150001");
        advance(500);
        // The review is open throughout, yet no wait may be counted, since none of these cases has
        // a question to ask.
        EXPECT_EQ(page->order_detail_waits(), 0);
        EXPECT_FALSE(shown("dialog:confirm", QUESTION));
        if (c.sent)
            EXPECT_TRUE(card_sent());
        else
            EXPECT_TRUE(line->pushes().empty());
    }
}

}  // namespace
}  // namespace tw::test
