// The intake page's toolbar, pickers and popups.
#include <QLineEdit>
#include <QTreeWidget>

#include "order_page_fixture.h"
#include "ui/orders/customer_picker.h"
#include "ui/orders/order_search_popup.h"

namespace tw::test {
namespace {

class IntakeTest : public OrderPageTest {};

TEST_F(IntakeTest, CustomerPickerFindsByNameAnyCaseAndPhone) {
    exec(
        "INSERT INTO customers (id, name, phone, balance, created_at) VALUES "
        "('00012', 'Amy Wang', '0912345678', 12000, '2026-03-01'), ('00013', '王小明', '0922111222', '', "
        "'2026-03-02')");
    add_order("202603100001", "00012", 100);
    std::vector<std::string> got;
    auto* p = new ui::SelCustPopup(
        page, [&](const ui::SelCustPopup::Row& r) { got = r; }, *app);
    const struct {
        const char* key;
        std::vector<QString> ids;
    } cases[] = {{"amy", {q("00012")}},
                 {"WANG", {q("00012")}},
                 {"2111", {q("00013")}},
                 {"王", {q("00013")}},
                 {" amy", {}}};
    for (const auto& c : cases) {
        p->entry()->setText(q(c.key));
        p->filter();
        std::vector<QString> ids;
        for (int i = 0; i < p->tree()->topLevelItemCount(); ++i)
            ids.push_back(p->tree()->topLevelItem(i)->text(0));
        EXPECT_EQ(ids, c.ids) << c.key;
    }
    p->entry()->setText(q("0912"));
    p->filter();
    p->select_first();
    ASSERT_EQ(got.size(), 7u);
    EXPECT_EQ(got[0], "00012");
    EXPECT_EQ(got[3], "$12,000");
    EXPECT_EQ(got[4], "1 件");
}

TEST_F(IntakeTest, QuickLoadKeepsUnsavedWorkWithoutConsent) {
    ASSERT_TRUE(page->quick_load({"C1", "王小明", "0912"}, {{"襯衫", "水洗", Value(int64_t{120}), 3}}));
    EXPECT_EQ(page->current_items().size(), 3u);
    EXPECT_EQ(page->current_items()[0].tag, "NONE");
    EXPECT_TRUE(page->current_items()[0].pattern.empty());
    EXPECT_TRUE(page->has_unsaved());
    shell::seam::DialogScript::push_button(QMessageBox::No);
    EXPECT_FALSE(page->quick_load({"C2", "李", "0933"}, {}));
    EXPECT_EQ(page->current_items().size(), 3u);
    shell::seam::DialogScript::push_button(QMessageBox::Yes);
    EXPECT_TRUE(page->quick_load({"C2", "李", "0933"}, {}));
    EXPECT_TRUE(page->current_items().empty());
}

TEST_F(IntakeTest, OrderSearchFindsByNumberNamePhoneAndDate) {
    add_order("202603100001", "C1", 100);
    add_order("202603100002", "C1", 200, 0, 0, "已取件");
    std::string picked;
    auto* p = new ui::OrderSearchPopup(page, *app, [&](const std::string& oid) { picked = oid; });
    EXPECT_EQ(p->tree()->topLevelItemCount(), 2);
    for (const char* key : {"0002", "王小", "091", "2026-03-10"}) {
        p->entry()->setText(q(key));
        p->do_search();
        EXPECT_GE(p->tree()->topLevelItemCount(), 1) << key;
    }
    p->entry()->setText(q("0002"));
    p->do_search();
    ASSERT_EQ(p->tree()->topLevelItemCount(), 1);
    EXPECT_EQ(p->tree()->topLevelItem(0)->text(5), q("已取件"));
    p->tree()->topLevelItem(0)->setSelected(true);
    p->on_select();
    EXPECT_EQ(picked, "202603100002");
}

}  // namespace
}  // namespace tw::test
