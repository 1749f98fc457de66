// The program starts on a settings file whose values have the wrong types:
// every key falls back to its default.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/app_setup.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/nav_bar.h"
#include "store/config.h"
#include "store/settings_file.h"
#include "support/qt/test_app.h"
#include "support/temp_home.h"
#include "ui/order_lists/search_order_page.h"
#include "ui/orders/order_page.h"

namespace tw::test {
namespace {

// The text is well-formed JSON, so the faults show up key by key and not when the file is parsed.
// Many switches hold "yes", which would turn a feature on if any non-empty text were taken as
// true.
constexpr const char* WRONG_TYPES = R"({
    "fullscreen": "yes",
    "scale": {},
    "operation_mode": 5,
    "locked_pages": "CustomerPage",
    "mobile_access_enabled": "yes",
    "theme": 3,
    "custom_theme_color": [],
    "shop_name": [],
    "show_brand_name": "yes",
    "payment_workflow": {},
    "enable_bag_wash": "yes",
    "scanner_com_port": 7,
    "default_turnaround_days": [1],
    "auto_expected_date": "yes",
    "condition_tags": {"a": 1},
    "stag_warn_days": "abc",
    "stag_alert_days": [],
    "grading_system": [],
    "min_charge_enabled": [],
    "cash_round_unit": {},
    "rush_type": 2,
    "storage_fee_enabled": "yes",
    "cash_drawer_enabled": "yes",
    "hardware_settings": 5,
    "label_print_settings": "x",
    "item_sticker_settings": 7,
    "secure_actions": [],
    "master_key": 1234,
    "default_payment_method": {},
    "photo_retention": {},
    "auto_notify": 5,
    "line_relay": "x"
})";

class WrongTypesTest : public TempHomeTest {
protected:
    // The app is destroyed before the base class ends the temporary home it was started in.
    void TearDown() override {
        app.reset();
        shell::seam::DialogScript::clear();
        TempHomeTest::TearDown();
    }
    std::unique_ptr<shell::LaundryApp> app;
};

TEST_F(WrongTypesTest, WindowStartsAndEveryKeyReadsAsItsDefault) {
    write_file(config::UI_CONFIG_FILE(), WRONG_TYPES);
    // Without this check the test could pass for the wrong reason: a file rejected as a whole
    // would also give defaults everywhere.
    ASSERT_EQ(read_ui_settings_checked().status, SettingsReadStatus::ok);
    bool portal_started = false;
    shell::ShellSetup setup = ui::make_shell_setup();
    // The hook records a portal start instead of performing one, so the "yes" under
    // mobile_access_enabled can be seen to read as off.
    setup.hooks.start_mobile_portal = [&](shell::LaundryApp&) { portal_started = true; };

    ASSERT_NO_THROW(app = start_test_app(std::move(setup)));
    ASSERT_TRUE(app->started());
    ASSERT_NO_THROW(app->main_window_ready(std::nullopt));
    EXPECT_FALSE(app->isFullScreen());
    EXPECT_FALSE(portal_started);
    // A null result means the label does not exist at all, which is stricter than finding it
    // hidden.
    EXPECT_EQ(app->nav().findChild<QLabel*>(QStringLiteral("brand_name")), nullptr)
        << "brand hidden by default";

    // The intake page in free mode, without the bag-wash button or an automatic expected date.
    app->show_frame("OrderPage");
    app->timers().advance(std::chrono::seconds(1));
    auto* page = dynamic_cast<ui::OrderPage*>(app->pages.built("OrderPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(app->current_page_name.value_or(""), "OrderPage");
    EXPECT_TRUE(page->cb_staff->isEnabled());
    // isHidden() looks at the button's own state, whereas a failed isVisible() could also come
    // from a parent that is not shown.
    EXPECT_TRUE(page->btn_bag->isHidden());
    EXPECT_FALSE(page->chk_exp->isChecked());
    // The setting is the list [1], so 3 shows that the list was dropped for the default and its
    // element was not picked out.
    EXPECT_EQ(page->turnaround_days(), 3);

    // The lists and the customer page open; the stagnation thresholds are the defaults.
    for (const char* name : {"SearchOrderPage", "PickedUpPage", "CustomerPage"}) {
        // locked_pages holds the bare text "CustomerPage" where a list belongs. The customer page
        // opening here shows that the text is not taken as a lock.
        ASSERT_NO_THROW(app->show_frame(name));
        app->timers().advance(std::chrono::seconds(1));
        EXPECT_EQ(app->current_page_name.value_or(""), name);
    }
    const ui::StagDays stag = ui::read_stag_days();
    // The two thresholds are broken in different ways, one as the text "abc" and one as an empty
    // list, and both must fall back.
    EXPECT_EQ(stag.warn, 7);
    EXPECT_EQ(stag.alert, 14);
    // Comparing with a default-constructed PricingCfg saves repeating the default values here.
    EXPECT_EQ(config::load_pricing_cfg(), config::PricingCfg{});

    // The boot timers and idle pre-building read their settings too.
    ASSERT_NO_THROW(app->timers().advance(std::chrono::seconds(15)));
    EXPECT_TRUE(app->isVisible());
}

}  // namespace
}  // namespace tw::test
