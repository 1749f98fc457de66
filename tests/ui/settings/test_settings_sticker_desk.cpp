// The print-on-create choice in the program's window: the order desk follows
// a change of the sticker row without a restart.
#include <QPushButton>

#include "platform/qt/print_backend.h"
#include "shell/print_test_util.h"
#include "ui/order_page_fixture.h"
#include "ui/settings/on_create_tab.h"
#include "ui/settings/print_tab_util.h"
#include "ui/settings/settings_page.h"

namespace tw::test {
namespace {

// Drives the order desk and the settings page in one running program, to check that a choice
// clicked on the sticker row takes effect at the desk at once. The fixture starts the program,
// swaps in a print backend that writes PDF files and adds one customer. One test reads the buttons
// of a saved order's print menu before and after each click; the other creates an order and
// inspects the files written. Timers move only through advance(), so page loading and printing
// need explicit steps.
class OnCreateDeskTest : public OrderPageTest {
protected:
    void SetUp() override {
        OrderPageTest::SetUp();
        start_program();
        auto b = std::make_unique<platform::PdfPrintBackend>(
            platform::PdfBackendOptions{(root() / "pdf").string()});
        // The raw pointer is taken before the move, since ownership then passes to the platform
        // layer; the test keeps it just to read written_files().
        pdf = b.get();
        platform::set_print_backend(std::move(b));
        exec("INSERT INTO customers (id, name, phone) VALUES ('00001', '王小明', '0912')");
    }
    void TearDown() override {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != app.get()) w->close();
        OrderPageTest::TearDown();
    }
    void advance(int ms) { app->timers().advance(std::chrono::milliseconds(ms)); }
    // The settings page on its print-on-create tab, loaded.
    ui::OnCreateTab* oncreate() {
        app->show_frame("SettingsPage");
        // Lets the page's delayed loading run on the test timers before the tab is switched; the
        // tab then gets 200 ms of its own.
        advance(100);
        auto* settings = dynamic_cast<ui::SettingsPage*>(app->pages.at("SettingsPage"));
        settings->switch_tab("print_oncreate");
        advance(200);
        return settings->findChild<ui::OnCreateTab*>(QStringLiteral("oncreate_tab"));
    }
    // The buttons of the saved order's print menu, which is closed again.
    std::vector<QString> print_menu() {
        page->prt();
        std::vector<QString> out;
        // A closed Qt window can stay in the top-level list until it is deleted, so the visibility
        // check skips menus left from earlier calls.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == q("選擇列印項目")) {
                for (auto* b : w->findChildren<QPushButton*>())
                    if (!b->text().trimmed().isEmpty()) out.push_back(b->text().trimmed());
                w->close();
            }
        return out;
    }
    static bool has(const std::vector<QString>& v, const char* s) {
        return std::find(v.begin(), v.end(), q(s)) != v.end();
    }
    platform::PdfPrintBackend* pdf = nullptr;
};

TEST_F(OnCreateDeskTest, ThePrintMenuFollowsTheStickerRow) {
    add_order("202603150001", "00001", 200);
    add_line("202603150001", "襯衫", 200);
    page->load_order("202603150001");
    ASSERT_FALSE(has(print_menu(), "明細標籤"));
    auto* t = oncreate();
    ASSERT_NE(t, nullptr);
    t->item->button(q("先跳檢視"))->click();
    EXPECT_TRUE(has(print_menu(), "明細標籤"));
    t->item->button(q("關"))->click();
    EXPECT_FALSE(has(print_menu(), "明細標籤"));
}

TEST_F(OnCreateDeskTest, SilentStickersPrintOnePerPieceWhenAnOrderIsCreated) {
    auto* t = oncreate();
    ASSERT_NE(t, nullptr);
    t->item->button(q("靜默直印"))->click();
    app->show_frame("OrderPage");
    page->set_customer({"00001", "王小明", "0912"});
    page->add_service_item("襯衫", "水洗", 100);
    page->add_service_item("長褲", "水洗", 150);
    page->add_service_item("外套", "乾洗", 300);
    page->finalize_submit();
    // The save finishes after finalize_submit() returns, so the files are counted only once it has
    // ended and the timers have moved on.
    ASSERT_TRUE(eventually([&] { return !page->save_in_progress(); }));
    advance(1000);
    const auto files = pdf->written_files();
    ASSERT_EQ(files.size(), 3u);
    for (const auto& f : files) {
        EXPECT_NE(f.find("Laundry_Label_"), std::string::npos) << f;
        // 40 mm is 40 / 25.4 × 72, about 113.4 pt; the 1.5 pt margin absorbs rounding in the PDF
        // page size.
        EXPECT_NEAR(pdf_info(f).width_pt, mm_to_pt(40), 1.5);
    }
}

}  // namespace
}  // namespace tw::test
