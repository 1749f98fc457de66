// Print-on-create modes, label runs and their numbering, the one-piece
// reprint, the print menu and the label review window, over a small order
// page that holds the fields the real page exposes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>

#include "platform/qt/print_backend.h"
#include "shell/dialogs.h"
#include "shell/label_review.h"
#include "store/database.h"
#include "support/qt/eventually.h"
#include "support/temp_home.h"

namespace tw::test {
namespace {

using namespace tw::platform;
using namespace tw::shell;

// Runs label printing and its windows against a fake order page whose settings and pieces the
// tests set directly. The code under test sees the page only through OrderPageFields; the tests
// then read the labels from seam::printed_labels(), the messages from DialogScript and the files
// from the PDF backend. Both logs outlast a single call, so SetUp empties them, and a test that
// prints twice clears the labels in between. Most checks concern numbering, which runs over the
// labels of one run and passes over the bag-wash master row.
class FakeFieldsPage : public OrderPageFields {
public:
    QWidget widget;
    Json settings = Json::object();
    DatabaseManager* database = nullptr;
    std::string loaded_oid = "202603150007";
    std::vector<OrderPiece> items;
    int renders = 0;
    int receipts = 0;

    QWidget* page_widget() override { return &widget; }
    const Json& print_settings() const override { return settings; }
    DatabaseManager* db() override { return database; }
    std::optional<Customer> cust_data() const override { return Customer{"C001", "王小明", "0912345678"}; }
    std::string drop_off_date() const override { return "2026-03-15"; }
    std::string current_loaded_oid() const override { return loaded_oid; }
    std::string shown_order_number() const override { return "202603150007"; }
    std::string total_text() const override { return "總額: $650"; }
    std::vector<OrderPiece>& current_items() override { return items; }
    // Runs of the same item and method; the bag-wash master row stands alone.
    std::vector<PieceGroup> group_items() override {
        // Only neighbours are joined, so the pieces from SetUp give {0,1}, {2}, {3} and {4,5}. A
        // further shirt at the end would open a new group although its key is already there; the
        // running number in the second field keeps such groups apart.
        std::vector<PieceGroup> out;
        for (size_t i = 0; i < items.size(); ++i) {
            const std::string key = items[i].values[0] + "|" + items[i].values[1];
            // Both sides are checked for the master row: it must not join the group before it, and
            // the next piece must not join the master's group, even when item and method match.
            if (!out.empty() && out.back().key == key && !is_bag_master(items[i]) &&
                !is_bag_master(items[out.back().indices.back()]))
                out.back().indices.push_back(i);
            else
                out.push_back(PieceGroup{key, std::to_string(out.size()), {i}});
        }
        return out;
    }
    void render_items() override { ++renders; }
    void print_receipt() override { ++receipts; }

    // The piece id comes from the position at the time of adding, so the first shirt is uid0 and
    // the coat uid2; the note test depends on this. The last value, index 6, is the note and
    // starts empty.
    void add(const std::string& item, const std::string& method, const std::string& qty = "1",
             const std::string& tags = "白,NONE") {
        OrderPiece p;
        p.values = {item, method, "素色", "100", qty, "100", ""};
        p.tags = tags;
        p.piece_uid = "uid" + std::to_string(items.size());
        items.push_back(p);
    }
};

class LabelReviewTest : public TempHomeTest {
protected:
    void SetUp() override {
        TempHomeTest::SetUp();
        // Ownership moves to set_print_backend(), so the raw pointer is kept for reading the
        // written files and is good only while this backend stays installed.
        auto b = std::make_unique<PdfPrintBackend>(PdfBackendOptions{(root() / "pdf").string()});
        backend = b.get();
        set_print_backend(std::move(b));
        seam::printed_labels().clear();
        seam::DialogScript::clear();
        // Five pieces (two shirts, a coat, two trousers) and the bag-wash master row.
        page.add("襯衫", "水洗");
        page.add("襯衫", "水洗");
        page.add("大衣", "乾洗");
        page.add("洗衣袋", "袋洗", "1", BAG_MASTER_TAG);
        page.add("長褲", "水洗");
        page.add("長褲", "水洗");
    }
    void TearDown() override {
        // Deleting one window may take others (its toasts) with it.
        std::vector<QPointer<QWidget>> windows;
        // The page widget is a member of the fixture and not allocated with new, so it must be
        // left out of the deletion.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != &page.widget) windows.emplace_back(w);
        // A window that went with an earlier one reads as null here, and deleting null does
        // nothing.
        for (auto& w : windows) delete w.data();
        TempHomeTest::TearDown();
    }
    static std::vector<std::string> counters() {
        std::vector<std::string> out;
        for (const auto& d : seam::printed_labels()) out.push_back(d.at("qty_counter"));
        return out;
    }
    static QStringList toasts() {
        QStringList out;
        for (const auto& s : seam::DialogScript::shown())
            if (s.kind == QStringLiteral("toast")) out << s.text;
        return out;
    }
    // Null when no button has this text; the menu test uses that to show that a kind is not
    // offered.
    static QPushButton* button(QWidget* w, const QString& text) {
        for (auto* b : w->findChildren<QPushButton*>())
            if (b->text().trimmed() == text) return b;
        return nullptr;
    }
    // No test deletes the window itself; whatever is left at the end is removed in TearDown.
    LabelPrintReviewPopup* open_review(std::vector<LabelProfile> profiles) {
        return new LabelPrintReviewPopup(&page.widget, page, std::move(profiles));
    }

    FakeFieldsPage page;
    PdfPrintBackend* backend = nullptr;
};

TEST_F(LabelReviewTest, CreateModesReadNewAndLegacySettings) {
    // A known on_create_mode wins, so "off" beats an auto_print_on_create of true. When it is
    // missing or unknown, such as "loud", the older flag decides: true means review, false means
    // off. A block that is not an object, like the bare string in the first row, counts as off.
    const std::pair<Json, std::string> cases[] = {
        {Json("review"), "off"},
        {Json::object(), "off"},
        {Json{{"on_create_mode", "silent"}}, "silent"},
        {Json{{"on_create_mode", "review"}, {"auto_print_on_create", false}}, "review"},
        {Json{{"on_create_mode", "off"}, {"auto_print_on_create", true}}, "off"},
        {Json{{"auto_print_on_create", true}}, "review"},
        {Json{{"on_create_mode", "loud"}, {"auto_print_on_create", true}}, "review"},
        {Json{{"auto_print_on_create", false}}, "off"},
    };
    for (const auto& [block, mode] : cases) EXPECT_EQ(label_on_create_mode(block), mode) << block.dump();

    // An empty in-memory copy falls back to the settings file.
    ASSERT_TRUE(update_ui_settings([](Json& j) {
        j["label_print_settings"] = {{"on_create_mode", "silent"}};
    }));
    // The page's own settings are still empty here, so "silent" can only have come from the file.
    // Nothing was written for the item kind, which therefore reads as off.
    EXPECT_TRUE(label_profile_enabled(page, LabelProfile::wash));
    EXPECT_FALSE(label_profile_enabled(page, LabelProfile::item));
}

TEST_F(LabelReviewTest, SilentRunNumbersEveryPieceButTheBagMasterAndReprintKeepsItsNumber) {
    page.settings = {{"shop_name", "禾澄"}};
    const LabelRunResult r = print_labels_silently(page, LabelProfile::wash);
    // Six rows are on the page but five labels come out: the master at index 3 neither prints nor
    // uses up a number, so the trousers are #4 and #5.
    EXPECT_EQ(r.printed, 5);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(counters(), (std::vector<std::string>{"#1/5", "#2/5", "#3/5", "#4/5", "#5/5"}));
    EXPECT_EQ(backend->written_files().size(), 5u);
    EXPECT_TRUE(toasts().contains(QStringLiteral("洗標已送印 (共 5 張)")));

    // The label fields are derived, not copied: the page's "總額: $650" loses its prefix, and the
    // tags "白,NONE" leave only the colour.
    const LabelItemData third = seam::printed_labels()[2];
    EXPECT_EQ(third.at("item_name"), "大衣");
    EXPECT_EQ(third.at("cust_name"), "王小明");
    EXPECT_EQ(third.at("total_amount"), "$650");
    EXPECT_EQ(third.at("color"), "白");
    EXPECT_EQ(third.at("oid"), "202603150007");

    seam::printed_labels().clear();
    // Indices start at 0 and label numbers at 1, so index 2 is the coat with #3/5. The total
    // remains that of the whole order although a single label is printed.
    EXPECT_TRUE(print_single_piece_label(page, LabelProfile::item, 2));
    EXPECT_EQ(counters(), std::vector<std::string>{"#3/5"});
    seam::printed_labels().clear();
    // Lying outside the count of five, this row is numbered as a run of its own.
    EXPECT_TRUE(print_single_piece_label(page, LabelProfile::wash, 3));  // the bag-wash master row
    EXPECT_EQ(counters(), std::vector<std::string>{"#1/1"});
}

TEST_F(LabelReviewTest, RunCountsFailuresAndStaffAreTold) {
    page.settings = {{"hardware_settings", {{"label_printer", "壞掉的印表機"}}}};
    const LabelRunResult r = print_labels_silently(page, LabelProfile::wash);
    EXPECT_EQ(r.printed, 0);
    EXPECT_EQ(r.failed, 5);
    // The total counts the labels asked for, not those that came out: 0 printed and 5 failed make
    // 5.
    EXPECT_EQ(r.total, 5);
    ASSERT_FALSE(toasts().isEmpty());
    EXPECT_TRUE(toasts().back().contains(QStringLiteral("洗標部分列印失敗,請檢查印表機")));
    // Zero and negative counts both ask for nothing; the -2 must not pull the total below 0.
    EXPECT_EQ(print_order_labels(page, LabelProfile::wash, {{0, 0}, {1, -2}}).total, 0);
}

TEST_F(LabelReviewTest, ReviewWithBothKindsShowsStickersFirstAndNumbersByCounts) {
    page.settings = {{"label_print_settings", {{"on_create_mode", "review"}}},
                     {"item_sticker_settings", {{"on_create_mode", "review"}}}};
    auto* w = open_review({LabelProfile::wash, LabelProfile::item});
    EXPECT_TRUE(LabelPrintReviewPopup::any_open());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("標籤列印檢視與編輯"));
    // The kinds were passed with wash first, yet the window puts the stickers first. The counts,
    // plus and minus lists of a row follow the window's order, so below index 0 is the sticker and
    // index 1 the wash label.
    EXPECT_EQ(w->profiles(), (std::vector<LabelProfile>{LabelProfile::item, LabelProfile::wash}));
    // The master row gets no line, so from the trousers on a row's index is one lower than the
    // index in page.items: row 3 is item 4.
    ASSERT_EQ(w->rows().size(), 5u);
    ASSERT_EQ(w->rows()[0].counts.size(), 2u);
    // The place is shown for a piece that has others like it in its group; the coat is alone in
    // its group, so its text is empty.
    EXPECT_EQ(w->rows()[0].place->text(), QStringLiteral("第1件"));
    EXPECT_EQ(w->rows()[2].place->text(), QString());
    EXPECT_EQ(w->totals_text(),
              QStringLiteral("共 5 件\u3000·\u3000本次共印 明細標籤 5 張、衣物標籤 5 張(合計 10 張)"));

    // Two wash labels of the first piece, no stickers at all.
    w->rows()[0].plus[1]->click();
    for (const auto& row : w->rows()) row.counts[0]->setText(QStringLiteral("0"));
    w->rows()[1].minus[0]->click();  // never below 0
    EXPECT_EQ(w->rows()[1].counts[0]->text(), QStringLiteral("0"));
    ASSERT_TRUE(w->confirm_print());
    // The wash counts are now 2, 1, 1, 1 and 1, so the run has 6 labels and each carries /6,
    // although the order has five pieces.
    EXPECT_EQ(counters(), (std::vector<std::string>{"#1/6", "#2/6", "#3/6", "#4/6", "#5/6", "#6/6"}));
    EXPECT_EQ(seam::printed_labels()[1].at("item_name"), "襯衫");
    // This is the second shirt: copies of one piece are printed next to each other, so the first
    // shirt takes labels 1 and 2 and the coat comes only after label 3.
    EXPECT_EQ(seam::printed_labels()[2].at("item_name"), "襯衫");
    EXPECT_TRUE(toasts().contains(QStringLiteral("標籤列印指令已發送 (共 6 張)")));
    EXPECT_TRUE(test::eventually([&] { return page.renders >= 1; }));
}

TEST_F(LabelReviewTest, NothingToPrintKeepsTheWindowOpen) {
    // An empty list of kinds still opens a usable window, with the clothes label's title and one
    // count per row.
    auto* w = open_review({});
    EXPECT_EQ(w->windowTitle(), QStringLiteral("衣物標籤列印檢視與編輯"));
    // Text that is not a number counts as 0, so five such rows add up to nothing and the print is
    // refused.
    for (const auto& row : w->rows()) row.counts[0]->setText(QStringLiteral("x"));
    EXPECT_FALSE(w->confirm_print());
    QCoreApplication::sendPostedEvents();  // whatever it queued runs now
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(toasts().contains(QStringLiteral("列印總數為 0")));
    EXPECT_TRUE(seam::printed_labels().empty());
}

TEST_F(LabelReviewTest, EditedNoteIsStoredEvenWhenTheWindowIsCancelled) {
    DatabaseManager db;
    page.database = &db;
    // The coat is a stored piece found by its piece id; the first shirt by its row id.
    ASSERT_TRUE(
        db.execute_sql("INSERT INTO order_items (oid, item, method, summary, piece_uid) VALUES (?,?,?,?,?)",
                       {Value("202603150007"), Value("大衣"), Value("乾洗"), Value(""), Value("uid2")}));
    ASSERT_TRUE(
        db.execute_sql("INSERT INTO order_items (oid, item, method, summary, piece_uid) VALUES (?,?,?,?,?)",
                       {Value("202603150007"), Value("襯衫"), Value("水洗"), Value(""), Value("uid0")}));
    // Row ids follow the order of the inserts: the coat is 1 and the first shirt 2. Setting the id
    // here covers the lookup by row, while the coat is left to be found by its piece id.
    page.items[0].item_id = 2;
    page.items[4].piece_uid = "uid2";  // the same piece shown twice on the page

    auto* w = open_review({LabelProfile::wash});
    w->rows()[2].note->setText(QStringLiteral("左袖破洞"));
    // setText() does not emit editingFinished(), so the test emits it as leaving the field would.
    // The note is stored at this point, which is why the later cancel does not lose it.
    emit w->rows()[2].note->editingFinished();
    w->rows()[0].note->setText(QStringLiteral("領口黃"));
    emit w->rows()[0].note->editingFinished();
    button(w, QStringLiteral("取消"))->click();
    ASSERT_TRUE(test::eventually([&] { return page.renders >= 1 && !LabelPrintReviewPopup::any_open(); }));

    const Rows rows = db.fetch_or_empty("SELECT piece_uid, summary FROM order_items ORDER BY id");
    // Still two rows: saving a note has to update the stored piece and must not insert another.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1].as_text(), "左袖破洞");
    EXPECT_EQ(rows[1][1].as_text(), "領口黃");
    EXPECT_EQ(page.items[2].values[6], "左袖破洞");
    // The note was typed at item 2 only, but item 4 carries the same piece id and must show the
    // same text.
    EXPECT_EQ(page.items[4].values[6], "左袖破洞");
    // The page piece had no row id of its own; storing the note fills in the one found through
    // uid2.
    EXPECT_EQ(page.items[2].item_id, 1);
    // Two edits and a cancel together cost a single redraw.
    EXPECT_EQ(page.renders, 1);
    EXPECT_FALSE(LabelPrintReviewPopup::any_open());
    EXPECT_TRUE(seam::printed_labels().empty());
}

TEST_F(LabelReviewTest, PrintMenuOffersOnlyKindsInUse) {
    // Only "off" takes a kind out of the menu; "silent" counts as in use, so its button is
    // offered.
    page.settings = {{"label_print_settings", {{"on_create_mode", "silent"}}},
                     {"item_sticker_settings", {{"on_create_mode", "off"}}}};
    auto* menu = new PrintChoicePopup(&page.widget, page);
    EXPECT_EQ(menu->windowTitle(), QStringLiteral("選擇列印項目"));
    EXPECT_NE(button(menu, QStringLiteral("明細清單")), nullptr);
    EXPECT_NE(button(menu, QStringLiteral("衣物標籤")), nullptr);
    EXPECT_EQ(button(menu, QStringLiteral("明細標籤")), nullptr);
    button(menu, QStringLiteral("明細清單"))->click();
    EXPECT_EQ(page.receipts, 1);

    auto* again = new PrintChoicePopup(&page.widget, page);
    // Chosen from the menu, the labels go through the review window even though the mode for new
    // orders is "silent".
    button(again, QStringLiteral("衣物標籤"))->click();
    EXPECT_TRUE(test::eventually([] { return LabelPrintReviewPopup::any_open(); }));
}

}  // namespace
}  // namespace tw::test
