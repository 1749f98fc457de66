// Every settings save whose write is refused says so, never says it saved,
// and puts back the choice that asked for it; typed layouts keep their text.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <memory>

#include "shell/barcode_scanner.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "support/qt/dialog_waits.h"
#include "ui/settings/bag_tab.h"
#include "ui/settings/crm_tabs.h"
#include "ui/settings/display_tabs.h"
#include "ui/settings/label_tab.h"
#include "ui/settings/print_tab_util.h"
#include "ui/settings/receipt_tab.h"
#include "ui/settings/security_tab.h"
#include "ui/settings/settings_fixture.h"
#include "ui/settings/sticker_tab.h"
#include "ui/settings/tag_flow_editor.h"

namespace tw::test {
namespace {

using shell::seam::DialogScript;

// Makes saving fail, mostly by putting a directory where the settings file belongs, then works the
// page's controls and checks the toasts, the dialogs and what the controls show afterwards. The
// largest test runs a table of cases on one page and restores a good file before each; the rest
// look closer at typed fields, the display save, the template editor and a damaged file. Writes
// are refused only after the tab is open and loaded, and tabs that save by themselves must first
// have drawn once. FAILED is the text all of them look for.
constexpr const char* FAILED = "設定存檔失敗(設定沒有被儲存)";

// Adds to the page fixture a way to refuse writes and helpers that read the recorded dialogs and
// toasts.
class SaveRefusedTest : public SettingsPageTest {
protected:
    // A directory where the settings file stands: every write is refused.
    void refuse_writes() {
        // The file has to go first, as a directory cannot be created over it. Undoing this takes
        // remove_all() on the same path before a file can be written there again.
        std::filesystem::remove(config::UI_CONFIG_FILE());
        std::filesystem::create_directory(config::UI_CONFIG_FILE());
    }
    // Looks at records whose kind starts with "dialog:", so the same words in another kind of
    // message do not count. A match in either the title or the text is enough.
    static bool dialog_shown(const char* text) {
        for (const auto& s : DialogScript::shown())
            if (s.kind.startsWith(QStringLiteral("dialog:")) &&
                (s.title.contains(q(text)) || s.text.contains(q(text))))
                return true;
        return false;
    }
    // Staff picking another entry; answers the one shown before.
    static QString pick_other(QComboBox* box) {
        const QString before = box->currentText();
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i) != before) {
                // setCurrentIndex() alone does not emit activated(), which Qt keeps for a choice
                // made by the user, so it is emitted by hand. With entries A, B, C and B showing,
                // this picks A and returns B. If no entry has a different text, nothing is picked.
                box->setCurrentIndex(i);
                emit box->activated(i);
                break;
            }
        return before;
    }
    // Counts the matching toasts, where toast_shown() only tells whether there is one; the
    // once-a-run rule needs the number.
    int toast_count(const char* text) {
        int n = 0;
        for (const QString& t : toasts()) n += t.contains(q(text)) ? 1 : 0;
        return n;
    }
};

// One row of the table below. A null success means there is no success text to look for, and an
// empty back means nothing is checked for being put back; the loop tests both before using them.
struct Case {
    const char* name;
    const char* tab;
    std::function<void()> press;  // after the write is refused
    const char* success;          // the text a save shows
    std::function<void()> back;   // the control shows what it showed before
};

TEST_F(SaveRefusedTest, EveryTabShowsTheFailureAndNotItsSuccess) {
    // One level and one rule give the delete cases a row to select and make a row count of 1 the
    // sign that it was kept. Both switches start off, so pressing them asks for on.
    settings_text = R"({"grading_system":{"enabled":false,"levels":[{"name":"金卡","amount_enabled":true,
        "amount":5000,"count_enabled":false,"count":0,"discount":0.9}]},
        "auto_tagging":{"enabled":false,"rules":[{"type":"days_since","operator":">","value":90,"tag":"沉睡客"}]}})";
    // Two ports, so that pick_other() has a different entry to move to.
    serial_ports = {{QStringLiteral("ttyUSB0"), QStringLiteral("USB Serial")},
                    {QStringLiteral("ttyUSB1"), QStringLiteral("USB Serial")}};
    start();
    // What a control showed before the press.
    auto shown = std::make_shared<QString>();
    // Shared pointers, because press stores the old value and back reads it later from a separate
    // lambda. One shown serves many cases, as each runs to its end before the next begins.
    auto engine = std::make_shared<std::string>();
    // Builds a case that picks another entry in a combo box. The box is looked up by name when the
    // case runs, because the table is built before the tabs are opened.
    const auto choice = [&](const char* name, const char* tab, const char* box, const char* success) {
        const QString object = QString::fromLatin1(box);
        return Case{name, tab, [this, shown, object] { *shown = pick_other(find<QComboBox>(object)); },
                    success,
                    [this, shown, object] { EXPECT_EQ(find<QComboBox>(object)->currentText(), *shown); }};
    };
    // Builds a case that flips a switch and expects it to flip back. Each case has its own on, and
    // also can check the page's own flag besides the widget.
    const auto toggle = [&](const char* name, const char* tab, const char* sw, const char* success,
                            std::function<void()> also = {}) {
        const QString object = QString::fromLatin1(sw);
        auto on = std::make_shared<bool>();
        return Case{name, tab,
                    [this, on, object] {
                        auto* box = find<QCheckBox>(object);
                        *on = box->isChecked();
                        // click() goes through the same signals as a press by staff, while a bare
                        // setChecked() would not emit clicked().
                        box->click();
                    },
                    success,
                    [this, on, object, also] {
                        EXPECT_EQ(find<QCheckBox>(object)->isChecked(), *on);
                        if (also) also();
                    }};
    };
    // Builds a case that presses the segment named by to. No success text is given, so the failure
    // toast and the restored choice are what it checks.
    const auto segment = [&](const char* name, const char* tab, const char* row, const char* to) {
        const QString object = QString::fromLatin1(row);
        return Case{name, tab,
                    [this, shown, object, to] {
                        auto* r = find<ui::SegmentedChoice>(object);
                        *shown = r->value();
                        // The target must not be chosen already, or the press would change nothing
                        // and the old value would prove nothing. The assertion leaves this lambda
                        // only; the loop then goes on to look for the toast.
                        ASSERT_NE(*shown, q(to));
                        r->button(q(to))->click();
                    },
                    nullptr,
                    [this, shown, object] { EXPECT_EQ(find<ui::SegmentedChoice>(object)->value(), *shown); }};
    };
    // The layout tabs save what was drawn a moment after the change.
    const auto layout_switch = [&](const char* name, const char* tab, std::function<QCheckBox*()> sw) {
        // sw is a function, called anew at each use, so the switch is fetched while its case runs
        // and not while the table is built.
        auto on = std::make_shared<bool>();
        return Case{name, tab,
                    [this, on, sw] {
                        advance(600);  // the tab's first drawing arms its autosave
                        *on = sw()->isChecked();
                        // Returns before the delayed save has run; the polling in the loop below
                        // lets that time pass.
                        sw()->click();
                    },
                    nullptr, [on, sw] { EXPECT_EQ(sw()->isChecked(), *on); }};
    };
    // Fills in an open popup and presses its save button. It is called right after the click that
    // opens the popup, so that click must return with the popup still showing.
    const auto popup_save = [](const char* popup, const std::function<void(QWidget*)>& fill) {
        QWidget* w = window_named(popup);
        ASSERT_NE(w, nullptr) << popup;
        fill(w);
        child_of<QPushButton>(w, "popup_save")->click();
    };
    // The order counts little, as the loop resets the file and the page before each case. The
    // texts given as success are the ones that must not appear.
    const std::vector<Case> cases = {
        toggle("grading switch", "crm_grade", "grade_switch", nullptr,
               [this] {
                   // The page keeps its own flag next to the switch; it has to return to off as
                   // well, and the level table must still have its row.
                   EXPECT_FALSE(page()->grading_enabled);
                   EXPECT_EQ(page()->crm()->level_table->rowCount(), 1);
               }),
        toggle("tagging switch", "crm_tag", "tag_switch", nullptr,
               [this] { EXPECT_FALSE(page()->auto_tag_enabled); }),
        {"level save",
         "crm_grade",
         [&] {
             // The new level is typed into a popup, so the refusal comes from the popup's save and
             // not from this click.
             click(find<QPushButton>(QStringLiteral("level_add")));
             popup_save("level_popup",
                        [](QWidget* w) { child_of<QLineEdit>(w, "level_name")->setText(q("銀卡")); });
         },
         "等級設定已儲存",
         {}},
        {"level delete", "crm_grade",
         [this] {
             page()->crm()->level_table->selectRow(0);
             // The answer is set before the click because the question comes up while the click is
             // being handled. It confirms the deletion, so what keeps the row is the refused
             // write.
             DialogScript::push_button(QMessageBox::Ok);
             click(find<QPushButton>(QStringLiteral("level_del")));
         },
         "已刪除", [this] { EXPECT_EQ(page()->crm()->level_table->rowCount(), 1); }},
        {"rule add",
         "crm_tag",
         [&] {
             click(find<QPushButton>(QStringLiteral("rule_add")));
             popup_save("rule_popup",
                        [](QWidget* w) { child_of<QLineEdit>(w, "rule_value")->setText(q("30")); });
         },
         "規則已新增",
         {}},
        {"rule delete", "crm_tag",
         [this] {
             page()->crm()->rule_table->selectRow(0);
             // Confirmed in advance, as for the level above.
             DialogScript::push_button(QMessageBox::Ok);
             click(find<QPushButton>(QStringLiteral("rule_del")));
         },
         "已刪除", [this] { EXPECT_EQ(page()->crm()->rule_table->rowCount(), 1); }},
        choice("default method", "order_pay", "default_pm", "預設付款方式已儲存"),
        choice("checkout workflow", "order_pay", "workflow", "設定已更新"),
        {"top-up bonus",
         "order_pay",
         [this] { click(find<QPushButton>(QStringLiteral("bonus_save"))); },
         "儲值優惠已儲存",
         {}},
        {"condition tags",
         "order_cp",
         [this] { click(find<QPushButton>(QStringLiteral("save_condition_tags"))); },
         "狀況標籤已儲存",
         {}},
        {"brand",
         "display_brand",
         [this] {
             find<QLineEdit>(QStringLiteral("shop_name"))->setText(q("新店名"));
             click(find<QPushButton>(QStringLiteral("display_save")));
         },
         "設定已儲存",
         {}},
        {"interface",
         "display_ui",
         [this] { click(find<QPushButton>(QStringLiteral("display_save"))); },
         "設定已儲存",
         {}},
        {"pricing rules",
         "order_rules",
         [this] { click(find<QPushButton>(QStringLiteral("save_rules"))); },
         "規則已儲存",
         {}},
        {"scanner port", "order_hw",
         [this, shown, engine] {
             *engine = shell::global_scanner_engine().port();
             *shown = pick_other(find<QComboBox>(QStringLiteral("scanner_ports")));
         },
         "設定已更新",
         [this, shown, engine] {
             // The box and the running scanner engine are checked apart, since one could go back
             // without the other.
             EXPECT_EQ(find<QComboBox>(QStringLiteral("scanner_ports"))->currentText(), *shown);
             EXPECT_EQ(shell::global_scanner_engine().port(), *engine);  // the scanner stays on its port
         }},
        {"port rescan", "order_hw",
         [&, shown] {
             *shown = find<QComboBox>(QStringLiteral("scanner_ports"))->currentText();
             // The rescan now finds a port that was not there before. With its save refused, the
             // box must go on showing the old entry and not ttyS9.
             serial_ports = {{QStringLiteral("ttyS9"), QStringLiteral("Other")}};
             click(find<QPushButton>(QStringLiteral("redetect_ports")));
         },
         "通訊埠掃描完成",
         [this, shown] {
             EXPECT_EQ(find<QComboBox>(QStringLiteral("scanner_ports"))->currentText(), *shown);
         }},
        {"camera detect", "order_hw",
         [&, shown] {
             *shown = find<QComboBox>(QStringLiteral("camera_list"))->currentText();
             // Other cameras than before, so a list wrongly rebuilt from the scan could show a
             // different entry.
             cameras = {2, 3};
             click(find<QPushButton>(QStringLiteral("detect_cameras")));
         },
         "相機掃描完成",
         [this, shown] { EXPECT_EQ(find<QComboBox>(QStringLiteral("camera_list"))->currentText(), *shown); }},
        toggle("cash drawer", "order_hw", "drawer_switch", "已啟用錢箱"),
        choice("drawer wiring", "order_hw", "drawer_mode", "錢箱設定已更新"),
        choice("drawer port", "order_hw", "drawer_port", "錢箱設定已更新"),
        toggle("bag wash", "order_bag", "bag_wash_switch", "設定已更新",
               [this] { EXPECT_FALSE(page()->bag_wash_mode); }),
        choice("photo retention", "backup_photo", "photo_retention", "照片空間設定已自動儲存"),
        choice("photo warning", "backup_photo", "photo_warning", "照片空間設定已自動儲存"),
        toggle("cloud upload on exit", "backup_db", "cloud_exit_upload", "關閉程式時會自動補傳"),
        segment("receipt on create", "print_oncreate", "oncreate_receipt", "建單直印"),
        segment("stickers on create", "print_oncreate", "oncreate_item", "靜默直印"),
        segment("labels on create", "print_oncreate", "oncreate_label", "先跳檢視"),
        layout_switch("receipt store lines", "print_receipt",
                      [this] { return page()->receipt()->store_switch.data(); }),
        {"receipt preset", "print_receipt",
         [this, shown] {
             // Lets the first drawing arm the autosave before the preset is pressed. Width and
             // paper mode are then joined with a bar, so one comparison covers both.
             advance(600);
             *shown = find<QLineEdit>(QStringLiteral("print_w"))->text() + QLatin1Char('|') +
                      find<QComboBox>(QStringLiteral("paper_mode"))->currentText();
             // The preset has to change the width; were it 58 already, finding it unchanged
             // afterwards would prove nothing.
             ASSERT_NE(find<QLineEdit>(QStringLiteral("print_w"))->text(), QStringLiteral("58"));
             click(find<QPushButton>(QStringLiteral("preset_58")));
         },
         nullptr,
         [this, shown] {
             EXPECT_EQ(find<QLineEdit>(QStringLiteral("print_w"))->text() + QLatin1Char('|') +
                           find<QComboBox>(QStringLiteral("paper_mode"))->currentText(),
                       *shown);
         }},
        layout_switch("label bold", "print_label",
                      [this] { return find<QCheckBox>(QStringLiteral("label_bold")); }),
        layout_switch("sticker bold", "print_item_sticker",
                      [this] { return find<QCheckBox>(QStringLiteral("sticker_bold")); }),
    };
    // Taken before the first refusal; each case starts again from this text.
    const std::string good = settings_file();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good text goes to a side file first and is then renamed into place. The path must be
        // cleared in between, because a file cannot be renamed over the directory the last case
        // left; remove_all() takes a file as well.
        write_file(config::UI_CONFIG_FILE().string() + ".good", good);
        std::filesystem::remove_all(config::UI_CONFIG_FILE());
        std::filesystem::rename(config::UI_CONFIG_FILE().string() + ".good", config::UI_CONFIG_FILE());
        open_tab(c.tab);
        // Reloads the page from the restored file, so nothing a former case changed in memory
        // carries over.
        page()->load_all_configs();
        // Cleared for each case, or the failure toast of the one before would satisfy the wait
        // below.
        DialogScript::clear();
        refuse_writes();
        c.press();
        // Each try lets 50 more pass, which is what fires the delayed saves of the layout tabs.
        // The assertion is fatal for the whole test: the cases after a missing toast do not run.
        ASSERT_TRUE(eventually([&] {
            advance(50);
            return toast_shown(FAILED);
        }));
        if (c.success) {
            // Some saves report success in a toast and others in a dialog, so both are searched.
            EXPECT_FALSE(toast_shown(c.success));
            EXPECT_FALSE(dialog_shown(c.success));
        }
        if (c.back) c.back();
        close_dialogs();
        // A level or rule popup may stay open after its save is refused. Left there, it could be
        // the window a later case finds by name.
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
    // Nothing is stored for the switch here, so going back means off.
    EXPECT_FALSE(sw->isChecked());
}

// The layout tabs save as staff type: refused, the text stays and the
// failure shows once for the run; a save that goes through ends the run.
TEST_F(SaveRefusedTest, ALayoutTabKeepsWhatWasTypedAndSaysSoOnceARun) {
    // One autosaving tab with a field to type into; saved turns the stored value back into text
    // for comparing with what was typed.
    struct Layout {
        const char* tab;
        const char* entry;
        std::function<QString(const Json&)> saved;
    };
    const Layout layouts[] = {
        {"print_receipt", "store_phone", [](const Json& s) { return q(s.value("store_phone", "").c_str()); }},
        {"print_label", "label_height",
         [](const Json& s) { return QString::number(s["label_print_settings"]["height_mm"].get<double>()); }},
        {"print_item_sticker", "sticker_height",
         [](const Json& s) {
             // The heights are stored as numbers, and QString::number() writes 14.0 as "14", the
             // same text that was typed.
             return QString::number(s["item_sticker_settings"]["height_mm"].get<double>());
         }},
    };
    start();
    const std::string good = settings_file();
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.tab);
        // The path is free at this point: start() left a file there, or the end of the last round
        // removed the directory.
        write_file(config::UI_CONFIG_FILE(), good);
        open_tab(l.tab);
        advance(600);  // the first drawing arms the autosave
        auto* entry = find<QLineEdit>(QString::fromLatin1(l.entry));
        ASSERT_NE(entry, nullptr);
        DialogScript::clear();
        refuse_writes();
        // Three edits, each one a refused save, must add up to a single toast: the count goes from
        // 0 to 1 and stays there.
        for (const char* typed : {"11", "12", "13"}) type_into(entry, typed);
        EXPECT_EQ(entry->text(), q("13"));
        EXPECT_EQ(toast_count(FAILED), 1);

        // The directory has to go before the file can be written back.
        std::filesystem::remove_all(config::UI_CONFIG_FILE());
        write_file(config::UI_CONFIG_FILE(), good);
        type_into(entry, "14");
        EXPECT_EQ(l.saved(settings_json()), q("14"));
        // The good save adds no failure toast; what it does is end the run, which the next refusal
        // shows.
        EXPECT_EQ(toast_count(FAILED), 1);

        refuse_writes();
        type_into(entry, "15");
        EXPECT_EQ(entry->text(), q("15"));
        // The first refusal after a good save starts a new run, so the count goes from 1 to 2.
        EXPECT_EQ(toast_count(FAILED), 2);
        // Clears the directory so that the next round can write its file.
        std::filesystem::remove_all(config::UI_CONFIG_FILE());
    }
}

// A refused display save applies nothing: the window keeps its mode and the
// interface its scale.
TEST_F(SaveRefusedTest, ARefusedDisplaySaveLeavesTheWindowAsItIs) {
    start();
    // A known size and a shown window, so that a switch to full screen would be visible in both
    // the state and the size.
    app->resize(1280, 800);
    app->show();
    open_tab("display_ui");
    // Read before the scale is touched; had the 120% been applied, the interface font would no
    // longer match it.
    const double font_before = QApplication::font().pointSizeF();
    page()->display()->window_mode->setCurrentText(q("全螢幕"));
    page()->display()->scale->setCurrentText(QStringLiteral("120%"));
    DialogScript::clear();
    refuse_writes();
    // The brand tab has a display_save button too, so the search starts from the frame of this
    // tab.
    click(page()->tab_frame("display_ui")->findChild<QPushButton*>(QStringLiteral("display_save")));
    EXPECT_TRUE(toast_shown(FAILED));
    // windowState() is a set of flags, so the full screen bit is tested by itself.
    EXPECT_FALSE(app->window()->windowState() & Qt::WindowFullScreen);
    EXPECT_EQ(app->window()->size(), QSize(1280, 800));
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), font_before);
    close_dialogs();
}

// Refused, the display save puts every field it stores back on what the file
// holds and the program uses, not on what was chosen.
TEST_F(SaveRefusedTest, ARefusedDisplaySavePutsEveryFieldBackOnTheStoredOne) {
    // The fields changed below all have a stored value that differs from the new choice, such as
    // 100 against 120% and 10 against 30 minutes. One that is not put back therefore shows.
    settings_text = R"({"shop_name": "舊店名", "show_brand_name": true, "theme": "溫柔櫻花粉",
        "custom_theme_color": "#112233", "scale": "100", "fullscreen": false,
        "locked_pages": ["StaffPage"], "enable_bag_wash": false, "camera_device_id": 0,
        "idle_lock_enabled": true, "idle_lock_minutes": 10})";
    start();
    open_tab("display_ui");
    auto* d = page()->display();
    auto* sec = page()->security();
    d->scale->setCurrentText(QStringLiteral("120%"));
    d->window_mode->setCurrentText(q("全螢幕"));
    d->theme->setCurrentText(q("清新草木綠"));
    // Set straight on the member, without going through a colour dialog; the button's style is
    // checked later to show that it followed the value back.
    d->custom_color = QStringLiteral("#ABCDEF");
    d->shop_name->setText(q("新店名"));
    d->show_brand_switch->click();
    // The page's flag is changed first and load_switch() then brings the switch in line, so both
    // hold the unsaved choice.
    page()->bag_wash_mode = true;
    page()->bag()->load_switch();
    // Turns the stored choice round: StaffPage is unlocked and the other pages are locked. The
    // result must be StaffPage alone again.
    for (auto& [key, box] : sec->page_boxes) box->setChecked(key != "StaffPage");
    sec->idle_switch->setChecked(false);
    sec->idle_minutes->setCurrentText(QStringLiteral("30"));
    DialogScript::clear();
    refuse_writes();
    click(find<QPushButton>(QStringLiteral("display_save")));
    EXPECT_TRUE(toast_shown(FAILED));
    EXPECT_FALSE(dialog_shown("設定已儲存"));

    // The stored "100" shows as this longer entry, so the text is compared with the label and not
    // with the stored value.
    EXPECT_EQ(d->scale->currentText(), q("100%(預設)"));
    // The factor in use by the program, checked apart from the combo box: 100% is 1.0, and 1.2
    // would mean the refused choice was live.
    EXPECT_DOUBLE_EQ(shell::live_scale_factor(), 1.0);
    EXPECT_EQ(d->window_mode->currentText(), q("視窗模式"));
    EXPECT_EQ(d->theme->currentText(), q("溫柔櫻花粉"));
    EXPECT_EQ(d->custom_color, QStringLiteral("#112233"));
    EXPECT_TRUE(d->color_button->styleSheet().contains(QStringLiteral("#112233")));
    EXPECT_EQ(d->shop_name->text(), q("舊店名"));
    EXPECT_TRUE(d->show_brand_switch->isChecked());
    EXPECT_TRUE(page()->show_brand);
    // The page's flag and the switch were both changed above, so both are checked.
    EXPECT_FALSE(page()->bag_wash_mode);
    EXPECT_FALSE(page()->bag()->bag_switch->isChecked());
    EXPECT_EQ(sec->locked_pages(), std::vector<std::string>{"StaffPage"});
    // Not touched above and not in the stored settings; putting the other fields back must leave
    // it off.
    EXPECT_FALSE(sec->strict_switch->isChecked());
    EXPECT_TRUE(sec->idle_switch->isChecked());
    EXPECT_EQ(sec->idle_minutes->currentText(), QStringLiteral("10"));
    // The camera was not changed here, but its stored number 0 must also come through the refused
    // save.
    EXPECT_EQ(page()->camera_choice_number(), 0);
    close_dialogs();
}

// A block added or removed in the template editor goes back when its save is
// refused, with one notice for the run as typing has.
TEST_F(SaveRefusedTest, ARefusedBlockEditPutsTheLayoutBackAndSaysSoOnceARun) {
    start();
    open_tab("print_label");
    advance(600);  // the first drawing arms the autosave
    auto* t = page()->findChild<ui::LabelTab*>(QStringLiteral("label_tab"));
    // Layout and picture are both taken after the first drawing, so the later comparisons have a
    // finished preview to match.
    const QString stored = t->editor->get_template();
    const QImage preview = t->canvas->pixmap().toImage();
    DialogScript::clear();
    refuse_writes();

    click(find<QPushButton>(QStringLiteral("label_var_phone")));
    // Gives the delayed save time to run and be refused; the layout goes back as a result of that.
    advance(350);
    EXPECT_EQ(t->editor->get_template(), stored);
    // Compares the pixels: the canvas must show the stored layout again and not the one with the
    // added block.
    EXPECT_EQ(t->canvas->pixmap().toImage(), preview);
    EXPECT_EQ(toast_count(FAILED), 1);

    const auto first = t->editor->widgets().front();
    // The little close label on the block takes the click, as it would from staff.
    QTest::mouseClick(first->frame->findChild<QLabel*>(QStringLiteral("chip_close")), Qt::LeftButton);
    // Shows that the block was really removed before the save is tried. Without this, a click that
    // did nothing would also pass the comparison after the wait.
    ASSERT_NE(t->editor->get_template(), stored);
    advance(350);
    EXPECT_EQ(t->editor->get_template(), stored);
    EXPECT_EQ(t->canvas->pixmap().toImage(), preview);
    // Adding and then removing a block counts as one run, as no save went through in between.
    EXPECT_EQ(toast_count(FAILED), 1);

    // Written again, the edit stays and is what the file holds.
    std::filesystem::remove_all(config::UI_CONFIG_FILE());
    // The path is empty now, so this save has to create the file.
    click(find<QPushButton>(QStringLiteral("label_var_phone")));
    advance(350);
    EXPECT_EQ(q(settings_json()["label_print_settings"]["template"].get<std::string>().c_str()),
              t->editor->get_template());
    EXPECT_TRUE(t->editor->get_template().contains(QStringLiteral("{phone}")));
}

// A file cut in half stays as it is: the brand save reports the refusal.
TEST_F(SaveRefusedTest, BrandSaveOverAHalfCutFileChangesNothing) {
    settings_text = R"({"shop_name": "舊店名", "show_brand_name": true, "scale": "100", "theme": "海洋藍"})";
    start();
    open_tab("display_brand");
    const std::string full = settings_file();
    // The closing brace is at the end of the full text, so the first half cannot be read as JSON.
    const std::string half = full.substr(0, full.size() / 2);
    // Cut after the page has opened, so the page still holds the full values while the file no
    // longer does.
    write_file(config::UI_CONFIG_FILE(), half);
    find<QLineEdit>(QStringLiteral("shop_name"))->setText(q("新店名"));
    DialogScript::clear();
    click(find<QPushButton>(QStringLiteral("display_save")));
    EXPECT_TRUE(toast_shown(FAILED));
    EXPECT_FALSE(dialog_shown("設定已儲存"));
    // Compared as raw text: neither the new name nor a fresh set of values may replace what is
    // left of the file.
    EXPECT_EQ(settings_file(), half);
    close_dialogs();
}

}  // namespace
}  // namespace tw::test
