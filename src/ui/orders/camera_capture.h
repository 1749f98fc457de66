#pragma once
// Camera capture of the photo workspace: a live preview of the counter PC's
// camera, snapshots kept in memory, and one upload that stores them as
// photos of the order. Frames come through a small source interface, so
// tests script them.
#include <QImage>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/clock_timers.h"
#include "shell/popup.h"
#include "store/clock.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tw::ui {

class PhotoWorkspacePopup;

// One camera. read() fills `rgb` with an RGB888 image and answers ok; an
// empty read answers `empty`; a failure answers `error` with `why` set.
class FrameSource {
public:
    enum class Read { ok, empty, error };
    virtual ~FrameSource() = default;
    virtual bool is_open() const = 0;
    virtual Read read(QImage& rgb, std::string& why) = 0;
    virtual void release() = 0;
};

// The camera /dev/video<index> through OpenCV's V4L2 capture; closed when
// it cannot be opened.
std::unique_ptr<FrameSource> open_v4l2_camera(int index);
// Any capture OpenCV opens by name (a device or a video file).
std::unique_ptr<FrameSource> open_opencv_source(const std::string& name, int api_preference);
// Test seam: how cameras are opened (empty: the real one).
void set_camera_opener(std::function<std::unique_ptr<FrameSource>(int index)> opener);
// Switches the camera facility off (tests of the "缺少依賴" warning).
void set_camera_facility_off(bool off);
bool CAMERA_AVAILABLE();
// The camera indexes 0 to 3 that open and deliver a frame, in index order;
// each one is released again. Throws when the camera facility is missing.
std::vector<int> probe_cameras();

class CameraCapture : public shell::BasePopup {
    Q_OBJECT
public:
    static constexpr int EMPTY_READS_LIMIT = 50;

    CameraCapture(PhotoWorkspacePopup* ws, std::shared_ptr<FrameSource> cam, std::shared_ptr<StopEvent> stop);
    ~CameraCapture() override;

    void take_pic();
    void do_upload();
    int snapshot_count() const { return static_cast<int>(snapshots_.size()); }
    void remove_snapshot(int i);
    bool preview_running() const;
    QLabel* preview() const { return preview_; }
    // Seam: waits for the grabber to end.
    void join_grabber();

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void grab_loop();
    void update_frame();
    void rebuild_list();

    PhotoWorkspacePopup* ws_;
    std::shared_ptr<FrameSource> cam_;
    std::shared_ptr<StopEvent> stop_;
    shell::ClockTimers* timers_;
    std::thread grabber_;

    mutable std::mutex slot_mu_;
    QImage slot_img_;
    uint64_t slot_seq_ = 0;
    std::string slot_error_;

    uint64_t shown_seq_ = 0;
    bool error_shown_ = false;
    QImage current_;
    std::vector<QImage> snapshots_;
    shell::ClockTimers::Id tick_ = 0;
    bool ticking_ = false;

    QLabel* preview_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QVBoxLayout* list_ = nullptr;
    QWidget* list_host_ = nullptr;
};

}  // namespace tw::ui
