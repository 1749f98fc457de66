/*
 * Opens the counter camera on a worker thread, previews it in a window, keeps snapshots in memory
 * and stores them on another worker. Frames run from a FrameSource through grab_loop on the
 * grabber thread into a one-frame slot guarded by slot_mu_. A repeating timer brings the slot to
 * the screen through update_frame, which also sets current_, the image take_pic copies. The shared
 * StopEvent ends the grabbing, and it has to be set before the grabber is joined. The grabber
 * thread touches no widgets, and the upload worker hands its GUI work over with post().
 */
#include "ui/orders/camera_capture.h"

#include <pthread.h>
#include <spdlog/spdlog.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <stdexcept>

#include "platform/core/paths.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/photos.h"
#include "store/settings_file.h"
#include "store/settings_table.h"
#include "ui/orders/photo_files.h"
#include "ui/orders/photo_workspace.h"

namespace fs = std::filesystem;

namespace tw::ui {
namespace {

// Adapts cv::VideoCapture to FrameSource and turns OpenCV exceptions from opening and reading into
// states the callers can test.
class OpenCvSource : public FrameSource {
public:
    OpenCvSource(const std::string& name, int api) {
        try {
            // A throwing open is only logged; the object still exists, and the caller learns of
            // the failure from is_open().
            cap_.open(name, api);
        } catch (const cv::Exception& e) {
            spdlog::warn("camera open error: {}", e.what());
        }
    }
    bool is_open() const override { return cap_.isOpened(); }
    Read read(QImage& rgb, std::string& why) override {
        try {
            cv::Mat bgr;
            // A failed grab and a blank image both count as empty, not as an error, so grab_loop
            // can ride out short gaps.
            if (!cap_.read(bgr) || bgr.empty()) return Read::empty;
            cv::Mat out;
            // OpenCV delivers colour frames in BGR order, and a one-channel frame has to be
            // widened to three channels for Format_RGB888.
            cv::cvtColor(bgr, out, bgr.channels() == 1 ? cv::COLOR_GRAY2RGB : cv::COLOR_BGR2RGB);
            // This QImage only borrows the pixels of `out`, which are freed on return, so copy()
            // is needed. The step is passed because rows may be padded.
            rgb =
                QImage(out.data, out.cols, out.rows, static_cast<qsizetype>(out.step), QImage::Format_RGB888)
                    .copy();
            return Read::ok;
        } catch (const cv::Exception& e) {
            why = e.what();
            return Read::error;
        }
    }
    void release() override { cap_.release(); }

private:
    cv::VideoCapture cap_;
};

// Guards opener(); hold it for every read or write of that function object.
std::mutex& opener_mu() {
    static std::mutex m;
    return m;
}
std::function<std::unique_ptr<FrameSource>(int)>& opener() {
    static std::function<std::unique_ptr<FrameSource>(int)> f;
    return f;
}
std::atomic<bool>& facility_off() {
    static std::atomic<bool> off{false};
    return off;
}

// Copies the opener under the lock but calls it after unlocking, so a slow camera start does not
// block set_camera_opener().
std::unique_ptr<FrameSource> open_camera(int index) {
    std::function<std::unique_ptr<FrameSource>(int)> f;
    {
        std::lock_guard lk(opener_mu());
        f = opener();
    }
    return f ? f(index) : open_v4l2_camera(index);
}

// Falls back to camera 0 when the settings are unreadable or the lookup throws, so a settings
// problem does not stop the capture.
int camera_index() {
    try {
        const SettingsRead r = read_ui_settings_checked();
        if (r.status == SettingsReadStatus::unreadable) return 0;
        return static_cast<int>(settings::get(r.data, settings::CAMERA_DEVICE_ID));
    } catch (const std::exception& e) {
        spdlog::warn("相機編號設定無法讀取,使用第一台: {}", e.what());
        return 0;
    }
}

}  // namespace

std::unique_ptr<FrameSource> open_opencv_source(const std::string& name, int api) {
    return std::make_unique<OpenCvSource>(name, api);
}

// The index becomes the device name: 2 opens /dev/video2.
std::unique_ptr<FrameSource> open_v4l2_camera(int index) {
    return open_opencv_source("/dev/video" + std::to_string(index), cv::CAP_V4L2);
}

void set_camera_opener(std::function<std::unique_ptr<FrameSource>(int)> f) {
    std::lock_guard lk(opener_mu());
    opener() = std::move(f);
}

// Needs no lock, as the flag is atomic and stands apart from the opener.
void set_camera_facility_off(bool off) {
    facility_off() = off;
}

bool CAMERA_AVAILABLE() {
    return !facility_off();
}

std::vector<int> probe_cameras() {
    if (!CAMERA_AVAILABLE()) throw std::runtime_error("OpenCV 相機元件未安裝");
    std::vector<int> found;
    for (int i = 0; i < 4; ++i) {
        auto cam = open_camera(i);
        if (!cam || !cam->is_open()) continue;
        QImage frame;
        std::string why;
        // Opening alone is not enough: a device can open and yet deliver no picture, so one frame
        // must arrive. The reason for a failed read is dropped.
        if (cam->read(frame, why) == FrameSource::Read::ok) found.push_back(i);
        cam->release();
    }
    return found;
}

// ------------------------------------------------------------------ opening

void PhotoWorkspacePopup::upload_webcam() {
    if (!CAMERA_AVAILABLE()) {
        shell::show_warning(this, to_q("缺少依賴"), to_q("外接鏡頭需要 OpenCV 相機元件,請先安裝後再使用。"));
        return;
    }
    // Read once before the worker starts, so the error message names the same device that was
    // tried.
    const int index = camera_index();
    auto* wait = new shell::BasePopup(this, to_q("相機初始化"), 300, 150);
    wait->setObjectName(QStringLiteral("camera_wait"));
    auto* text = new QLabel(to_q("正在啟動外接鏡頭...\n請稍候"), wait->body_frame());
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("font-weight:bold;color:#1565C0;font-size:16px;"));
    (new QVBoxLayout(wait->body_frame()))->addWidget(text);
    wait->show();
    // The waiting box may be gone by the time the camera answers; the QPointer then reads null and
    // the close is skipped.
    QPointer<shell::BasePopup> wait_ptr(wait);
    const WindowLinkPtr l = link();
    workers_start([this, l, index, wait_ptr] {
        // Shared, because the worker, the posted lambda and later the capture window each hold the
        // camera.
        std::shared_ptr<FrameSource> cam(open_camera(index).release());
        // A false result is taken to mean that the lambda will not run. No window will then take
        // over the camera, so the worker releases it itself.
        if (!l->post([this, cam, index, wait_ptr] {
                if (wait_ptr) wait_ptr->close();
                if (!cam || !cam->is_open()) {
                    shell::show_warning(this, to_q("相機錯誤"),
                                        to_q("找不到攝影機 (裝置 " + std::to_string(index) +
                                             ")！\n請至系統設定檢查硬體連接。"));
                    return;
                }
                // One stop event goes to both the workspace and the window, so setting it through
                // either holder ends grab_loop.
                auto stop = std::make_shared<StopEvent>();
                set_camera_stop(stop);
                // The capture window's grabber releases the camera from here on.
                auto* w = new CameraCapture(this, cam, stop);
                w->show();
            }) &&
            cam)
            cam->release();
    });
}

// ------------------------------------------------------------------ capture window

CameraCapture::CameraCapture(PhotoWorkspacePopup* ws, std::shared_ptr<FrameSource> cam,
                             std::shared_ptr<StopEvent> stop)
    : shell::BasePopup(ws, to_q("外接鏡頭拍攝 (批次上傳)"), 1000, 700),
      ws_(ws),
      cam_(std::move(cam)),
      stop_(std::move(stop)),
      timers_(&ws->controller().timers()) {
    setObjectName(QStringLiteral("camera_capture"));
    auto* h = new QHBoxLayout(body_frame());
    auto* left = new QVBoxLayout();
    preview_ = new QLabel(body_frame());
    preview_->setObjectName(QStringLiteral("camera_preview"));
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setStyleSheet(QStringLiteral("background:black;color:white;font-size:16px;"));
    preview_->setMinimumSize(640, 480);
    left->addWidget(preview_, 1);
    auto* shot = shell::make_button(
        body_frame(), to_q("拍照 (空白鍵)"), QStringLiteral("default"), QStringLiteral("lg"), {},
        [this] { take_pic(); }, 0, shell::ButtonOptions::with_height(50));
    shot->setObjectName(QStringLiteral("camera_shot"));
    // A focused button would take the space bar as its own click; without focus the key is left
    // for keyPressEvent.
    shot->setFocusPolicy(Qt::NoFocus);
    left->addWidget(shot);
    h->addLayout(left, 1);
    auto* right = new QFrame(body_frame());
    right->setFixedWidth(250);
    right->setStyleSheet(QStringLiteral("background:white;"));
    auto* rv = new QVBoxLayout(right);
    rv->addWidget(new QLabel(to_q("相片暫存區"), right));
    auto* scroll = new QScrollArea(right);
    scroll->setWidgetResizable(true);
    list_host_ = new QWidget(scroll);
    list_ = new QVBoxLayout(list_host_);
    list_->setAlignment(Qt::AlignTop);
    scroll->setWidget(list_host_);
    rv->addWidget(scroll, 1);
    confirm_ = shell::make_button(
        right, to_q("確認上傳 (0)"), QStringLiteral("add"), QStringLiteral("lg"), {}, [this] { do_upload(); },
        0, shell::ButtonOptions::with_height(50));
    confirm_->setObjectName(QStringLiteral("camera_confirm"));
    confirm_->setFocusPolicy(Qt::NoFocus);
    confirm_->setEnabled(false);
    rv->addWidget(confirm_);
    h->addWidget(right);

    // Started after the widgets are built. The loop uses only cam_, stop_ and the slot fields, and
    // hands its results over through the slot.
    grabber_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "camera-grabber");
        grab_loop();
    });
    // Set before the first update_frame(), because that call may already clear it again on an
    // error or a stop.
    ticking_ = true;
    update_frame();
}

// The order matters: the stop lets grab_loop leave, the cancelled tick cannot call into a dying
// window, and the join must finish before the members the thread uses are destroyed.
CameraCapture::~CameraCapture() {
    stop_->set();
    timers_->cancel(tick_);
    join_grabber();
}

// The joinable test makes a second call harmless, as when the destructor follows an explicit call.
// Without a stop or a camera failure beforehand, this waits on.
void CameraCapture::join_grabber() {
    if (grabber_.joinable()) grabber_.join();
}

bool CameraCapture::preview_running() const {
    return ticking_;
}

// Runs on the grabber thread until a stop, a read error or too many empty reads. All three exits
// reach the release at the end, so no read can overlap it.
void CameraCapture::grab_loop() {
    int empty = 0;
    while (!stop_->is_set()) {
        QImage frame;
        std::string why;
        const auto r = cam_->read(frame, why);
        if (r == FrameSource::Read::error) {
            std::lock_guard lk(slot_mu_);
            slot_error_ = "讀取影像失敗:" + why;
            spdlog::warn("camera read error: {}", why);
            break;
        }
        if (r == FrameSource::Read::empty) {
            // Counts empty reads in a row. With a 20 ms pause after each, the limit of 50 is
            // reached after about one second plus the time spent in the reads.
            if (++empty >= EMPTY_READS_LIMIT) {
                std::lock_guard lk(slot_mu_);
                slot_error_ = "鏡頭沒有畫面(可能被拔除或被其他程式佔用)";
                spdlog::warn("camera: no frame for ~1s, stopping preview");
                break;
            }
            stop_->wait_for(std::chrono::milliseconds(20));
            continue;
        }
        // One good frame restarts the count, so scattered gaps do not add up to a failure.
        empty = 0;
        // Converted before the lock is taken, so the GUI thread waits only for the move into the
        // slot.
        QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        std::lock_guard lk(slot_mu_);
        // The slot holds just the newest frame; one the GUI has not fetched yet is overwritten.
        slot_img_ = std::move(rgba);
        ++slot_seq_;
    }
    cam_->release();
}

void CameraCapture::update_frame() {
    QImage img;
    uint64_t seq = 0;
    std::string error;
    {
        // Copies the slot and lets go of the lock before painting. A QImage copy shares its
        // pixels, so the lock is held briefly.
        std::lock_guard lk(slot_mu_);
        img = slot_img_;
        seq = slot_seq_;
        error = slot_error_;
    }
    // The sequence number avoids repainting the same frame. If the grabber went from 7 to 10
    // between two ticks, 10 is shown and 8 and 9 are skipped.
    if (!img.isNull() && seq != shown_seq_) {
        preview_->setPixmap(QPixmap::fromImage(img));
        current_ = img;
        shown_seq_ = seq;
    }
    // Handled after the frame, so the message replaces the picture. Returning without a new timer
    // ends the preview for good.
    if (!error.empty() && !error_shown_) {
        preview_->setPixmap(QPixmap());
        preview_->setText(to_q("預覽已中斷\n" + error + "\n請關閉視窗後重新開啟鏡頭"));
        error_shown_ = true;
        ticking_ = false;
        return;
    }
    if (stop_->is_set()) {
        ticking_ = false;
        return;
    }
    // Each tick arms the next one 30 ms later and stores its id, so the destructor can cancel
    // whichever is pending.
    tick_ = ws_->controller().timers().after(
        30, [this] { update_frame(); }, this);
}

void CameraCapture::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space) return take_pic();
    shell::BasePopup::keyPressEvent(e);
}

void CameraCapture::take_pic() {
    // No frame has been shown yet, so there is nothing to keep.
    if (current_.isNull()) return;
    snapshots_.push_back(current_.copy());
    rebuild_list();
    // Flashes the preview background white for 50 ms as the sign that a picture was taken.
    preview_->setStyleSheet(QStringLiteral("background:white;color:white;font-size:16px;"));
    QPointer<QLabel> p(preview_);
    QTimer::singleShot(50, this, [p] {
        if (p) p->setStyleSheet(QStringLiteral("background:black;color:white;font-size:16px;"));
    });
}

void CameraCapture::remove_snapshot(int i) {
    if (i < 0 || i >= snapshot_count()) return;
    snapshots_.erase(snapshots_.begin() + i);
    // Rebuilding renumbers the delete buttons: after removing 1 from 0, 1 and 2, the old 2 must
    // answer to 1.
    rebuild_list();
}

void CameraCapture::rebuild_list() {
    while (QLayoutItem* it = list_->takeAt(0)) {
        // Deleted later, because this can run inside the click of a delete button that sits on one
        // of these cards.
        if (it->widget()) it->widget()->deleteLater();
        delete it;
    }
    confirm_->setText(to_q("確認上傳 (" + std::to_string(snapshots_.size()) + ")"));
    confirm_->setEnabled(!snapshots_.empty());
    for (size_t i = 0; i < snapshots_.size(); ++i) {
        auto* card = new QFrame(list_host_);
        card->setObjectName(QStringLiteral("snapshot_card"));
        card->setStyleSheet(QStringLiteral("#snapshot_card{background:#EEE;}"));
        auto* v = new QVBoxLayout(card);
        auto* thumb = new QLabel(card);
        thumb->setPixmap(QPixmap::fromImage(photo_files::cover(snapshots_[i], QSize(200, 150))));
        v->addWidget(thumb);
        auto* del = shell::make_button(
            card, to_q("刪除"), QStringLiteral("delete"), QStringLiteral("sm"), {},
            [this, i] { remove_snapshot(static_cast<int>(i)); }, 80);
        del->setObjectName(QStringLiteral("snapshot_delete"));
        v->addWidget(del, 0, Qt::AlignRight);
        list_->addWidget(card);
    }
}

void CameraCapture::do_upload() {
    if (snapshots_.empty()) return;
    confirm_->setEnabled(false);
    confirm_->setText(to_q("處理中..."));
    // The worker gets its own list, so it does not depend on this window staying open or on
    // snapshots_ staying unchanged.
    const auto shots = snapshots_;
    const std::string oid = ws_->oid();
    PhotoWorkspacePopup* ws = ws_;
    QPointer<CameraCapture> self(this);
    const WindowLinkPtr link = ws_->link();
    const std::shared_ptr<StopEvent> stop = stop_;
    ws_->workers_start([ws, link, shots, oid, self, stop] {
        // One stamp serves the whole upload and the index tells the shots apart, as in
        // temp_cam_<stamp>_0.jpg and temp_cam_<stamp>_1.jpg.
        const std::string stamp = std::to_string(epoch_millis());
        int stored = 0;
        for (size_t i = 0; i < shots.size(); ++i) {
            const auto tmp =
                photos::confined_photo_path(oid, "temp_cam_" + stamp + "_" + std::to_string(i) + ".jpg");
            if (tmp) platform::create_private_dirs(tmp->parent_path());
            // A rejected path becomes a failed Outcome too, so both kinds of failure take the same
            // exit below.
            const Outcome w =
                tmp ? photo_files::write_jpeg_over(shots[i], *tmp) : Outcome::failure("路徑不合格式");
            // The first failed write ends the upload, but earlier shots stay stored. If the third
            // of five fails, up to two are reported and the last two are not tried.
            if (!w) {
                spdlog::error("camera snapshot write failed: {}", w.message);
                const QString msg = to_q("存檔失敗: " + w.message);
                link->post([ws, msg] { shell::show_toast(ws, msg); });
                link->post([ws, stored] {
                    ws->refresh_gallery();
                    if (stored > 0)
                        shell::show_toast(&ws->controller(),
                                          to_q("已成功上傳 " + std::to_string(stored) + " 張照片"));
                });
                return;
            }
            // A photo that is not saved is left out of the count, and the loop goes on with the
            // next.
            if (ws->save_new_photo(to_q(tmp->string()), "cam_" + std::to_string(i), false, true)) ++stored;
        }
        link->post([ws, stored, self, stop] {
            ws->refresh_gallery();
            if (stored > 0)
                shell::show_toast(&ws->controller(),
                                  to_q("已成功上傳 " + std::to_string(stored) + " 張照片"));
            // Set through its own captured pointer, so the camera is told to stop even if the
            // window is already gone.
            stop->set();
            if (self) self->close();
        });
    });
}

}  // namespace tw::ui
