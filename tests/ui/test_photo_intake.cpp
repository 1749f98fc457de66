#include <QPushButton>

#include "order_page_fixture.h"
#include "ui/orders/photo_workspace.h"

namespace tw::test {
namespace {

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

}  // namespace
}  // namespace tw::test
