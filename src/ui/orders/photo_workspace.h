#pragma once
// The photo workspace of one order: a gallery of its evidence photos, photos
// added from files, a camera or a phone, deleting, and the annotation
// editor. While open it is the desk end of the phone photo services: it
// registers itself with the portal and runs the photo upload channel.
#include <QImage>
#include <QMap>
#include <QPointer>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/clock_timers.h"
#include "shell/popup.h"
#include "shell/thread_group.h"
#include "store/clock.h"
#include "store/photos.h"
#include "ui/orders/window_link.h"

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;
class QSlider;
class QStackedWidget;

namespace tw::shell {
class LaundryApp;
}

namespace tw::ui {

class PhotoAnnotator;
class CameraCapture;

class PhotoWorkspacePopup : public shell::BasePopup {
    Q_OBJECT
public:
    static constexpr int POLL_MS = 1500;

    // `unsaved`: the order is the desk's new one, not yet saved, with the ids
    // of the page's own pieces. The phone's address then says so, its photos
    // are refused once another order takes the number, and the gallery holds
    // only the photos of those pieces: a phone's new order may file photos
    // under the same number.
    using UnsavedPieces = std::optional<std::set<std::string>>;
    PhotoWorkspacePopup(QWidget* parent, shell::LaundryApp& controller, std::string oid,
                        std::vector<std::string> items_list, std::string default_bind = {},
                        std::string bind_label = {}, UnsavedPieces unsaved = std::nullopt);
    ~PhotoWorkspacePopup() override;

    const std::string& oid() const { return oid_; }
    const std::vector<std::string>& items_list() const { return items_list_; }
    const std::string& default_bind() const { return default_bind_; }
    const std::string& bind_label() const { return bind_label_; }
    std::string oid_dir() const;
    shell::LaundryApp& controller() const { return controller_; }
    const WindowLinkPtr& link() const { return link_; }

    void refresh_gallery();
    void delete_photo(int64_t photo_id, const std::string& file_name);
    void upload_local();
    void upload_phone();
    void upload_webcam();
    // The phone's upload address for this order: the photo channel's, else
    // the portal's; empty when neither runs. `channel` tells which.
    std::string phone_upload_url(bool& channel) const;
    // A save gave this order a new number (its photos moved with it): the
    // window, the portal's workspace and an open QR name the new one.
    void follow_renumber(const std::string& to);
    // Stores `temp_path` as a photo of this order (any thread); failures toast
    // "存檔失敗: ". Answers whether a photo was stored.
    bool save_new_photo(const QString& temp_path, const std::string& suffix, bool auto_refresh, bool is_temp);
    // The portal's and the channel's callbacks (request threads).
    void on_mobile_photo(const std::string& temp_path, const std::string& suffix);
    void on_channel_photos(const std::string& oid, int count);

    void request_destroy();
    void check_unsaved(std::function<void()> proceed);
    void enter_editor(int64_t photo_id, const std::string& file_name);
    void exit_editor();
    bool in_editor() const;
    PhotoAnnotator* annotator() const { return annotator_; }

    // The last camera capture's stop flag (set when the workspace closes).
    void set_camera_stop(std::shared_ptr<StopEvent> stop) { camera_stop_ = std::move(stop); }
    // Workers of this window (local upload, editor load and burn); joined when it goes.
    void workers_start(std::function<void()> job) { workers_.start(std::move(job)); }
    // Seam: waits for them.
    void join_workers() { workers_.join_all(); }
    // Drops a photo's card, so the next refresh builds it with a new thumbnail.
    void drop_card(int64_t photo_id);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

private:
    struct Card {
        QPointer<QFrame> frame;
        QPointer<QPushButton> image;
    };
    struct ThumbJob {
        int64_t id;
        std::string path;
    };
    void build_top_bar(QWidget* host);
    void register_with_portal();
    QWidget* build_tools(QWidget* host);
    void poll_mobile_photos();
    int photo_row_count();
    // The rows the gallery shows: the order's, or only its own pieces' while
    // it is not saved.
    std::vector<photos::PhotoRecord> gallery_rows();
    void queue_thumb(int64_t id, const std::string& path);
    void thumb_loop();
    void thumb_ready(int64_t id, QFrame* frame, QImage img, const std::string& error);
    void finish_close();

    shell::LaundryApp& controller_;
    std::string oid_;
    std::vector<std::string> items_list_;
    std::string default_bind_, bind_label_;
    bool order_in_progress_ = false;
    std::set<std::string> own_piece_ids_;
    WindowLinkPtr link_;
    QMap<int64_t, Card> gallery_cards_;
    int last_photo_count_ = 0;
    shell::ClockTimers::Id poll_id_ = 0;
    bool closing_ = false;

    QLabel* title_ = nullptr;
    QStackedWidget* left_ = nullptr;
    QWidget* gallery_host_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QPointer<QLabel> empty_label_;
    PhotoAnnotator* annotator_ = nullptr;
    std::shared_ptr<StopEvent> camera_stop_;

    // The one thumbnail decoder ("thumb-decoder"), ended after 2 s idle.
    std::mutex thumb_mu_;
    std::condition_variable thumb_cv_;
    std::deque<ThumbJob> thumb_jobs_;
    std::thread thumb_thread_;
    bool thumb_running_ = false;
    bool thumb_closing_ = false;

    shell::ThreadGroup workers_;
};

// Opens the workspace; none (a toast) when the order number is not of the
// issued form.
PhotoWorkspacePopup* open_photo_workspace(QWidget* parent, shell::LaundryApp& controller,
                                          const std::string& oid, std::vector<std::string> items_list,
                                          std::string default_bind = {}, std::string bind_label = {},
                                          PhotoWorkspacePopup::UnsavedPieces unsaved = std::nullopt);
// "查看 / 編輯照片" of a phone-photo notice: the saved lines' display texts, no bind.
PhotoWorkspacePopup* open_order_photos(QWidget* parent, shell::LaundryApp& controller,
                                       const std::string& oid);

// Every open workspace of one of `from` now names `to`.
void follow_order_renumber(shell::LaundryApp& controller, const std::vector<std::string>& from,
                           const std::string& to);

// The album resyncs started when a workspace closes run here; main joins it.
void join_workspace_resyncs();

}  // namespace tw::ui
