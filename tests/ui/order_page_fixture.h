#pragma once
// The intake page inside a real main window over the test's own store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <memory>

#include "app/app_setup.h"
#include "platform/core/error_log.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/settings_file.h"
#include "support/qt/eventually.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/orders/order_page.h"

namespace tw::test {

class OrderPageTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        platform::open_error_log(config::BASE_DIR());
        shell::seam::DialogScript::clear();
        start(one_page_setup<ui::OrderPage>("OrderPage"));
    }
    // The window again with the program's own pages and hooks, as it starts.
    void start_program() {
        app.reset();
        start(ui::make_shell_setup());
    }
    void start(shell::ShellSetup setup) {
        app = test::start_test_app(std::move(setup));
        ASSERT_TRUE(app->started());
        page = dynamic_cast<ui::OrderPage*>(app->pages.built("OrderPage"));
        ASSERT_NE(page, nullptr);
        db = app->db.get();
    }
    void TearDown() override {
        app.reset();
        // Answers the workers posted to the application (a delete removes
        // the order's photo folder) run now, before the next test's data
        // folder takes this one's place.
        QCoreApplication::sendPostedEvents();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    void exec(const std::string& sql, const Params& p = {}) { ASSERT_TRUE(db->execute_sql(sql, p)) << sql; }
    void add_order(const std::string& oid, const std::string& cust_id, int64_t total, int64_t discount = 0,
                   int64_t rush = 0, const std::string& status = "待出", const std::string& staff = "") {
        exec(
            "INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, discount, "
            "rush_fee) "
            "VALUES (?, '2026-03-10 09:00:00', ?, '王小明', '0912', ?, ?, ?, ?, ?)",
            {oid, cust_id, total, staff, status, discount, rush});
    }
    void add_line(const std::string& oid, const std::string& item, int64_t price, int64_t qty = 1,
                  const std::string& uid = "", const std::string& color = "", const std::string& color2 = "",
                  const std::string& summary = "") {
        exec(
            "INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, color2, "
            "summary, "
            "piece_uid) VALUES (?, ?, '水洗', ?, '無', ?, ?, ?, ?, ?, ?)",
            {oid, item, color, price, qty, price * qty, color2, summary, uid});
    }
    void settings(const std::function<void(Json&)>& change) { ASSERT_TRUE(update_ui_settings(change)); }
    std::vector<QString> toasts() {
        std::vector<QString> out;
        for (const auto& s : shell::seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out.push_back(s.text);
        return out;
    }
    static QString q(const char* s) { return QString::fromUtf8(s); }

    std::unique_ptr<shell::LaundryApp> app;
    ui::OrderPage* page = nullptr;
    DatabaseManager* db = nullptr;
};

}  // namespace tw::test
