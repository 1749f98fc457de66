/*
 * Checks how photos reach an order from a phone or a camera, and how marks are drawn into them
 * afterwards. The phone tests decode the QR code on the window and post to its link, the camera
 * tests put a scripted frame source behind the capture window, and the last ones burn marks and
 * drag on the editor canvas. Results often arrive later, so tests advance the app's clock or wait
 * with eventually() before looking. The camera opener and the facility switch outlive a single
 * window, so the Camera fixture resets both.
 */
#include <httplib.h>

#include <QBuffer>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "photo_fixture.h"
#include "support/qt/read_codes.h"
#include "support/wait.h"
#include "ui/orders/camera_capture.h"
#include "ui/orders/phone_upload_window.h"
#include "ui/orders/photo_annotator.h"
#include "ui/orders/photo_files.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

// The shade goes into red alone, so a test can tell which photo it sees from the red value of one
// decoded pixel.
std::string jpeg_bytes(int shade) {
    QImage img(32, 24, QImage::Format_RGB32);
    img.fill(QColor(shade, 80, 80));
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "JPG");
    return b.toStdString();
}

// ---------------------------------------------------------------- phone window

TEST(PhoneWindow, HeightFollowsTheScreen) {
    // A screen of 0 gets the full height, not the smallest. The other rows fit the screen less
    // 160, held between 460 and the full height: 700 gives 540, while 600 would give 440 and so
    // stays at 460.
    struct Case {
        bool channel;
        int screen, height;
    };
    for (const Case c :
         {Case{true, 1080, 640}, Case{false, 1080, 680}, Case{true, 700, 540}, Case{false, 700, 540},
          Case{true, 600, 460}, Case{false, 500, 460}, Case{true, 0, 640}})
        EXPECT_EQ(ui::qr_window_height(c.channel, c.screen), c.height) << c.channel << " " << c.screen;
}

class PhoneUpload : public PhotoTest {};

TEST_F(PhoneUpload, QrCarriesTheChannelLinkAndPhonePhotosShowUp) {
    auto* ws = open("202603150001", "ab12cd34ef", "襯衫");
    // The link and the client below both use this port, so the test stops here if opening the
    // workspace did not start the channel.
    ASSERT_GT(net::PhotoChannel::port(), 0);
    ws->upload_phone();
    auto* win = ws->findChild<ui::PhoneUploadWindow*>();
    ASSERT_NE(win, nullptr);
    auto* qr = win->findChild<QLabel*>(QStringLiteral("qr_image"));
    ASSERT_NE(qr, nullptr);
    // Reading the code back from the pixmap proves that what a phone would scan is the same link
    // the window reports.
    const std::string url = decode_qr(qr->pixmap().toImage());
    EXPECT_EQ(url, win->url());
    EXPECT_NE(url.find(":" + std::to_string(net::PhotoChannel::port()) + "/p/202603150001?k="),
              std::string::npos);
    EXPECT_NE(url.find("&b=ab12cd34ef"), std::string::npos);

    // A phone posts two photos to the link (here over 127.0.0.1).
    const std::string target = url.substr(url.find("/p/"));
    // Only the host is replaced. The target keeps everything from "/p/" on, so the key and the
    // piece id in the query travel with the post as they would from a phone.
    httplib::Client cli("127.0.0.1", net::PhotoChannel::port());
    httplib::MultipartFormDataItems items = {{"photos", jpeg_bytes(10), "a.jpg", "image/jpeg"},
                                             {"photos", jpeg_bytes(200), "b.jpg", "image/jpeg"}};
    auto res = cli.Post(target, items);
    ASSERT_TRUE(res);
    // The answer to the phone does not mean the workspace has drawn the photos yet, hence the wait
    // for two cards.
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(
        eventually([&] { return ws->findChildren<QFrame*>(QStringLiteral("photo_card")).size() == 2; }));

    // The phone window is looked at only after the app's clock has moved on a second; the cards
    // above belong to the workspace.
    app->timers().advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(win->findChild<QLabel*>(QStringLiteral("qr_progress"))->text(), QStringLiteral("已收到 2 張"));
    const QImage thumb = win->findChild<QLabel*>(QStringLiteral("qr_thumb"))->pixmap().toImage();
    ASSERT_FALSE(thumb.isNull());
    // The later photo, the lighter one.
    EXPECT_GT(qRed(thumb.pixel(thumb.width() / 2, thumb.height() / 2)), 150);
}

TEST_F(PhoneUpload, NeitherChannelNorPortalGivesTheWarning) {
    auto* ws = open("202603150001");
    // Opening the workspace starts the channel, so it has to be stopped after open() and before
    // the upload is asked for.
    net::PhotoChannel::stop();
    ws->upload_phone();
    EXPECT_EQ(ws->findChild<ui::PhoneUploadWindow*>(), nullptr);
    ASSERT_FALSE(shell::seam::DialogScript::shown().empty());
    EXPECT_EQ(shell::seam::DialogScript::shown().back().title, QStringLiteral("無法產生上傳連結"));
}

// ---------------------------------------------------------------- camera

// Frames as scripted: "e" an empty read, "f" a frame; reads past the script are empty.
class ScriptedCamera : public ui::FrameSource {
public:
    explicit ScriptedCamera(std::string script) : script_(std::move(script)) {}
    // Stays true even after release(), so tests look at released_ to learn whether the camera was
    // let go.
    bool is_open() const override { return true; }
    Read read(QImage& rgb, std::string&) override {
        // The lock covers just the counter and the script; the frame is filled after it is
        // dropped. A read past the end of the script still counts, which is what lets a test count
        // empty reads.
        const char c = [&] {
            std::lock_guard lk(mu_);
            ++reads_;
            if (script_.empty()) return 'e';
            const char x = script_.front();
            script_.erase(0, 1);
            return x;
        }();
        if (c != 'f') return Read::empty;
        rgb = QImage(64, 48, QImage::Format_RGB888);
        rgb.fill(QColor(30, 160, 90));
        return Read::ok;
    }
    void release() override { released_ = true; }
    void add(const std::string& more) {
        std::lock_guard lk(mu_);
        script_ += more;
    }
    int reads() {
        std::lock_guard lk(mu_);
        return reads_;
    }
    // Atomic because it is set and read without taking mu_.
    std::atomic<bool> released_{false};

private:
    std::mutex mu_;
    std::string script_;
    int reads_ = 0;
};

class Camera : public PhotoTest {
protected:
    void TearDown() override {
        // Both settings are made through free functions and would carry over into the next test,
        // so they go back before the base fixture takes the rest down.
        ui::set_camera_opener(nullptr);
        ui::set_camera_facility_off(false);
        PhotoTest::TearDown();
    }
    // Opens the capture window over a scripted camera.
    ui::CameraCapture* capture(ui::PhotoWorkspacePopup* ws, std::shared_ptr<ScriptedCamera> cam) {
        // The lambda holds its own share of the camera, so the script stays alive as long as the
        // opener is set. The device index is ignored.
        ui::set_camera_opener([cam](int) {
            // The window releases through its own handle; the test keeps the script.
            struct Handle : ui::FrameSource {
                std::shared_ptr<ScriptedCamera> c;
                bool is_open() const override { return true; }
                Read read(QImage& i, std::string& w) override { return c->read(i, w); }
                void release() override { c->release(); }
            };
            auto h = std::make_unique<Handle>();
            h->c = cam;
            // Naming the base pointer type makes it the lambda's return type; returning h itself
            // would give a pointer to the local Handle type.
            return std::unique_ptr<ui::FrameSource>(std::move(h));
        });
        ws->upload_webcam();
        ui::CameraCapture* w = nullptr;
        // An ASSERT cannot be used in a function that returns a value, so a window that never
        // comes is returned as null and the callers check for it.
        EXPECT_TRUE(eventually([&] { return (w = ws->findChild<ui::CameraCapture*>()) != nullptr; }));
        return w;
    }
    // Moves the clock on until the grabber has made `total` reads or let the camera go.
    void reads_until(ScriptedCamera& cam, int total) {
        // The release check ends the wait when the total is never reached: asked for 1000 reads,
        // the first test stops at 100 because the camera has been let go.
        ASSERT_TRUE(wait_until([&] {
            if (cam.reads() >= total || cam.released_) return true;
            app->timers().advance(std::chrono::milliseconds(20));
            return false;
        }));
    }
};

TEST_F(Camera, FortyNineEmptyReadsKeepThePreviewAndTheFiftiethEndsIt) {
    auto* ws = open("202603150001");
    // The 49 empty reads stay one short of the limit, and the frame as read 50 starts the count
    // again.
    auto cam = std::make_shared<ScriptedCamera>(std::string(49, 'e') + "f");
    auto* w = capture(ws, cam);
    ASSERT_NE(w, nullptr);
    // Space before the first frame takes nothing.
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(w->snapshot_count(), 0);
    reads_until(*cam, 50);
    // The frame reaches the slot just after its read: the next ticks show it.
    ASSERT_TRUE(wait_until([&] {
        app->timers().advance(std::chrono::milliseconds(30));
        return !w->preview()->pixmap().isNull();
    }));
    EXPECT_TRUE(w->preview_running());
    EXPECT_FALSE(cam->released_);
    QTest::keyClick(w, Qt::Key_Space);
    EXPECT_EQ(w->snapshot_count(), 1);
    // Only empty reads from here: the 50th in a row ends it.
    reads_until(*cam, 1000);
    ASSERT_TRUE(cam->released_);
    // 49 empty reads, one frame and 50 more empty reads make 100. Without the reset by the frame,
    // the first empty read after it would have ended the preview at 51.
    EXPECT_EQ(cam->reads(), 100);
    app->timers().advance(std::chrono::milliseconds(30));
    EXPECT_FALSE(w->preview_running());
    EXPECT_TRUE(w->preview()->text().contains(QStringLiteral("鏡頭沒有畫面")));
}

TEST_F(Camera, SnapshotsStoredByTheirPositionAtUpload) {
    auto* ws = open("202603150001", "ab12cd34ef");
    // One frame is enough, since a snapshot copies what the window shows and the three calls below
    // need no new read.
    auto cam = std::make_shared<ScriptedCamera>("f");
    auto* w = capture(ws, cam);
    ASSERT_NE(w, nullptr);
    // A snapshot takes the frame the window shows: wait until it shows one.
    ASSERT_TRUE(wait_until([&] {
        app->timers().advance(std::chrono::milliseconds(30));
        return !w->preview()->pixmap().isNull();
    }));
    for (int i = 0; i < 3; ++i) w->take_pic();
    ASSERT_EQ(w->snapshot_count(), 3);
    // Removing the middle one of three separates the two ways of numbering: by position at upload
    // the files end in 0 and 1, by order of taking they would end in 0 and 2.
    w->remove_snapshot(1);
    EXPECT_EQ(w->findChild<QPushButton*>(QStringLiteral("camera_confirm"))->text(),
              QStringLiteral("確認上傳 (2)"));
    // The window goes away once the upload is done. The guarded pointer turns null then, and w
    // must not be used after that.
    QPointer<ui::CameraCapture> alive(w);
    w->do_upload();
    ASSERT_TRUE(eventually([&] { return alive.isNull(); }));
    const auto rows = photos::get_order_photos(*db, "202603150001");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].file_name.ends_with("_cam_0.jpg")) << rows[0].file_name;
    EXPECT_TRUE(rows[1].file_name.ends_with("_cam_1.jpg")) << rows[1].file_name;
    EXPECT_EQ(rows[0].item_name, "ab12cd34ef");
    EXPECT_TRUE(cam->released_);
    // The snapshots' temporary files must not stay behind in the order's folder.
    for (const auto& e : fs::directory_iterator(config::PHOTO_DIR() / "202603150001"))
        EXPECT_FALSE(e.path().filename().string().starts_with("temp_cam_"));
    ASSERT_TRUE(eventually([&] { return !toasts().empty(); }));
    EXPECT_EQ(toasts().back(), QStringLiteral("已成功上傳 2 張照片"));
}

TEST_F(Camera, ClosingTheWorkspaceFreesTheCamera) {
    QPointer<ui::PhotoWorkspacePopup> ws = open("202603150001");
    auto cam = std::make_shared<ScriptedCamera>("ffff");
    ASSERT_NE(capture(ws, cam), nullptr);
    ws->request_destroy();
    ASSERT_TRUE(eventually([&] { return ws.isNull(); }));
    // The test's own share keeps the camera object alive, so the flag can still be read after the
    // workspace and its window are gone.
    EXPECT_TRUE(cam->released_);
}

TEST_F(Camera, MissingCameraAndSwitchedOffFacilityAreExplained) {
    auto* ws = open("202603150001");
    // Device 63 is opened whatever index is asked for, so the test counts on the machine not
    // having one. The message still names device 0.
    ui::set_camera_opener([](int) { return ui::open_v4l2_camera(63); });
    ws->upload_webcam();
    ASSERT_TRUE(eventually([&] {
        const auto& s = shell::seam::DialogScript::shown();
        return !s.empty() && s.back().title == QStringLiteral("相機錯誤");
    }));
    EXPECT_TRUE(
        shell::seam::DialogScript::shown().back().text.startsWith(QStringLiteral("找不到攝影機 (裝置 0)！")));
    EXPECT_EQ(ws->findChild<ui::CameraCapture*>(), nullptr);
    ui::set_camera_facility_off(true);
    // The opener is still set here, yet the switch decides first. The earlier error remains in the
    // list of dialogs, so the different title shows that a new one came up.
    ws->upload_webcam();
    EXPECT_EQ(shell::seam::DialogScript::shown().back().title, QStringLiteral("缺少依賴"));
}

TEST_F(Camera, OpenCvReadsAShortMjpegClip) {
    const std::string clip = (config::BASE_DIR() / "clip.avi").string();
    {
        // The block ends the writer before the clip is opened, because its destructor is what
        // completes the file.
        cv::VideoWriter out(clip, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                            cv::Size(64, 48));
        ASSERT_TRUE(out.isOpened());
        for (int i = 0; i < 3; ++i) out.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(0, 0, 255)));  // red in BGR
    }
    auto src = ui::open_opencv_source(clip, cv::CAP_OPENCV_MJPEG);
    ASSERT_TRUE(src->is_open());
    QImage frame;
    std::string why;
    ASSERT_EQ(src->read(frame, why), ui::FrameSource::Read::ok) << why;
    EXPECT_EQ(frame.size(), QSize(64, 48));
    // The clip was written in BGR and the frame must come out in RGB; with the channels swapped,
    // blue would be high and red low. The limits leave room for JPEG loss.
    EXPECT_GT(qRed(frame.pixel(32, 24)), 200);
    EXPECT_LT(qBlue(frame.pixel(32, 24)), 60);
    src->release();
    EXPECT_FALSE(src->is_open());
}

// ---------------------------------------------------------------- editor

// Width of the ink run met walking right from x along row y.
int run_from(const QImage& img, int x, int y, QRgb ink) {
    while (x < img.width() && img.pixel(x, y) != ink) ++x;
    // The walk starts at the exact ink but then counts pixels that are more red than not, so a
    // blended far edge on white counts while it is over half ink. If the ink is never met, the
    // result is 0.
    int n = 0;
    while (x < img.width() && qRed(img.pixel(x, y)) > 128 && qGreen(img.pixel(x, y)) < 128) ++n, ++x;
    return n;
}

TEST(Burn, PenAndFontAreInPhotoPixels) {
    QImage photo(400, 400, QImage::Format_RGB32);
    photo.fill(Qt::white);
    // The circle's box runs from 100 to 300, so row 200 crosses its left edge at x = 100. Starting
    // the walk at 80 meets that edge first.
    ui::AnnotationMark circle{QStringLiteral("circle"),  {100, 100}, {300, 300}, {},
                              QStringLiteral("#FF0000"), 4,          0};
    const QImage burned = ui::burn_marks(photo, {circle}, 0.5);
    // A width-4 pen at half scale is 8 photo pixels wide.
    EXPECT_NEAR(run_from(burned, 80, 200, qRgb(255, 0, 0)), 8, 1);

    // Scans column 200, through the label's anchor, from the top and from the bottom to the first
    // pixel that is not white. This needs the white photo and a box of another colour, so the
    // black label is checked on grey instead.
    auto label_box_height = [&](int font_size, double scale, const QString& color) {
        ui::AnnotationMark t{
            QStringLiteral("text"), {200, 200}, {200, 200}, QStringLiteral("污漬"), color, 0, font_size};
        const QImage img = ui::burn_marks(photo, {t}, scale);
        int top = 0;
        while (top < img.height() && img.pixel(200, top) == qRgb(255, 255, 255)) ++top;
        int bottom = img.height() - 1;
        while (bottom > 0 && img.pixel(200, bottom) == qRgb(255, 255, 255)) --bottom;
        return std::pair{bottom - top + 1, img};
    };
    const QFontMetrics big(ui::label_font(48)), floor(ui::label_font(10));
    // Size 24 at scale 0.5 becomes 48 photo pixels, and the box is 16 pixels taller than the text.
    EXPECT_NEAR(label_box_height(24, 0.5, QStringLiteral("#FF0000")).first,
                QFontMetricsF(ui::label_font(48)).boundingRect(QStringLiteral("污漬")).height() + 16, 2);
    // 24 / 4 would be a font of 6, but the label is drawn no smaller than 10.
    EXPECT_NEAR(label_box_height(24, 4, QStringLiteral("#FF0000")).first,
                QFontMetricsF(ui::label_font(10)).boundingRect(QStringLiteral("污漬")).height() + 16, 2);
    // A black label gets a white box, any other colour a black one.
    const QImage on_black = label_box_height(24, 1, QStringLiteral("#FF0000")).second;
    // (170, 186) has to land on the box's fill rather than on a glyph, which ties these offsets to
    // the text and the font size.
    EXPECT_EQ(on_black.pixel(200 - 30, 200 - 14), qRgb(0, 0, 0));
    QImage grey(400, 400, QImage::Format_RGB32);
    grey.fill(QColor(128, 128, 128));
    ui::AnnotationMark black{QStringLiteral("text"),    {200, 200}, {200, 200}, QStringLiteral("污漬"),
                             QStringLiteral("#000000"), 0,          24};
    EXPECT_EQ(ui::burn_marks(grey, {black}, 1).pixel(200 - 30, 200 - 14), qRgb(255, 255, 255));
}

class Editor : public PhotoTest {};

TEST_F(Editor, ShortDragsAddNothingAndBurningRewritesThePhoto) {
    auto* ws = open("202603150001");
    const std::string src = picture("p.jpg", 800, 600);
    ASSERT_TRUE(ui::photo_files::save_new_photo(*db, "202603150001", "", to_q(src), "0").ok);
    const auto row = photos::get_order_photos(*db, "202603150001").at(0);
    ws->resize(1200, 800);
    ws->enter_editor(row.id, row.file_name);
    auto* ed = ws->annotator();
    ASSERT_TRUE(eventually([&] { return ed->loaded(); }));
    ed->set_tool(QStringLiteral("box"));
    auto* canvas = reinterpret_cast<QWidget*>(ed->canvas());
    // repaint() draws at once instead of queuing, so the scale and offset read next belong to the
    // canvas as it is shown.
    canvas->repaint();
    const double s = ed->scale();
    // Mouse events take canvas positions, so each photo point is multiplied by the scale and then
    // moved by the offset.
    const QPoint at = (QPointF(100, 100) * s + ed->offset()).toPoint();
    // 8 across and 9 down in photo pixels is too short to count as a mark; the later drag of 200
    // by 150 is long enough.
    const QPoint near = (QPointF(108, 109) * s + ed->offset()).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, at);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, near);
    EXPECT_TRUE(ed->marks().empty());
    const QPoint far = (QPointF(300, 250) * s + ed->offset()).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, at);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, far);
    ASSERT_EQ(ed->marks().size(), 1u);
    EXPECT_EQ(ed->tool(), QStringLiteral("box"));  // the shape tool stays

    // Burning overwrites this same file, so the old pixels have to be loaded first.
    const QImage before(to_q(row.full_path.string()));
    ed->save_and_burn();
    ASSERT_TRUE(eventually([&] { return !ws->in_editor(); }));
    const QImage after(to_q(row.full_path.string()));
    EXPECT_EQ(after.size(), before.size());
    // The box runs from (100, 100) to (300, 250), so (200, 100) is the middle of its top edge.
    EXPECT_NE(after.pixel(200, 100), before.pixel(200, 100));  // the box's top edge
    EXPECT_EQ(photos::get_order_photos(*db, "202603150001").size(), 1u);
}

}  // namespace
}  // namespace tw::test
