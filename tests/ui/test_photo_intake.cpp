#include <QFrame>
#include <QPushButton>
#include <algorithm>
#include <filesystem>

#include "order_page_fixture.h"
#include "store/photos.h"
#include "ui/orders/photo_workspace.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

TEST_F(OrderPageTest, CameraButtonOpensTheWorkspaceForThePieceAndRedrawsAfter) {
    // A new order, not saved yet: its number is already shown.
    if (page->lbl_oid->text() == q("---")) page->gen_oid();
    page->add_service_item("襯衫", "水洗", 200);
    const std::string oid = page->lbl_oid->text().toStdString();
    ASSERT_EQ(page->row_frames.size(), 1u);
    EXPECT_EQ(page->row_frames[0]->findChild<QPushButton*>(QStringLiteral("photo_button"))->text(),
              QString());
    const std::string uid = page->current_items().at(0).piece_uid;

    page->capture_piece_photo(0);
    QPointer<ui::PhotoWorkspacePopup> ws = app->findChild<ui::PhotoWorkspacePopup*>();
    ASSERT_FALSE(ws.isNull());
    EXPECT_EQ(ws->oid(), oid);
    EXPECT_EQ(ws->default_bind(), uid);
    EXPECT_EQ(ws->bind_label(), "襯衫 (水洗)");
    // The phone's address is one of an order still being written.
    bool channel = false;
    const std::string url = ws->phone_upload_url(channel);
    ASSERT_TRUE(channel) << url;
    EXPECT_NE(url.find("/p/" + oid + "?k="), std::string::npos) << url;
    EXPECT_NE(url.find("&n=1"), std::string::npos) << url;

    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    const std::string path = (config::BASE_DIR() / "shirt.jpg").string();
    ASSERT_TRUE(img.save(to_q(path), "JPG"));
    ASSERT_TRUE(ws->save_new_photo(to_q(path), "0", false, false));
    ws->request_destroy();
    ASSERT_TRUE(eventually([&] { return ws.isNull(); }));
    ASSERT_EQ(page->row_frames.size(), 1u);
    // The piece's camera button now counts its photo.
    auto* btn = page->row_frames[0]->findChild<QPushButton*>(QStringLiteral("photo_button"));
    ASSERT_NE(btn, nullptr);
    EXPECT_EQ(btn->text().trimmed(), QStringLiteral("1"));
    ui::join_workspace_resyncs();
}

// A phone's new order reserved the number the desk shows and filed a photo
// under it: the desk's workspace of its own piece neither shows nor offers to
// delete it, now or when the poll counts again.
TEST_F(OrderPageTest, TheWorkspaceOfAnOrderNotSavedShowsOnlyItsOwnPiecesPhotos) {
    if (page->lbl_oid->text() == q("---")) page->gen_oid();
    const std::string oid = page->lbl_oid->text().toStdString();
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::darkBlue);
    const auto file = [&](const std::string& name) {
        const fs::path p = config::PHOTO_DIR() / oid / name;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(img.save(to_q(p.string()), "JPG"));
    };
    file("phone_1_0.jpg");
    ASSERT_TRUE(photos::add_order_photo(*db, oid, "ffffffff01", "phone_1_0.jpg"));

    page->add_service_item("襯衫", "水洗", 200);
    const std::string uid = page->current_items().at(0).piece_uid;
    page->capture_piece_photo(0);
    QPointer<ui::PhotoWorkspacePopup> ws = app->findChild<ui::PhotoWorkspacePopup*>();
    ASSERT_FALSE(ws.isNull());
    ASSERT_EQ(ws->oid(), oid);
    const auto shown = [&] {
        std::vector<std::string> names;
        for (auto* l : ws->findChildren<QLabel*>(QStringLiteral("photo_name")))
            names.push_back(l->text().toStdString());
        std::sort(names.begin(), names.end());
        return names;
    };
    const auto cards = [&] { return ws->findChildren<QFrame*>(QStringLiteral("photo_card")).size(); };
    EXPECT_EQ(cards(), 0);
    EXPECT_TRUE(ws->findChildren<QPushButton*>(QStringLiteral("photo_delete")).isEmpty());
    EXPECT_NE(ws->findChild<QLabel*>(QStringLiteral("no_photos")), nullptr);

    // Between two polls the phone files another photo and the desk's piece gets one.
    file("phone_2_0.jpg");
    ASSERT_TRUE(photos::add_order_photo(*db, oid, "ffffffff01", "phone_2_0.jpg"));
    app->timers().advance(std::chrono::milliseconds(ui::PhotoWorkspacePopup::POLL_MS));
    EXPECT_EQ(cards(), 0);
    file("desk_0.jpg");
    ASSERT_TRUE(photos::add_order_photo(*db, oid, uid, "desk_0.jpg"));
    app->timers().advance(std::chrono::milliseconds(ui::PhotoWorkspacePopup::POLL_MS));
    ASSERT_TRUE(eventually([&] { return cards() == 1; }));
    EXPECT_EQ(shown(), std::vector<std::string>{"desk_0.jpg"});
    EXPECT_EQ(ws->findChildren<QPushButton*>(QStringLiteral("photo_delete")).size(), 1);

    ws->request_destroy();
    ASSERT_TRUE(eventually([&] { return ws.isNull(); }));
    EXPECT_EQ(photos::get_order_photos(*db, oid).size(), 3u);
    ui::join_workspace_resyncs();
}

}  // namespace
}  // namespace tw::test
