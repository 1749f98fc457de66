/*
 * Runs the photo window of one order: a gallery of cards, an annotation page stacked behind it,
 * and three ways to add photos. Photos arrive from local files, the portal or the photo channel,
 * are stored through photo_files, and show up when refresh_gallery matches the cards to the
 * database rows. Decoding and local uploads run on threads that reach the widgets through link_,
 * whose post fails once the window has cut it. Closing goes through request_destroy and
 * finish_close, which let go of the portal and channel before the link is cut; the destructor then
 * joins the threads.
 */
#include "ui/orders/photo_workspace.h"

#include <spdlog/spdlog.h>

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "net/job_worker.h"
#include "net/photo_channel.h"
#include "net/portal_state.h"
#include "net/relay_client.h"
#include "platform/core/paths.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/database.h"
#include "store/order_pieces.h"
#include "store/photo_orders.h"
#include "store/photos.h"
#include "ui/orders/camera_capture.h"
#include "ui/orders/phone_upload_window.h"
#include "ui/orders/photo_annotator.h"
#include "ui/orders/photo_files.h"

namespace fs = std::filesystem;

namespace tw::ui {
namespace {

// Takes the place of an empty item list, so items_list_ has at least one entry.
constexpr const char* NO_ITEM = "無指定項目";
constexpr int THUMB = 250;

// One worker for all workspaces, because a resync posted at closing has to outlive the window that
// posted it.
net::JobWorker& resync_worker() {
    // Never destroyed: main joins it before the store goes.
    static net::JobWorker* w = new net::JobWorker;
    return *w;
}

// Built on the first call and shared by the cards; a card shows it until thumb_ready sets the
// decoded picture.
const QImage& placeholder() {
    static const QImage img = [] {
        QImage i(THUMB, THUMB, QImage::Format_RGB32);
        i.fill(Qt::white);
        return i;
    }();
    return img;
}

// A name of 22 characters or more is cut to 19 plus three dots, so the result is at most 22 long;
// 21 characters stay whole.
QString short_name(const std::string& name) {
    const QString q = to_q(name);
    return q.size() >= 22 ? q.left(19) + QStringLiteral("...") : q;
}

}  // namespace

// The resync jobs hold a plain pointer to the database, so this has to run while the store still
// exists.
void join_workspace_resyncs() {
    resync_worker().join();
}

PhotoWorkspacePopup::PhotoWorkspacePopup(QWidget* parent, shell::LaundryApp& controller, std::string oid,
                                         std::vector<std::string> items_list, std::string default_bind,
                                         std::string bind_label, UnsavedPieces unsaved)
    : shell::BasePopup(parent, to_q("拍照紀錄與存證工作站 - 單號: " + oid), 1200, 800),
      controller_(controller),
      oid_(std::move(oid)),
      items_list_(items_list.empty() ? std::vector<std::string>{NO_ITEM} : std::move(items_list)),
      default_bind_(std::move(default_bind)),
      bind_label_(std::move(bind_label)),
      order_in_progress_(unsaved.has_value()),
      own_piece_ids_(std::move(unsaved).value_or(std::set<std::string>{})),
      link_(std::make_shared<WindowLink>(this)) {
    setObjectName(QStringLiteral("photo_workspace"));
    // Replaces the 1200 × 800 passed to the base with 85 % of the free screen area: 1920 × 1080
    // gives 1632 × 918. The move comes after the resize because it centres by the new size.
    if (const QScreen* s = screen()) {
        const QRect g = s->availableGeometry();
        resize(g.width() * 85 / 100, g.height() * 85 / 100);
        move(g.center() - rect().center());
    }
    // Made before the portal is told of the folder, since uploads may be written there from then
    // on.
    platform::create_private_dirs(oid_dir());

    register_with_portal();
    // The callback keeps its own share of the link, so it can still ask whether the window is
    // alive after the window has been deleted. `this` is used only inside the posted function.
    const WindowLinkPtr link = link_;
    try {
        const int port =
            net::PhotoChannel::start(controller_.db.get(), [link, this](const std::string& o, int n) {
                if (!link->post([this, o, n] { on_channel_photos(o, n); }))
                    spdlog::warn("拍照通道刷新相簿失敗(照片已存): 工作站已關閉");
            });
        // Port 0 and an exception are both just logged: the workspace opens without the channel.
        if (port == 0) spdlog::warn("拍照專用通道啟動失敗(改用原本的行動助理): 沒有可用的埠");
    } catch (const std::exception& e) {
        spdlog::warn("拍照專用通道啟動失敗(改用原本的行動助理): {}", e.what());
    }

    auto* root = new QVBoxLayout(body_frame());
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    build_top_bar(body_frame());
    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    root->addLayout(body, 1);

    left_ = new QStackedWidget(body_frame());
    left_->setObjectName(QStringLiteral("ws_left"));
    left_->setStyleSheet(QStringLiteral("#ws_left, #gallery{background:#F0F2F5;}"));
    auto* scroll = new QScrollArea(left_);
    scroll->setWidgetResizable(true);
    gallery_host_ = new QWidget(scroll);
    gallery_host_->setObjectName(QStringLiteral("gallery"));
    grid_ = new QGridLayout(gallery_host_);
    grid_->setAlignment(Qt::AlignTop);
    // Four equal columns, matching the pos / 4 and pos % 4 placement in refresh_gallery.
    for (int c = 0; c < 4; ++c) grid_->setColumnStretch(c, 1);
    scroll->setWidget(gallery_host_);
    // Added first so that the gallery is page 0, which exit_editor selects by index.
    left_->addWidget(scroll);
    annotator_ = new PhotoAnnotator(this);
    left_->addWidget(annotator_);
    body->addWidget(left_, 1);
    // build_tools reads the annotator's colour at once, so annotator_ must exist by now.
    body->addWidget(build_tools(body_frame()));

    refresh_gallery();
    // Taken after the first fill, so the first poll does not refresh again for the same rows.
    last_photo_count_ = photo_row_count();
    poll_id_ = controller_.timers().every(
        POLL_MS, POLL_MS, [this] { poll_mobile_photos(); }, this);
}

// The order matters: the link is cut first so that nothing more is posted to this window, then the
// windows and threads that use its members are ended while those members still exist.
PhotoWorkspacePopup::~PhotoWorkspacePopup() {
    link_->cut();
    if (!closing_) {
        // Deleted without its closing steps (the parent went): still let go of the portal.
        if (camera_stop_) camera_stop_->set();
        net::MobilePortalState::clear_workspace_of(this);
    }
    // Capture windows use this window while they go: they go first.
    qDeleteAll(findChildren<CameraCapture*>());
    controller_.timers().cancel(poll_id_);
    {
        // The flag is set under the mutex so that the decoder cannot miss it between its check and
        // its wait. Queued jobs are dropped; a decode already running is waited for by the join.
        std::lock_guard lk(thumb_mu_);
        thumb_closing_ = true;
        thumb_jobs_.clear();
    }
    thumb_cv_.notify_all();
    if (thumb_thread_.joinable()) thumb_thread_.join();
    // An upload worker calls save_new_photo on this object, so the members must stay until it
    // ends.
    workers_.join_all();
}

// Called at construction and again after a renumbering. The folder, order number and item list are
// handed over as values, so a change of oid_ reaches the portal only by registering again.
void PhotoWorkspacePopup::register_with_portal() {
    const WindowLinkPtr link = link_;
    net::MobilePortalState::register_workspace(
        oid_, oid_dir(),
        [link, this, oid = oid_](const std::string& temp_path, const std::string& suffix) {
            // A request thread: only posts, or cleans up after a closed window
            // (whose members are gone: only the copies here are used).
            if (!link->post([this, temp_path, suffix] { on_mobile_photo(temp_path, suffix); })) {
                // The file goes only if the path rebuilt from the order number and the bare file
                // name equals the one received; a path elsewhere is left alone.
                std::error_code e;
                const fs::path p = temp_path;
                if (photos::confined_photo_path(oid, p.filename().string()) == p) fs::remove(p, e);
            }
        },
        net::PhotoWorkspace{oid_, bind_label_, items_list_}, this);
}

void PhotoWorkspacePopup::follow_renumber(const std::string& to) {
    // After closing has begun the portal registration is already cleared, and registering again
    // would tie the portal to a window on its way out.
    if (to == oid_ || closing_) return;
    oid_ = to;
    setWindowTitle(to_q("拍照紀錄與存證工作站 - 單號: " + oid_));
    if (title_) title_->setText(to_q("單號 " + oid_));
    register_with_portal();
    // Phone upload windows already open get the address that holds after the new registration, so
    // this follows register_with_portal. An empty address leaves the old one in place.
    for (auto* w : findChildren<PhoneUploadWindow*>()) {
        bool channel = false;
        const std::string url = phone_upload_url(channel);
        if (!url.empty()) w->set_url(url);
    }
    refresh_gallery();
}

void follow_order_renumber(shell::LaundryApp& controller, const std::vector<std::string>& from,
                           const std::string& to) {
    // Finds the workspaces below the controller in the object tree and moves those whose number is
    // among the old ones; others are untouched.
    for (auto* ws : controller.findChildren<PhotoWorkspacePopup*>())
        if (std::find(from.begin(), from.end(), ws->oid()) != from.end()) ws->follow_renumber(to);
}

// Built from oid_ at each call, so it follows a renumbering without a stored copy to keep in step.
std::string PhotoWorkspacePopup::oid_dir() const {
    return (config::PHOTO_DIR() / oid_).string();
}

void PhotoWorkspacePopup::build_top_bar(QWidget* host) {
    auto* bar = new QFrame(host);
    bar->setObjectName(QStringLiteral("ws_top"));
    bar->setFixedHeight(70);
    bar->setStyleSheet(QStringLiteral("#ws_top{background:white;border-bottom:1px solid #E5E7EB;}"));
    auto* h = new QHBoxLayout(bar);
    title_ = new QLabel(to_q("單號 " + oid_), bar);
    title_->setObjectName(QStringLiteral("ws_title"));
    // An order number is shown literally, not interpreted as rich text; the piece label below gets
    // the same treatment.
    title_->setTextFormat(Qt::PlainText);
    title_->setStyleSheet(
        QStringLiteral("font-size:20px;font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    h->addWidget(title_);
    if (!bind_label_.empty()) {
        auto* piece = new QLabel(to_q("◦ 拍攝件:" + bind_label_), bar);
        piece->setObjectName(QStringLiteral("ws_piece"));
        piece->setTextFormat(Qt::PlainText);
        piece->setStyleSheet(QStringLiteral("font-weight:bold;color:#1E40AF;"));
        h->addWidget(piece);
    }
    h->addStretch(1);
    auto sep = [&] {
        auto* l = new QLabel(QStringLiteral(" | "), bar);
        l->setStyleSheet(QStringLiteral("color:#9CA3AF;"));
        h->addWidget(l);
    };
    const shell::ButtonOptions tall = shell::ButtonOptions::with_height(40);
    h->addWidget(shell::make_button(
        bar, to_q("本地上傳"), QStringLiteral("default"), QStringLiteral("md"), {},
        [this] { upload_local(); }, 0, tall));
    sep();
    h->addWidget(shell::make_button(
        bar, to_q("手機拍攝上傳"), QStringLiteral("add"), QStringLiteral("md"), {},
        [this] { upload_phone(); }, 0, tall));
    sep();
    h->addWidget(shell::make_button(
        bar, to_q("開啟外接鏡頭"), QStringLiteral("default"), QStringLiteral("md"), {},
        [this] { upload_webcam(); }, 0, tall));
    // The cast relies on the constructor having given host a QVBoxLayout before calling this.
    static_cast<QVBoxLayout*>(host->layout())->addWidget(bar);
}

// Builds the panel whose controls write straight into annotator_: pen colour, width and font size
// are its public fields, read from there when marks are made, while the buttons choose its tool or
// run its actions.
QWidget* PhotoWorkspacePopup::build_tools(QWidget* host) {
    auto* panel = new QFrame(host);
    panel->setObjectName(QStringLiteral("ws_tools"));
    panel->setFixedWidth(300);
    panel->setStyleSheet(QStringLiteral("#ws_tools{background:white;}"));
    auto* v = new QVBoxLayout(panel);
    auto* title = new QLabel(to_q("編輯工具與標籤"), panel);
    title->setStyleSheet(QStringLiteral("font-size:16px;font-weight:bold;"));
    v->addWidget(title);
    auto* shapes = new QGridLayout();
    const std::pair<const char*, const char*> tools[] = {
        {"畫圈", "circle"}, {"畫方框", "box"}, {"畫箭頭", "arrow"}};
    const char* emoji[] = {"⭕", "🔲", "↗️"};
    int i = 0;
    std::vector<std::pair<QString, QPushButton*>> shape_buttons;
    for (const auto& [label, tool] : tools) {
        const QString t = QString::fromLatin1(tool);
        auto* b = shell::make_button(panel, to_q(label), QStringLiteral("default"), QStringLiteral("sm"),
                                     to_q(emoji[i]), [this, t] { annotator_->set_tool(t); });
        b->setObjectName(QStringLiteral("tool_") + t);
        // Circle lands at (0,0), box at (0,1) and arrow at (1,0), which leaves (1,1) for the undo
        // button.
        shapes->addWidget(b, i / 2, i % 2);
        ++i;
    }
    auto* undo = shell::make_button(panel, to_q("復原"), QStringLiteral("default"), QStringLiteral("sm"),
                                    to_q("↩️"), [this] { annotator_->undo(); });
    shapes->addWidget(undo, 1, 1);
    v->addLayout(shapes);

    auto* pen = new QHBoxLayout();
    pen->addWidget(new QLabel(to_q("🎨 顏色:"), panel));
    auto* swatch = new QPushButton(panel);
    swatch->setObjectName(QStringLiteral("swatch"));
    swatch->setFixedSize(28, 28);
    auto paint_swatch = [swatch](const QString& c) {
        swatch->setStyleSheet(QStringLiteral("background:%1;border:1px solid #999;").arg(c));
    };
    paint_swatch(annotator_->current_color);
    connect(swatch, &QPushButton::clicked, this, [this, paint_swatch] {
        const QColor c = shell::get_color(this, QColor(annotator_->current_color), to_q("選擇畫筆顏色"));
        // A cancelled colour dialog returns an invalid colour; the pen then stays as it was.
        if (!c.isValid()) return;
        // QColor gives the name in lower case; upper case matches the form of the preset colours.
        annotator_->current_color = c.name().toUpper();
        paint_swatch(annotator_->current_color);
    });
    pen->addWidget(swatch);
    for (const char* c : {"#FF0000", "#00FF00", "#0000FF", "#FFEB3B", "#FFFFFF", "#000000"}) {
        auto* q = new QPushButton(panel);
        q->setFixedSize(20, 20);
        const QString col = QString::fromLatin1(c);
        q->setStyleSheet(QStringLiteral("background:%1;border:1px solid #999;").arg(col));
        connect(q, &QPushButton::clicked, this, [this, col, paint_swatch] {
            annotator_->current_color = col;
            paint_swatch(col);
        });
        pen->addWidget(q);
    }
    v->addLayout(pen);
    // The start value is set before the signal is connected, so `set` does not run for it. The
    // starts 4 and 24 must therefore equal the annotator's own defaults, or the panel would show a
    // value not in use.
    auto slider = [&](const char* label, int lo, int hi, int start, auto set) {
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(to_q(label), panel));
        auto* s = new QSlider(Qt::Horizontal, panel);
        s->setRange(lo, hi);
        s->setValue(start);
        auto* val = new QLabel(QString::number(start), panel);
        connect(s, &QSlider::valueChanged, this, [val, set](int n) {
            val->setText(QString::number(n));
            set(n);
        });
        row->addWidget(s, 1);
        row->addWidget(val);
        v->addLayout(row);
    };
    slider("📏 粗細:", 1, 20, 4, [this](int n) { annotator_->current_line_width = n; });
    slider("🔠 字號:", 10, 100, 24, [this](int n) { annotator_->current_font_size = n; });
    auto* rule = new QFrame(panel);
    rule->setFrameShape(QFrame::HLine);
    v->addWidget(rule);
    v->addWidget(new QLabel(to_q("標籤工具 (點選後印於照片)"), panel));
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    auto* lv = new QVBoxLayout(list);
    lv->addWidget(shell::make_button(list, to_q("自訂輸入"), QStringLiteral("default"), QStringLiteral("sm"),
                                     to_q("📝"),
                                     [this] { annotator_->set_tool(QStringLiteral("custom_text")); }));
    // Each label is the text that gets stamped: the button selects the "text" tool and passes its
    // own caption along.
    for (const char* label : {"破損", "污漬", "脫線", "起毛球", "掉色/褪色", "鈕扣遺失", "拉鍊損壞", "勾紗",
                              "色損", "洗標模糊"}) {
        const QString t = to_q(label);
        lv->addWidget(shell::make_button(
            list, t, QStringLiteral("default"), QStringLiteral("sm"), {},
            [this, t] { annotator_->set_tool(QStringLiteral("text"), t); }, 0,
            shell::ButtonOptions::with_height(40)));
    }
    lv->addStretch(1);
    scroll->setWidget(list);
    v->addWidget(scroll, 1);
    auto* save = shell::make_button(
        panel, to_q("確認儲存編輯"), QStringLiteral("add"), QStringLiteral("lg"), to_q("💾"),
        [this] { annotator_->save_and_burn(); }, 0, shell::ButtonOptions::with_height(60));
    save->setObjectName(QStringLiteral("burn"));
    v->addWidget(save);
    return panel;
}

// ------------------------------------------------------------------ gallery

std::vector<photos::PhotoRecord> PhotoWorkspacePopup::gallery_rows() {
    // An order still in progress shows only photos bound to its own pieces, so with an empty set
    // the gallery is empty. A caller that passed no set gets all rows of the order.
    auto rows = photos::get_order_photos(*controller_.db, oid_);
    if (order_in_progress_)
        std::erase_if(rows,
                      [this](const photos::PhotoRecord& r) { return !own_piece_ids_.count(r.item_name); });
    return rows;
}

// A failed read counts as 0 instead of throwing into the poll timer.
int PhotoWorkspacePopup::photo_row_count() {
    try {
        return static_cast<int>(gallery_rows().size());
    } catch (const std::exception& e) {
        spdlog::warn("讀取單號 {} 的照片數失敗: {}", oid_, e.what());
        return 0;
    }
}

// Compares rows with existing cards by photo id: cards without a row go, new rows get a card and a
// decode job, and the remaining cards are only placed again. Thumbnails already decoded are thus
// kept across refreshes.
void PhotoWorkspacePopup::refresh_gallery() {
    const auto rows = gallery_rows();
    QSet<int64_t> ids;
    for (const auto& r : rows) ids.insert(r.id);
    for (auto it = gallery_cards_.begin(); it != gallery_cards_.end();) {
        if (!ids.contains(it.key())) {
            if (it->frame) it->frame->deleteLater();
            it = gallery_cards_.erase(it);
        } else {
            ++it;
        }
    }
    if (rows.empty()) {
        if (!empty_label_) {
            empty_label_ =
                new QLabel(to_q("目前尚無相片紀錄。\n請由右上方選擇方式上傳照片。"), gallery_host_);
            empty_label_->setObjectName(QStringLiteral("no_photos"));
            empty_label_->setAlignment(Qt::AlignCenter);
            empty_label_->setStyleSheet(QStringLiteral("font-size:20px;color:grey;"));
            grid_->addWidget(empty_label_, 0, 0, 1, 4);
        }
        return;
    }
    if (empty_label_) empty_label_->deleteLater();
    int pos = 0;
    for (const auto& r : rows) {
        std::error_code ec;
        // A row whose file is missing takes no cell, because pos advances only for photos that are
        // placed; the grid has no gap.
        if (!fs::exists(r.full_path, ec)) continue;
        if (!gallery_cards_.contains(r.id)) {
            auto* card = new QFrame(gallery_host_);
            card->setObjectName(QStringLiteral("photo_card"));
            card->setStyleSheet(QStringLiteral("#photo_card{background:white;border-radius:8px;}"));
            auto* v = new QVBoxLayout(card);
            auto* img = new QPushButton(card);
            img->setObjectName(QStringLiteral("photo_image"));
            img->setFixedSize(THUMB + 4, THUMB + 4);
            img->setIconSize(QSize(THUMB, THUMB));
            img->setIcon(QPixmap::fromImage(placeholder()));
            img->setFlat(true);
            // Copied for the click handlers, which run long after `r` and `rows` are gone.
            const int64_t id = r.id;
            const std::string name = r.file_name;
            connect(img, &QPushButton::clicked, this, [this, id, name] { enter_editor(id, name); });
            v->addWidget(img, 0, Qt::AlignHCenter);
            auto* label = new QLabel(short_name(name), card);
            label->setObjectName(QStringLiteral("photo_name"));
            label->setTextFormat(Qt::PlainText);
            label->setStyleSheet(QStringLiteral("font-size:11px;color:grey;"));
            v->addWidget(label);
            auto* row = new QHBoxLayout();
            auto* edit = shell::make_button(
                card, to_q("編輯"), QStringLiteral("default"), QStringLiteral("sm"), {},
                [this, id, name] { enter_editor(id, name); }, 80);
            auto* del = shell::make_button(
                card, to_q("刪除"), QStringLiteral("delete"), QStringLiteral("sm"), {},
                [this, id, name] { delete_photo(id, name); }, 80);
            del->setObjectName(QStringLiteral("photo_delete"));
            row->addWidget(edit);
            row->addWidget(del);
            v->addLayout(row);
            gallery_cards_.insert(id, Card{card, img});
            // Queued after the card is inserted, because thumb_ready looks the card up by id when
            // the picture is done.
            queue_thumb(id, r.full_path.string());
        }
        // The sixth photo has pos 5 and lands in row 1, column 1. Adding a widget already in the
        // grid moves it, which closes the gap after a deletion.
        grid_->addWidget(gallery_cards_[r.id].frame, pos / 4, pos % 4);
        ++pos;
    }
}

void PhotoWorkspacePopup::drop_card(int64_t photo_id) {
    if (auto it = gallery_cards_.find(photo_id); it != gallery_cards_.end()) {
        // Deferred because the delete button that leads here sits inside this card and is still
        // handling its click.
        if (it->frame) it->frame->deleteLater();
        gallery_cards_.erase(it);
    }
}

// Starts the decoder thread on demand and restarts it after it has ended from idling; at most one
// runs for a window.
void PhotoWorkspacePopup::queue_thumb(int64_t id, const std::string& path) {
    std::lock_guard lk(thumb_mu_);
    thumb_jobs_.push_back({id, path});
    if (!thumb_running_) {
        // A joinable std::thread must not be assigned over. Joining with the mutex held cannot
        // deadlock: the thread clears thumb_running_ under this mutex and does not lock it again
        // before it returns.
        if (thumb_thread_.joinable()) thumb_thread_.join();  // ended after idling
        thumb_running_ = true;
        thumb_thread_ = std::thread([this] { thumb_loop(); });
    }
    thumb_cv_.notify_one();
}

void PhotoWorkspacePopup::thumb_loop() {
    pthread_setname_np(pthread_self(), "thumb-decoder");
    for (;;) {
        ThumbJob job;
        {
            std::unique_lock lk(thumb_mu_);
            // The wait fails after two seconds with nothing queued, and the thread ends. The flag
            // is cleared under the same lock, so queue_thumb finds either a thread that will still
            // look at the queue or none, and no job is stranded.
            if (!thumb_cv_.wait_for(lk, std::chrono::seconds(2),
                                    [&] { return thumb_closing_ || !thumb_jobs_.empty(); }) ||
                thumb_closing_) {
                thumb_running_ = false;
                return;
            }
            job = std::move(thumb_jobs_.front());
            thumb_jobs_.pop_front();
        }
        QImage img;
        std::string error;
        // Decoding runs outside the lock, so the window can queue more photos meanwhile.
        const auto loaded = photo_files::load_image(to_q(job.path));
        if (loaded)
            img = photo_files::cover(loaded.value, QSize(THUMB, THUMB));
        else
            error = loaded.message;
        // A refused post means the window has cut its link, so decoding the remaining jobs would
        // be pointless.
        if (!link_->post([this, id = job.id, img, error] { thumb_ready(id, nullptr, img, error); })) {
            std::lock_guard lk(thumb_mu_);
            thumb_running_ = false;
            return;
        }
    }
}

// Runs as a posted call and looks the card up again, since the photo may have been deleted while
// it was being decoded.
void PhotoWorkspacePopup::thumb_ready(int64_t id, QFrame*, QImage img, const std::string& error) {
    auto it = gallery_cards_.find(id);
    if (it == gallery_cards_.end() || !it->frame || !it->image) return;
    // An unreadable photo loses its card but keeps its row, so a later refresh builds the card and
    // tries again.
    if (!error.empty()) {
        spdlog::warn("Thumbnail load error: {}", error);
        it->frame->deleteLater();
        gallery_cards_.erase(it);
        return;
    }
    it->image->setIcon(QPixmap::fromImage(img));
}

void PhotoWorkspacePopup::poll_mobile_photos() {
    // last_photo_count_ is left alone while the editor is open, so a photo that arrives meanwhile
    // is still noticed by the first poll afterwards.
    if (in_editor()) return;
    const int n = photo_row_count();
    if (n != last_photo_count_) {
        last_photo_count_ = n;
        refresh_gallery();
    }
}

// ------------------------------------------------------------------ storing

bool PhotoWorkspacePopup::save_new_photo(const QString& temp_path, const std::string& suffix,
                                         bool auto_refresh, bool is_temp) {
    // Called both from posted window code and from the upload worker, so it touches widgets only
    // through link_->post. A missing source returns false without a message.
    std::error_code ec;
    const fs::path src = from_q(temp_path);
    if (!fs::exists(src, ec)) return false;
    const auto r = photo_files::save_new_photo(*controller_.db, oid_, default_bind_, temp_path, suffix);
    if (!r) {
        const QString msg = to_q("存檔失敗: " + r.message);
        link_->post([this, msg] { shell::show_toast(this, msg); });
    } else if (auto_refresh) {
        link_->post([this] { refresh_gallery(); });
    }
    // A temporary source is removed whether or not the photo was stored; a file the user picked is
    // passed with is_temp false and stays.
    if (is_temp) fs::remove(src, ec);
    return r.ok;
}

void PhotoWorkspacePopup::on_mobile_photo(const std::string& temp_path, const std::string& suffix) {
    // Only a file the portal wrote into this order's folder.
    const fs::path p = temp_path;
    const auto own = photos::confined_photo_path(oid_, p.filename().string());
    // The comparison matters doubly here, because the save below deletes its source afterwards.
    if (!own || *own != p) {
        spdlog::warn("拒絕手機暫存檔(不在本單資料夾): {}", temp_path);
        return;
    }
    save_new_photo(to_q(temp_path), suffix.empty() ? "phone" : suffix, true, true);
}

void PhotoWorkspacePopup::on_channel_photos(const std::string&, int) {
    // The channel has already stored these photos, so only the view is renewed; updating the count
    // spares the poll a second refresh.
    refresh_gallery();
    last_photo_count_ = photo_row_count();
}

void PhotoWorkspacePopup::upload_local() {
    // The bracketed letters make the filter accept both .jpg and .JPG where matching is
    // case-sensitive.
    const QStringList files = shell::get_open_file_names(
        this, to_q("選擇照片"), {},
        QStringLiteral("Image Files (*.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[pP][nN][gG])"));
    if (files.isEmpty()) return;
    // Decoding and writing several photos would freeze the window. The index becomes each file's
    // suffix, which keeps the names within one batch apart, and the gallery is refreshed once
    // after the last file.
    workers_.start([this, files] {
        int stored = 0;
        for (int i = 0; i < files.size(); ++i)
            if (save_new_photo(files[i], std::to_string(i), false, false)) ++stored;
        link_->post([this, stored] {
            refresh_gallery();
            last_photo_count_ = photo_row_count();
            if (stored > 0) shell::show_toast(this, to_q("已成功上傳 " + std::to_string(stored) + " 張照片"));
        });
    });
}

void PhotoWorkspacePopup::delete_photo(int64_t photo_id, const std::string& file_name) {
    if (!shell::ask_yes_no(this, to_q("刪除確認"), to_q("確定要刪除這張照片嗎？\n實體檔案將一併移除。")))
        return;
    // The record goes first; otherwise the refresh below would find the row and could build the
    // card again.
    photos::delete_order_photo(*controller_.db, photo_id, oid_, file_name);
    drop_card(photo_id);
    refresh_gallery();
    shell::show_toast(this, to_q("照片已刪除"));
}

// ------------------------------------------------------------------ editor

bool PhotoWorkspacePopup::in_editor() const {
    // The null check covers calls made before the constructor has created the pages.
    return left_ && left_->currentWidget() == annotator_;
}

void PhotoWorkspacePopup::enter_editor(int64_t photo_id, const std::string& file_name) {
    left_->setCurrentWidget(annotator_);
    annotator_->open_photo(photo_id, file_name);
}

void PhotoWorkspacePopup::exit_editor() {
    // The refresh shows photos that arrived during editing, when polling was suspended, and
    // resetting the tool keeps it from still being armed for the next photo.
    left_->setCurrentIndex(0);
    annotator_->set_tool(QStringLiteral("none"));
    refresh_gallery();
}

void PhotoWorkspacePopup::check_unsaved(std::function<void()> proceed) {
    // Asks only when the editor is showing and holds marks. `proceed` runs at once, before this
    // returns, or not at all if the user declines.
    if (in_editor() && !annotator_->marks().empty() &&
        !shell::ask_yes_no(this, to_q("未儲存警告"),
                           to_q("您有未儲存的標記與編輯內容。\n確定要放棄變更並離開嗎？")))
        return;
    proceed();
}

// ------------------------------------------------------------------ closing

void PhotoWorkspacePopup::reject() {
    // QDialog's own close path comes back here once the closing steps ran.
    if (closing_) return shell::BasePopup::reject();
    request_destroy();
}

void PhotoWorkspacePopup::closeEvent(QCloseEvent* e) {
    // The first close is refused and turned into a request; finish_close calls close() again with
    // closing_ set, and that one reaches the base class.
    if (closing_) return shell::BasePopup::closeEvent(e);
    e->ignore();
    request_destroy();
}

void PhotoWorkspacePopup::request_destroy() {
    if (closing_) return;
    check_unsaved([this] { finish_close(); });
}

// closing_ is set first so that the final close() gets past closeEvent and the destructor does not
// repeat the portal cleanup. The link is cut only after the portal and the channel have been let
// go.
void PhotoWorkspacePopup::finish_close() {
    closing_ = true;
    controller_.timers().cancel(poll_id_);
    try {
        DatabaseManager* db = controller_.db.get();
        // The job receives copies of the pointer and the number, since this window may be gone
        // when it runs.
        const std::string oid = oid_;
        resync_worker().post([db, oid] { net::resync_order_album(*db, oid); });
    } catch (const std::exception& e) {
        spdlog::warn("關閉拍照工作站時同步雲端相簿失敗: {}", e.what());
    }
    if (camera_stop_) camera_stop_->set();
    // Cleared by window and not by order number, so the call names just this window's
    // registration.
    net::MobilePortalState::clear_workspace_of(this);
    try {
        net::PhotoChannel::stop();
    } catch (const std::exception& e) {
        spdlog::warn("關閉拍照通道失敗(不影響程式): {}", e.what());
    }
    link_->cut();
    close();
}

// ------------------------------------------------------------------ openers

PhotoWorkspacePopup* open_photo_workspace(QWidget* parent, shell::LaundryApp& controller,
                                          const std::string& oid, std::vector<std::string> items_list,
                                          std::string default_bind, std::string bind_label,
                                          PhotoWorkspacePopup::UnsavedPieces unsaved) {
    // The number becomes a folder name that the constructor creates, so it has to be checked
    // before construction. Callers must expect null when it is refused.
    if (!photos::is_valid_photo_oid(oid)) {
        shell::show_toast(parent, to_q("單號格式不符,無法開啟拍照工作站"));
        return nullptr;
    }
    auto* ws = new PhotoWorkspacePopup(parent, controller, oid, std::move(items_list),
                                       std::move(default_bind), std::move(bind_label), std::move(unsaved));
    ws->show();
    return ws;
}

PhotoWorkspacePopup* open_order_photos(QWidget* parent, shell::LaundryApp& controller,
                                       const std::string& oid) {
    std::vector<std::string> items;
    for (const auto& r : photo_orders::order_item_rows(*controller.db, oid))
        items.push_back(format_item_display(r.item, r.method, r.color, r.color2));
    return open_photo_workspace(parent, controller, oid, std::move(items));
}

}  // namespace tw::ui
