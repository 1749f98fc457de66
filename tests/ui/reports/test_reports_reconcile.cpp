// The report centre's reconciliation: scan records, open refund jobs, the
// false-success correction and the archive of deleted orders with restore.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest/QtTest>

#include "platform/core/error_log.h"
#include "sheet/writer.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "store/clock.h"
#include "store/config.h"
#include "store/database.h"
#include "store/order_delete.h"
#include "store/refund_jobs.h"
#include "store/report_queries.h"
#include "store/security.h"
#include "store/settings_file.h"
#include "store/void_archive.h"
#include "support/qt/dialog_waits.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/reports/reports_page.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Drives a started app that holds just the reports page, with dialogs answered from a script
// rather than by a person. Tests write rows straight into the app's database, press the page's own
// buttons, then read back what the widgets and the recorded dialogs show. Rows inserted after a
// view was drawn appear only once that view is read again.
class ReconcileTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // The base SetUp has to come first, so that the temporary home is in place by the time
        // BASE_DIR() is asked for.
        platform::open_error_log(config::BASE_DIR());
        // The script is static state that outlives a single test, so answers or messages left by
        // an earlier one are dropped before the app can raise a dialog.
        DialogScript::clear();
        DialogScript::set_scripted(true);
        app = start_test_app(one_page_setup<ui::ReportsPage>("ReportsPage"));
        // A fatal failure in SetUp makes gtest skip the test body but still run TearDown, so
        // TearDown has to cope with a half-built fixture.
        ASSERT_TRUE(app->started());
        db = app->db.get();
        page = dynamic_cast<ui::ReportsPage*>(app->pages.get("ReportsPage"));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override {
        close_dialogs();
        // The page belongs to the app, so the borrowed pointer is dropped before the app goes. The
        // app in turn goes before the base fixture clears up the home its database was opened in.
        page = nullptr;
        app.reset();
        DialogScript::clear();
        DialogScript::set_scripted(false);
        TempHomeTest::TearDown();
    }
    // A fatal assertion in a void helper leaves just the helper: the test is marked failed, yet
    // its body carries on after the call.
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    // Derives the platform's number from the order number, so "A1" is stored with "T-A1". The
    // message always has two lines, which lets a test check that the table shows just the first.
    void record(const std::string& ts, const std::string& oids, const std::string& status, int64_t amount) {
        exec(
            "INSERT INTO payment_records (oids, api_order_id, pm_type, amount, "
            "status, message, timestamp) "
            "VALUES (?, ?, 'LINE Pay', ?, ?, ?, ?)",
            {oids, "T-" + oids, amount, status, "第一行\n第二行", ts});
    }
    // An empty payment method also leaves paid_at empty. Any other text, "未付" included, stores the
    // order's date as paid_at.
    void order(const std::string& oid, const std::string& date, const std::string& pm, int64_t total = 500) {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, "
            "status, payment_method, paid_at) "
            "VALUES (?, ?, 'C001', '王小明', '0912', ?, '待出', ?, ?)",
            {oid, date, total, pm, pm.empty() ? "" : date});
    }
    // Returns copies in the order the dialogs appeared, counted since the script was last cleared.
    std::vector<shell::seam::Shown> shown(const char* kind) {
        std::vector<shell::seam::Shown> out;
        for (const auto& s : DialogScript::shown())
            if (s.kind == to_q(kind)) out.push_back(s);
        return out;
    }
    // Joins title and text as "title|text", so one startsWith can check the title exactly. With
    // nothing shown yet it gives an empty string, which matches no expected prefix and so can be
    // polled from the start.
    QString last(const char* kind) {
        auto v = shown(kind);
        return v.empty() ? QString() : v.back().title + QStringLiteral("|") + v.back().text;
    }
    // Until the view's read on the page's worker is drawn, its last slice too.
    void settle() {
        ASSERT_TRUE(eventually([&] { return !page->reading(); }));
    }
    // Switching a tab merely starts the read. Without the wait the table and cards would be
    // checked before their rows are in.
    void open_view(const char* key) {
        page->switch_tab(key);
        settle();
    }
    // Finds a row by its status label in column 5, so tests need not rely on sort order. The first
    // match wins, and -1 means no row has that label.
    int row_of_status(const char* label) {
        for (int r = 0; r < page->view_table->rowCount(); ++r)
            if (page->view_table->item(r, 5)->text() == to_q(label)) return r;
        return -1;
    }

    std::unique_ptr<shell::LaundryApp> app;
    // Borrowed from the app, as is db; both are valid only until app is reset.
    ui::ReportsPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

// Four records go in and three should come out: the February one must be missing from the table
// and from the success card, which therefore reads 1 record and $500 rather than 2 and $1400.
TEST_F(ReconcileTest, ScanViewCardsTableAndOpenRefundJobs) {
    record("2026-03-10 10:00:00", "A1", "success", 500);
    record("2026-03-11 10:00:00", "A2", "refunded", 200);
    record("2026-03-12 10:00:00", "A3", "uncertain", 300);
    record("2026-02-12 10:00:00", "A4", "success", 900);  // before the range
    page->switch_tab("scan");
    // Read on the page's worker: the view says so until it is drawn.
    EXPECT_TRUE(page->reading());
    // The placeholder label is there while the worker reads and must be gone after drawing, or the
    // view would look busy for good.
    EXPECT_TRUE(page->frames["scan"]->findChild<QLabel*>(QStringLiteral("view_reading")));
    settle();
    EXPECT_FALSE(page->frames["scan"]->findChild<QLabel*>(QStringLiteral("view_reading")));
    EXPECT_FALSE(page->refund_box);
    EXPECT_EQ(page->view_cards[to_q("收款成功")]->text(), to_q("1 筆 / $500"));
    EXPECT_EQ(page->view_cards[to_q("已退款")]->text(), to_q("1 筆 / $200"));
    // This card gives a count without a sum, unlike the success and refunded cards.
    EXPECT_EQ(page->view_cards[to_q("待處理/不確定")]->text(), to_q("1 筆"));
    ASSERT_EQ(page->view_table->rowCount(), 3);
    EXPECT_EQ(page->view_table->item(0, 2)->text(), to_q("A3"));  // newest first
    EXPECT_EQ(page->view_table->item(0, 5)->text(), to_q("不確定(需人工核對)"));
    // The stored message is "第一行\n第二行"; the cell keeps the part before the line break.
    EXPECT_EQ(page->view_table->item(0, 7)->text(), to_q("第一行"));
    EXPECT_EQ(page->view_table->item(0, 1)->foreground().color(), QColor(QStringLiteral("#D32F2F")));

    // A job left open last year (the connection dropped after sending) shows whatever the range.
    order("B1", "2025-06-01 09:00:00", "LINE Pay");
    // Written straight into the table in state 'unknown'. Both its dates lie in June 2025, so a
    // box that followed the view's date range would miss it.
    exec(
        "INSERT INTO refund_jobs (created_ts, updated_ts, oid, method, api_order_id, amount, state, "
        "attempts, "
        "last_msg, operator) VALUES ('2025-06-02 10:00:00', '2025-06-02 10:00:00', 'B1', 'LINE Pay', 'T-B1', "
        "500, "
        "'unknown', 1, '', '')");
    Clock::set_fixed(local_time_point(2026, 3, 15, 10, 0, 0));
    page->refresh_current_view();
    settle();
    ASSERT_TRUE(page->refund_box);
    EXPECT_EQ(page->refund_box->findChildren<QFrame*>(QStringLiteral("refund_job")).size(), 1);

    // Not refunded by the platform: confirmed, the gate is open, the job closes.
    DialogScript::push_button(QMessageBox::Ok);
    // The scripted OK has to be queued before this click, because the click leads to the
    // confirmation that uses it up.
    page->refund_box->findChild<QPushButton*>(QStringLiteral("btn_job_not_refunded"))->click();
    ASSERT_TRUE(eventually([&] { return last("dialog:info").startsWith(to_q("已登記|")); }));
    EXPECT_TRUE(last("dialog:info").contains(to_q("已結案(未退款)")));
    // Closing the job makes the view read again, so the box can be checked for absence only after
    // that read is drawn.
    settle();
    EXPECT_FALSE(page->refund_box);
}

// More records and archived orders than one slice puts up: every one shown,
// in the store's order, as the views showed them when drawn at once.
TEST_F(ReconcileTest, LongViewsDrawnInSlicesShowEveryRowInOrder) {
    // Builds 250 records whose times rise with i and never repeat: 100 per day, one a minute. For
    // example i = 0 is 03-01 00:00, i = 100 is 03-02 01:40 and i = 249 is 03-03 04:09. Distinct
    // times leave a single correct order.
    Ops ops;
    for (int i = 0; i < 250; ++i) {
        char ts[32];
        std::snprintf(ts, sizeof ts, "2026-03-%02d %02d:%02d:00", 1 + i / 100, (i / 60) % 24, i % 60);
        ops.push_back(
            {"INSERT INTO payment_records (oids, api_order_id, pm_type, amount, status, message, "
             "timestamp) VALUES (?, ?, 'LINE Pay', 100, ?, '', ?)",
             {"S" + std::to_string(i), "T" + std::to_string(i), i % 7 ? "success" : "uncertain",
              std::string(ts)},
             ""});
    }
    ASSERT_TRUE(db->execute_transaction(ops));
    // The expected order comes from the store's own query over the same dates, so the test
    // compares the drawing with the query rather than with a second copy of the sort rule.
    const auto want = reports::scan_data(*db, "2026-03-01", "2026-03-15").value;
    ASSERT_EQ(want.size(), 250u);
    open_view("scan");
    ASSERT_EQ(page->view_table->rowCount(), 250);
    // Samples both ends and rows near the hundreds. A row lost or drawn twice shifts those after
    // it, so a slip early in the table still shows at a later sample.
    for (int r : {0, 99, 100, 199, 249}) {
        EXPECT_EQ(page->view_table->item(r, 2)->text(), to_q(want[size_t(r)].oids)) << r;
        // Column 0 carries the record's id as user data, which has to belong to the same record as
        // the visible text in that row.
        EXPECT_EQ(page->view_table->item(r, 0)->data(Qt::UserRole).toLongLong(), want[size_t(r)].id) << r;
    }
    // Every seventh record is uncertain: i = 0, 7, ... 245, which makes 35 + 1 = 36. The card must
    // count the whole range, not just the first slice.
    EXPECT_EQ(page->view_cards[to_q("待處理/不確定")]->text(), to_q("36 筆"));

    std::vector<std::string> oids;
    for (int i = 0; i < 45; ++i) {
        oids.push_back("V" + std::to_string(100 + i));
        order(oids.back(), "2026-03-10 09:00:00", "");
    }
    // The marks are read from the orders as they stand just before the delete and handed in with
    // it.
    ASSERT_TRUE(order_delete::delete_orders(
        *db, {{}, oids, "", "訂單頁刪除", false, ledger::order_marks(*db, oids).value()}));
    const auto archived = void_archive::voided_orders(*db, "2026-03-01", "2026-03-15");
    ASSERT_EQ(archived.size(), 45u);
    open_view("void");
    ASSERT_EQ(page->void_cards.size(), 45u);
    // The 45 orders share one date, so the position of each card is checked against the archive
    // query's order, at both ends and at neighbours 19 and 20.
    for (std::size_t i : {std::size_t(0), std::size_t(19), std::size_t(20), std::size_t(44)}) {
        ASSERT_TRUE(page->void_cards[i]);
        EXPECT_TRUE(
            page->void_cards[i]->findChild<QLabel*>()->text().startsWith(to_q("單號 " + archived[i].oid)))
            << i;
    }
}

// A refunded or failed record has no collected money to take back, so marking it is refused with a
// toast.
TEST_F(ReconcileTest, OnlyLiveRecordsMayBeMarkedFalse) {
    record("2026-03-10 10:00:00", "A1", "refunded", 200);
    record("2026-03-11 10:00:00", "A2", "failed", 200);
    open_view("scan");
    auto* mark = page->frames["scan"]->findChild<QPushButton*>(QStringLiteral("btn_mark_false"));
    mark->click();
    EXPECT_TRUE(last("toast").contains(to_q("請先在表格中點選要更正的那一筆")));
    for (const char* label : {"已退款", "失敗(未扣款)"}) {
        // The row is looked up by label for each case, since the selection decides which record
        // the button acts on.
        page->view_table->selectRow(row_of_status(label));
        mark->click();
        EXPECT_TRUE(last("toast").contains(to_q("只有「收款成功 / 不確定 / 待授權」的紀錄可以標記為誤判")));
    }
    // The refusal comes before any question is asked, which is why no button answer is queued in
    // this test.
    EXPECT_TRUE(shown("dialog:confirm").empty());
}

TEST_F(ReconcileTest, CorrectionOfARecordCorrectedMeanwhileFails) {
    order("A1", "2026-03-10 10:00:00", "LINE Pay");
    record("2026-03-10 10:00:00", "A1", "success", 500);
    open_view("scan");
    // From here the table is out of date on purpose: it still shows the record as a success while
    // the correction below changes it in the database.
    page->view_table->selectRow(0);
    // Someone else corrects it first.
    const auto first = refunds::correct_false_payment(
        *db, db->fetch_or_empty("SELECT id FROM payment_records")[0][0].as_int());
    ASSERT_TRUE(first.ok) << first.message;
    DialogScript::push_button(QMessageBox::Ok);
    page->frames["scan"]->findChild<QPushButton*>(QStringLiteral("btn_mark_false"))->click();
    ASSERT_TRUE(eventually([&] { return !shown("dialog:warning").empty(); }));
    EXPECT_TRUE(last("dialog:warning").startsWith(to_q("更正失敗|")));
    // The first correction stands, and the refused second one leaves the record voided.
    EXPECT_EQ(
        db->fetch_or_empty("SELECT COUNT(*) FROM payment_records WHERE status = 'voided'")[0][0].as_int(), 1);
}

TEST_F(ReconcileTest, ArchiveSearchDetailAndRestore) {
    // The order is deleted under a December 2025 clock. When the clock then moves to March 2026,
    // the entry falls outside the range the view opens with, and only a search can bring it up.
    Clock::set_fixed(local_time_point(2025, 12, 1, 10, 0, 0));
    order("V1", "2025-12-01 09:00:00", "");
    exec(
        "INSERT INTO order_items (oid, item, method, color, qty, subtotal) "
        "VALUES ('V1', '襯衫', '水洗', '', 2, 500)");
    ASSERT_TRUE(order_delete::delete_orders(
        *db, {{}, {"V1"}, "", "訂單頁刪除", false, ledger::order_marks(*db, {"V1"}).value()}));
    Clock::set_fixed(local_time_point(2026, 3, 15, 10, 0, 0));
    open_view("void");
    EXPECT_TRUE(page->frames["void"]->findChild<QLabel*>(QStringLiteral("void_none")));

    // The spaces around the number are deliberate: "  V1 " must be searched as "V1".
    page->void_entry->setText(to_q("  V1 "));
    page->frames["void"]->findChild<QPushButton*>(QStringLiteral("btn_void_search"))->click();
    EXPECT_EQ(page->void_kw_, "V1");
    // Waits for the hint as well as the end of the read, so that the old, empty view is not taken
    // for the search result.
    ASSERT_TRUE(eventually([&] { return page->void_hint && !page->reading(); }));
    ASSERT_EQ(page->void_cards.size(), 1u);
    page->void_cards[0]->findChild<QPushButton*>(QStringLiteral("btn_detail"))->click();
    // The item was stored with an empty colour, which the detail spells out as "未標色" next to
    // quantity 2 and the $500 subtotal.
    EXPECT_TRUE(last("dialog:info").contains(to_q("  • 襯衫 / 水洗 / 未標色 × 2　$500")));

    // The number was taken again meanwhile: refused, naming it.
    order("V1", "2026-03-15 09:00:00", "");
    // Confirming is not enough here: a live order now holds V1, and restoring over it would put
    // two orders under one number.
    DialogScript::push_button(QMessageBox::Ok);
    page->void_cards[0]->findChild<QPushButton*>(QStringLiteral("btn_restore"))->click();
    ASSERT_TRUE(eventually([&] { return !shown("dialog:warning").empty(); }));
    EXPECT_TRUE(last("dialog:warning").contains(to_q("單號 V1 目前已存在")));
}

// Older and imported rows store "未付" for an unpaid order: the archive reads
// it as unpaid, as every other list does.
TEST_F(ReconcileTest, ArchiveCardsReadStoredUnpaidAsUnpaid) {
    // U1 and U2 differ in what is stored but must read the same. U2 is also inserted with a
    // paid_at, because order() fills it for any non-empty method, and must still count as unpaid.
    const struct {
        const char* oid;
        const char* pm;
        const char* shown;
        const char* detail;
    } cases[] = {
        {"U1", "", "未收款", "付款:未收款"},
        {"U2", "未付", "未收款", "付款:未收款"},
        {"U3", "現金", "已收款(現金)", "付款:現金"},
    };
    std::vector<std::string> oids;
    for (const auto& c : cases) {
        order(c.oid, "2026-03-10 09:00:00", c.pm);
        oids.push_back(c.oid);
    }
    ASSERT_TRUE(order_delete::delete_orders(
        *db, {{}, oids, "", "訂單頁刪除", false, ledger::order_marks(*db, oids).value()}));
    open_view("void");
    ASSERT_EQ(page->void_cards.size(), 3u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid);
        // The three orders share a date, so the card is found through its order number. void_rows_
        // and void_cards run in parallel: the index of a row is the index of its card.
        const auto it = std::find_if(page->void_rows_.begin(), page->void_rows_.end(),
                                     [&](const auto& r) { return r.oid == c.oid; });
        ASSERT_NE(it, page->void_rows_.end());
        const std::size_t i = std::size_t(it - page->void_rows_.begin());
        const auto labels = page->void_cards[i]->findChildren<QLabel*>();
        ASSERT_GE(labels.size(), 2);
        // The full-width spaces on both sides make the match cover the whole field, so "已收款(現金)"
        // cannot pass as part of a longer text.
        EXPECT_TRUE(labels[1]->text().contains(to_q(std::string("　") + c.shown + "　")))
            << labels[1]->text().toStdString();
        EXPECT_FALSE(labels[1]->text().contains(to_q("已收款(未付)")));
        page->void_cards[i]->findChild<QPushButton*>(QStringLiteral("btn_detail"))->click();
        EXPECT_TRUE(last("dialog:info").contains(to_q(c.detail))) << last("dialog:info").toStdString();
    }
}

TEST_F(ReconcileTest, FailedJobReadShowsAWarningBoxAndAPartRefundLeavesTheOrderPaid) {
    // Renaming the table makes the job query fail while the rest of the view can still be read.
    exec("ALTER TABLE refund_jobs RENAME TO refund_jobs_away");
    open_view("scan");
    ASSERT_TRUE(page->refund_box);
    EXPECT_TRUE(page->refund_box->findChild<QLabel*>(QStringLiteral("refund_box_title"))
                    ->text()
                    .contains(to_q("退款工作讀取失敗,請稍後重新整理")));
    // The box carries a warning and no jobs. A failed read must not look like "no open jobs",
    // which is shown by having no box at all.
    EXPECT_TRUE(page->refund_box->findChildren<QFrame*>(QStringLiteral("refund_job")).isEmpty());
    exec("ALTER TABLE refund_jobs_away RENAME TO refund_jobs");

    // The platform refunded 200 of 500: the order stays paid.
    order("B1", "2026-03-10 09:00:00", "LINE Pay");
    // The job covers 200 while order() stored the default total of 500, so closing it as refunded
    // must not clear the order's payment method.
    exec(
        "INSERT INTO refund_jobs (created_ts, updated_ts, oid, method, api_order_id, amount, state, "
        "attempts, "
        "last_msg, operator) VALUES ('2026-03-11 10:00:00', '2026-03-11 10:00:00', 'B1', 'LINE Pay', 'T-B1', "
        "200, 'unknown', 1, '', '')");
    page->refresh_current_view();
    settle();
    ASSERT_TRUE(page->refund_box);
    DialogScript::push_button(QMessageBox::Ok);
    page->refund_box->findChild<QPushButton*>(QStringLiteral("btn_job_refunded"))->click();
    ASSERT_TRUE(eventually([&] { return last("dialog:info").startsWith(to_q("已登記|")); }));
    EXPECT_EQ(db->fetch_or_empty("SELECT payment_method FROM orders WHERE oid = 'B1'")[0][0].as_text(),
              "LINE Pay");
    settle();
    EXPECT_FALSE(page->refund_box);
}

TEST_F(ReconcileTest, CorrectionBehindTheGateResetsNoOrderPaidInCashSince) {
    order("A1", "2026-03-10 09:00:00", "現金");  // the scan failed, the customer paid cash
    record("2026-03-10 10:00:00", "A1", "success", 500);
    // Queries afresh on each call, so it gives the state at that moment: column 0 is the status,
    // column 1 the message. The test keeps a single record, hence row 0.
    auto status = [&] { return db->fetch_or_empty("SELECT status, message FROM payment_records")[0]; };
    // Selects the row anew each time, because a redraw of the table between presses can drop the
    // selection.
    auto press = [&] {
        page->view_table->selectRow(0);
        DialogScript::push_button(QMessageBox::Ok);
        page->frames["scan"]->findChild<QPushButton*>(QStringLiteral("btn_mark_false"))->click();
    };
    // With an admin password the prompt asks; cancelled, nothing changes.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s["master_key"] = *encrypt_secret("2468"); }));
    open_view("scan");
    press();
    shell::StaffAuthPopup* prompt = nullptr;
    // The prompt opens without blocking the click, so press() has already returned and the popup
    // is looked for among the visible top-level windows.
    ASSERT_TRUE(eventually([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<shell::StaffAuthPopup*>(w); p && p->isVisible()) prompt = p;
        return prompt != nullptr;
    }));
    prompt->close();
    ASSERT_TRUE(eventually([&] { return !prompt || !prompt->isVisible(); }));
    // Read from the database rather than the table, which proves the cancelled prompt wrote
    // nothing.
    EXPECT_EQ(status()[0].as_text(), "success");

    // Without one it runs, under "未記名"; the cash order stays paid.
    ASSERT_TRUE(update_ui_settings([](Json& s) { s.erase("master_key"); }));
    press();
    ASSERT_TRUE(eventually([&] { return last("dialog:info").startsWith(to_q("已更正|")); }));
    EXPECT_EQ(last("dialog:info"), to_q("已更正|這筆已標記為「實際未扣款」,原紀錄保留並註明更正人與時間。"));
    EXPECT_EQ(status()[0].as_text(), "voided");
    EXPECT_NE(status()[1].as_text().find(" 未記名】"), std::string::npos);
    // The record was a LINE Pay scan but the order is now paid in cash. Voiding the scan may undo
    // only the payment it stood for, so "現金" has to survive.
    EXPECT_EQ(db->fetch_or_empty("SELECT payment_method FROM orders WHERE oid = 'A1'")[0][0].as_text(),
              "現金");
}

// Deleting, restoring and deleting again leaves two archive entries for V2, the older of which is
// already marked by its restore.
TEST_F(ReconcileTest, SecondRestoreAfterANewDeleteSaysSo) {
    order("V2", "2026-03-10 09:00:00", "");
    ASSERT_TRUE(order_delete::delete_orders(
        *db, {{}, {"V2"}, "", "訂單頁刪除", false, ledger::order_marks(*db, {"V2"}).value()}));
    // No dates are given, so the entry is found by its number whatever day it was deleted.
    const auto first = void_archive::voided_orders(*db, std::nullopt, std::nullopt, "V2");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(void_archive::restore_voided_order(*db, first[0].id).ok);
    ASSERT_TRUE(order_delete::delete_orders(
        *db, {{}, {"V2"}, "", "訂單頁刪除", false, ledger::order_marks(*db, {"V2"}).value()}));
    open_view("void");
    ASSERT_EQ(page->void_cards.size(), 2u);
    DialogScript::push_button(QMessageBox::Ok);
    // Card 1 is the older entry, the one restored above. V2 is not a live order at this point, so
    // the number is free and the note can only come from the earlier restore.
    page->void_cards[1]->findChild<QPushButton*>(QStringLiteral("btn_restore"))->click();
    ASSERT_TRUE(eventually([&] { return last("dialog:info").startsWith(to_q("還原訂單|")); }));
    EXPECT_TRUE(last("dialog:info").endsWith(to_q("(這筆之前已經還原過一次)")))
        << last("dialog:info").toStdString();
}

TEST_F(ReconcileTest, ExportRunsOneAtATimeAndARefusedFileLeavesTheButtonUsable) {
    namespace fs = std::filesystem;
    order("A1", "2026-03-10 09:00:00", "現金");
    page->switch_tab("income");
    // A cancelled save dialog does nothing.
    page->btn_export->click();
    // With no file queued in the script, the save dialog counts as cancelled; the button and the
    // flag must both be back to idle.
    EXPECT_TRUE(page->btn_export->isEnabled());
    EXPECT_FALSE(page->is_exporting);

    // Two quick presses: one dialog, one export; ".xlsx" is added.
    DialogScript::shown().clear();
    // The queued path has no extension while the target has one, so finding the target later
    // proves that ".xlsx" was added.
    const fs::path target = root() / "業績.xlsx";
    DialogScript::push_file(QString::fromStdString((root() / "業績").string()));
    page->btn_export->click();
    page->btn_export->click();
    // A disabled button ignores click(), so the second press alone would not test the export's own
    // guard. Calling the method directly gets past the button and must still open no second
    // dialog.
    page->export_current_view();
    EXPECT_EQ(shown("file").size(), 1u);
    // Checked before events are processed again, while the export is still under way; the label
    // returns to normal when it ends.
    EXPECT_EQ(page->btn_export->text(), to_q("匯出中..."));
    ASSERT_TRUE(eventually([&] { return page->btn_export->isEnabled(); }));
    EXPECT_FALSE(page->is_exporting);
    EXPECT_EQ(shown("toast").back().text, to_q("專業報表匯出成功\n已儲存至：業績.xlsx"));
    ASSERT_TRUE(fs::exists(target));

    // Open in another program: refused, the file kept, the button usable again.
    const auto size_before = fs::file_size(target);
    // A lock file beside the target stands in for another program having the workbook open.
    write_file(sheet::lock_file_for(target), "someone");
    page->switch_tab("scan");
    DialogScript::push_file(QString::fromStdString(target.string()));
    page->btn_export->click();
    ASSERT_TRUE(eventually([&] { return page->btn_export->isEnabled(); }));
    EXPECT_EQ(last("dialog:warning"),
              to_q("寫入被拒絕|無法覆寫檔案。\n請確認該 Excel 檔案是否正在被其他程式開啟中！"));
    // The same size as before shows that the refusal came before the existing workbook was cut
    // short or replaced.
    EXPECT_EQ(fs::file_size(target), size_before);
    EXPECT_EQ(page->btn_export->text(), to_q(" 匯出專業報表 (Excel)"));
    EXPECT_FALSE(page->is_exporting);
}

}  // namespace
}  // namespace tw::test
