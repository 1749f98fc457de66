// Every settings save whose write is refused says so, and never says it saved.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>
#include <filesystem>

#include "shell/popup.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/crm_tabs.h"
#include "ui/settings/settings_fixture.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

constexpr const char* FAILED = "設定存檔失敗(設定沒有被儲存)";

class SaveRefusedTest : public SettingsPageTest {
protected:
    // A directory where the settings file stands: every write is refused.
    void refuse_writes() {
        std::filesystem::remove(config::UI_CONFIG_FILE());
        std::filesystem::create_directory(config::UI_CONFIG_FILE());
    }
    static bool dialog_shown(const char* text) {
        for (const auto& s : DialogScript::shown())
            if (s.kind.startsWith(QStringLiteral("dialog:")) &&
                (s.title.contains(q(text)) || s.text.contains(q(text))))
                return true;
        return false;
    }
};

struct Case {
    const char* name;
    const char* tab;
    std::function<void()> press;  // after the write is refused
    const char* success;          // the text a save shows
};

TEST_F(SaveRefusedTest, EveryTabShowsTheFailureAndNotItsSuccess) {
    settings_text = R"({"grading_system":{"enabled":false,"levels":[{"name":"金卡","amount_enabled":true,
        "amount":5000,"count_enabled":false,"count":0,"discount":0.9}]},
        "auto_tagging":{"enabled":false,"rules":[{"type":"days_since","operator":">","value":90,"tag":"沉睡客"}]}})";
    start();
    const auto popup_save = [](const char* popup, const std::function<void(QWidget*)>& fill) {
        QWidget* w = window_named(popup);
        ASSERT_NE(w, nullptr) << popup;
        fill(w);
        child_of<QPushButton>(w, "popup_save")->click();
    };
    const std::vector<Case> cases = {
        {"grading switch", "crm_grade", [this] { find<QCheckBox>(QStringLiteral("grade_switch"))->click(); },
         nullptr},
        {"tagging switch", "crm_tag", [this] { find<QCheckBox>(QStringLiteral("tag_switch"))->click(); },
         nullptr},
        {"level save", "crm_grade",
         [&] {
             click(find<QPushButton>(QStringLiteral("level_add")));
             popup_save("level_popup",
                        [](QWidget* w) { child_of<QLineEdit>(w, "level_name")->setText(q("銀卡")); });
         },
         "等級設定已儲存"},
        {"level delete", "crm_grade",
         [this] {
             page()->crm()->level_table->selectRow(0);
             DialogScript::push_button(QMessageBox::Ok);
             click(find<QPushButton>(QStringLiteral("level_del")));
         },
         "已刪除"},
        {"rule add", "crm_tag",
         [&] {
             click(find<QPushButton>(QStringLiteral("rule_add")));
             popup_save("rule_popup",
                        [](QWidget* w) { child_of<QLineEdit>(w, "rule_value")->setText(q("30")); });
         },
         "規則已新增"},
        {"rule delete", "crm_tag",
         [this] {
             page()->crm()->rule_table->selectRow(0);
             DialogScript::push_button(QMessageBox::Ok);
             click(find<QPushButton>(QStringLiteral("rule_del")));
         },
         "已刪除"},
        {"default method", "order_pay",
         [this] {
             auto* box = find<QComboBox>(QStringLiteral("default_pm"));
             const int i = box->findText(q("現金"));
             box->setCurrentIndex(i);
             emit box->activated(i);
         },
         "預設付款方式已儲存"},
        {"top-up bonus", "order_pay", [this] { click(find<QPushButton>(QStringLiteral("bonus_save"))); },
         "儲值優惠已儲存"},
        {"condition tags", "order_cp",
         [this] { click(find<QPushButton>(QStringLiteral("save_condition_tags"))); }, "狀況標籤已儲存"},
        {"brand", "display_brand",
         [this] {
             find<QLineEdit>(QStringLiteral("shop_name"))->setText(q("新店名"));
             click(find<QPushButton>(QStringLiteral("display_save")));
         },
         "設定已儲存"},
        {"interface", "display_ui", [this] { click(find<QPushButton>(QStringLiteral("display_save"))); },
         "設定已儲存"},
        {"pricing rules", "order_rules", [this] { click(find<QPushButton>(QStringLiteral("save_rules"))); },
         "規則已儲存"},
    };
    const std::string good = settings_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(config::UI_CONFIG_FILE().string() + ".good", good);
        std::filesystem::remove_all(config::UI_CONFIG_FILE());
        std::filesystem::rename(config::UI_CONFIG_FILE().string() + ".good", config::UI_CONFIG_FILE());
        open_tab(c.tab);
        page()->load_all_configs();
        DialogScript::clear();
        refuse_writes();
        c.press();
        ASSERT_TRUE(eventually([&] {
            advance(50);
            return toast_shown(FAILED);
        }));
        if (c.success) {
            EXPECT_FALSE(toast_shown(c.success));
            EXPECT_FALSE(dialog_shown(c.success));
        }
        close_dialogs();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* popup = qobject_cast<shell::BasePopup*>(w); popup && popup->isVisible()) popup->close();
    }
}

TEST_F(SaveRefusedTest, ASwitchWhoseSaveIsRefusedShowsWhatTheFileSays) {
    start();
    open_tab("crm_grade");
    refuse_writes();
    auto* sw = find<QCheckBox>(QStringLiteral("grade_switch"));
    sw->click();
    EXPECT_TRUE(toast_shown(FAILED));
    EXPECT_FALSE(sw->isChecked());
}

// A file cut in half stays as it is: the brand save reports the refusal.
TEST_F(SaveRefusedTest, BrandSaveOverAHalfCutFileChangesNothing) {
    settings_text = R"({"shop_name": "舊店名", "show_brand_name": true, "scale": "100", "theme": "海洋藍"})";
    start();
    open_tab("display_brand");
    const std::string full = settings_file();
    const std::string half = full.substr(0, full.size() / 2);
    write_file(config::UI_CONFIG_FILE(), half);
    find<QLineEdit>(QStringLiteral("shop_name"))->setText(q("新店名"));
    DialogScript::clear();
    click(find<QPushButton>(QStringLiteral("display_save")));
    EXPECT_TRUE(toast_shown(FAILED));
    EXPECT_FALSE(dialog_shown("設定已儲存"));
    EXPECT_EQ(settings_file(), half);
    close_dialogs();
}

}  // namespace
}  // namespace tw::test
