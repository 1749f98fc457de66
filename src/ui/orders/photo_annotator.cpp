/*
 * Edits one order photo: marks are drawn over it on a canvas and burned into the file on saving.
 * Opening a photo loads it in a background job, and the canvas shows a message until the image is
 * there. Mouse events go from the canvas to the editor, which turns them into marks held in photo
 * pixels, so they stay in place when the window is resized. Saving copies the photo, the marks and
 * the display scale into another job that paints and writes the file. Both jobs post their results
 * back through the workspace's link, and the editor's state changes there.
 */
#include "ui/orders/photo_annotator.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <thread>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "store/config.h"
#include "store/photos.h"
#include "ui/orders/photo_files.h"
#include "ui/orders/photo_workspace.h"

namespace fs = std::filesystem;

namespace tw::ui {
namespace {

// Accepts both spellings of black, since draw_label picks the box behind the text by this answer.
bool black(const QString& c) {
    return c.compare(QStringLiteral("#000000"), Qt::CaseInsensitive) == 0 ||
           c.compare(QStringLiteral("black"), Qt::CaseInsensitive) == 0;
}

// Sorts the corners, so a drag up or to the left gives the same rectangle as one down and to the
// right.
QRectF spanned(QPointF a, QPointF b) {
    return QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                  QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

// A label centred on `at`, over a box `pad_x`/`pad_y` larger than its text.
void draw_label(QPainter& p, QPointF at, const QString& text, const QString& color, const QFont& font,
                int pad_x, int pad_y) {
    p.setFont(font);
    const QRectF box = QFontMetricsF(font).boundingRect(text);
    QRectF r(0, 0, box.width() + 2 * pad_x, box.height() + 2 * pad_y);
    r.moveCenter(at);
    // Black text gets a white box and any other colour a black one, so the label stands out on any
    // photo.
    p.fillRect(r, black(color) ? Qt::white : Qt::black);
    p.setPen(QColor(color));
    p.drawText(r, Qt::AlignCenter, text);
}

void warn_invalid(QWidget* w, const char* text) {
    shell::show_warning(w, to_q("操作無效"), to_q(text));
}

}  // namespace

QFont label_font(int px) {
    QFont f(QStringLiteral("Noto Sans CJK TC"));
    f.setStyleName(QStringLiteral("Bold"));
    f.setBold(true);
    // Qt does not accept a pixel size of 0 or less.
    f.setPixelSize(std::max(1, px));
    return f;
}

QImage burn_marks(const QImage& photo, const std::vector<AnnotationMark>& marks, double scale) {
    // Written as a negated test so that NaN also falls back to 1, as zero and negative values do.
    if (!(scale > 0)) scale = 1.0;
    QImage out = photo.convertToFormat(QImage::Format_RGB32);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto& m : marks) {
        const QColor col(m.color);
        if (m.type == QLatin1String("text")) {
            // Text never gets smaller than 10 photo pixels, even when the photo was shown
            // enlarged.
            const int px = std::max(10, static_cast<int>(m.font_size / scale));
            draw_label(p, m.p0, m.text, m.color, label_font(px), 8, 8);
            continue;
        }
        const int lw = std::max(1, static_cast<int>(m.width / scale));
        p.setPen(QPen(col, lw));
        p.setBrush(Qt::NoBrush);
        if (m.type == QLatin1String("circle")) {
            p.drawEllipse(spanned(m.p0, m.p1));
        } else if (m.type == QLatin1String("box")) {
            p.drawRect(spanned(m.p0, m.p1));
        } else if (m.type == QLatin1String("arrow")) {
            p.drawLine(m.p0, m.p1);
            // The two rear corners of the head lie 30 degrees to either side of the shaft,
            // measured back from the tip. The head grows with the line: width 16 gives sides of 80
            // pixels, while widths up to 4 get the minimum of 20.
            const double angle = std::atan2(m.p1.y() - m.p0.y(), m.p1.x() - m.p0.x());
            const double size = std::max(20.0, 5.0 * lw);
            const QPointF a =
                m.p1 - QPointF(size * std::cos(angle - M_PI / 6), size * std::sin(angle - M_PI / 6));
            const QPointF b =
                m.p1 - QPointF(size * std::cos(angle + M_PI / 6), size * std::sin(angle + M_PI / 6));
            // Without a pen the filled head keeps its exact size; an outline would push the tip
            // past the end point.
            p.setPen(Qt::NoPen);
            p.setBrush(col);
            p.drawPolygon(QPolygonF({m.p1, a, b}));
        }
    }
    p.end();
    return out;
}

// ------------------------------------------------------------------ canvas

class AnnotationCanvas : public QWidget {
public:
    explicit AnnotationCanvas(PhotoAnnotator* ed) : QWidget(ed), ed_(ed) {
        setObjectName(QStringLiteral("canvas"));
        setCursor(Qt::CrossCursor);
        // Tells Qt not to clear the background first, which holds only because paintEvent fills
        // the whole area before anything else.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(50, 50);
    }
    QString message;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0x22, 0x22, 0x22));
        if (ed_->original_img_.isNull()) {
            p.setPen(Qt::white);
            QFont f = font();
            f.setPixelSize(20);
            f.setBold(true);
            p.setFont(f);
            p.drawText(rect(), Qt::AlignCenter, message);
            return;
        }
        if (width() <= 1 || height() <= 1) return;
        // The scale and offsets are worked out anew on every paint, so they follow a resized
        // window before the photo and the marks are placed.
        ed_->layout_image();
        const double s = ed_->img_scale_ratio_;
        const QSize drawn(int(ed_->original_img_.width() * s), int(ed_->original_img_.height() * s));
        // Smooth scaling of a large photo is slow, so the result is kept until the drawn size or
        // the photo itself changes. Repaints during a drag then reuse it.
        if (scaled_.size() != drawn || scaled_key_ != ed_->original_img_.cacheKey()) {
            scaled_ = ed_->original_img_.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            scaled_key_ = ed_->original_img_.cacheKey();
        }
        p.drawImage(ed_->img_offset_x_, ed_->img_offset_y_, scaled_);
        p.setRenderHint(QPainter::Antialiasing);
        // The reverse of to_photo: photo pixels to canvas pixels, with the same scale and offsets.
        auto map = [&](QPointF q) { return q * s + ed_->offset(); };
        auto shape = [&](const AnnotationMark& m) {
            if (m.type == QLatin1String("text")) {
                draw_label(p, map(m.p0), m.text, m.color, label_font(m.font_size), 4, 2);
                return;
            }
            p.setPen(QPen(QColor(m.color), m.width));
            p.setBrush(Qt::NoBrush);
            const QRectF r = spanned(map(m.p0), map(m.p1));
            if (m.type == QLatin1String("circle")) p.drawEllipse(r);
            if (m.type == QLatin1String("box")) p.drawRect(r);
            if (m.type == QLatin1String("arrow")) {
                const QPointF a = map(m.p0), b = map(m.p1);
                p.drawLine(a, b);
                const double ang = std::atan2(b.y() - a.y(), b.x() - a.x());
                const QPointF dir(std::cos(ang), std::sin(ang)), nrm(-dir.y(), dir.x());
                // The head is 20 pixels long with a notch 16 behind the tip. Its half width grows
                // with the line, so width 4 gives 2 + 6 = 8.
                const double half = m.width / 2.0 + 6;
                p.setBrush(QColor(m.color));
                p.drawPolygon(
                    QPolygonF({b, b - dir * 20 + nrm * half, b - dir * 16, b - dir * 20 - nrm * half}));
            }
        };
        for (const auto& m : ed_->draw_history_) shape(m);
        if (ed_->dragging_) {
            // The shape being dragged is drawn like a finished mark but is not in the history yet.
            // Its start is already in photo pixels, while the current mouse position still has to
            // be converted.
            AnnotationMark t{ed_->current_tool_,
                             ed_->drag_start_,
                             ed_->to_photo(ed_->drag_now_),
                             {},
                             ed_->current_color,
                             ed_->current_line_width,
                             0};
            shape(t);
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) ed_->on_press(e->position());
    }
    // No button test is needed, because on_drag ignores moves while no drag is running.
    void mouseMoveEvent(QMouseEvent* e) override { ed_->on_drag(e->position()); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) ed_->on_release(e->position());
    }

private:
    PhotoAnnotator* ed_;
    QImage scaled_;
    qint64 scaled_key_ = 0;
};

// ------------------------------------------------------------------ editor

PhotoAnnotator::PhotoAnnotator(PhotoWorkspacePopup* ws) : QWidget(ws), ws_(ws) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("editor_bar"));
    bar->setFixedHeight(50);
    bar->setStyleSheet(QStringLiteral("#editor_bar{background:#333;} QLabel{color:white;font-weight:bold;}"));
    auto* h = new QHBoxLayout(bar);
    h->addWidget(shell::make_button(bar, to_q("返回圖庫"), QStringLiteral("default"), QStringLiteral("sm"),
                                    to_q("🔙"), [this] { request_exit(); }));
    title_ = new QLabel(bar);
    title_->setTextFormat(Qt::PlainText);
    h->addWidget(title_, 1);
    v->addWidget(bar);
    canvas_ = new AnnotationCanvas(this);
    v->addWidget(canvas_, 1);
}

// Resets the editor for another photo and starts loading it. The id stored here is what
// loaded_photo later compares against, so it has to be set before the job starts.
void PhotoAnnotator::open_photo(int64_t photo_id, const std::string& file_name) {
    current_photo_id_ = photo_id;
    current_file_name_ = file_name;
    // With a null image the canvas paints its message instead of the previous photo.
    original_img_ = QImage();
    draw_history_.clear();
    dragging_ = false;
    const QString n = to_q(file_name);
    // Names of 30 or more characters are cut to 27 plus three dots, so the title shows at most 30.
    title_->setText(QStringLiteral("編輯中: ") + (n.size() >= 30 ? n.left(27) + QStringLiteral("...") : n));
    canvas_->message = to_q("正在載入高畫質相片，請稍候...");
    canvas_->update();
    const auto path = photos::confined_photo_path(ws_->oid(), file_name);
    const WindowLinkPtr link = ws_->link();
    // The job works on its own copies of the id and path, since the editor may move on to another
    // photo meanwhile. If no path could be formed, the preset error is reported as it stands.
    ws_->workers_start([this, link, photo_id, path] {
        std::string error = "檔案不存在";
        QImage img;
        if (path) {
            // Gives a file that is not there yet up to 15 × 100 ms = 1.5 seconds to appear before
            // loading is tried anyway.
            for (int i = 0; i < 15 && !fs::exists(*path); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto r = photo_files::load_image(to_q(path->string()), photo_files::MAX_EDGE);
            if (r) {
                img = std::move(r.value);
                error.clear();
            } else {
                error = r.message;
            }
        }
        link->post([this, photo_id, img, error] { loaded_photo(photo_id, img, error); });
    });
}

void PhotoAnnotator::loaded_photo(int64_t id, QImage img, const std::string& error) {
    // A result that comes in after the user left the editor or opened another photo is dropped, so
    // a slow load cannot replace the newer picture.
    if (!ws_->in_editor() || id != current_photo_id_) return;
    if (!error.empty()) {
        shell::show_toast(ws_, to_q("圖片載入失敗: " + error));
        ws_->exit_editor();
        return;
    }
    original_img_ = std::move(img);
    draw_history_.clear();
    // A new photo starts without a tool, so the first click on it draws nothing by accident.
    current_tool_ = QStringLiteral("none");
    canvas_->update();
}

// Leaving goes through check_unsaved, and the marks are cleared only in the step handed to it, not
// before.
void PhotoAnnotator::request_exit() {
    ws_->check_unsaved([this] {
        draw_history_.clear();
        ws_->exit_editor();
    });
}

// Fits the photo into the canvas and centres it. A 4000 × 3000 photo on a 1000 × 600 canvas gets
// min(0.25, 0.2) = 0.2, is drawn 800 × 600, and starts at x = 100, y = 0.
void PhotoAnnotator::layout_image() {
    if (original_img_.isNull() || canvas_->width() <= 1 || canvas_->height() <= 1) return;
    img_scale_ratio_ = std::min(double(canvas_->width()) / original_img_.width(),
                                double(canvas_->height()) / original_img_.height());
    img_offset_x_ = (canvas_->width() - int(original_img_.width() * img_scale_ratio_)) / 2;
    img_offset_y_ = (canvas_->height() - int(original_img_.height() * img_scale_ratio_)) / 2;
}

// With that 0.2 scale and offset of 100, canvas point (300, 300) becomes (1000, 1500) in the
// photo. layout_image must have run for the loaded photo first, because its scale is the divisor
// here.
QPointF PhotoAnnotator::to_photo(QPointF c) const {
    return (c - QPointF(img_offset_x_, img_offset_y_)) / img_scale_ratio_;
}

// Choosing a tool needs an open editor, but "none" is accepted at any time so that a tool can
// always be put down. The text is used only by the "text" tool.
void PhotoAnnotator::set_tool(const QString& tool, const QString& text) {
    if (tool != QLatin1String("none") && !ws_->in_editor())
        return warn_invalid(ws_, "請先點選左側照片進入「編輯模式」！");
    current_tool_ = tool;
    current_text_ = text;
    // The buttons belong to the workspace and are found by object name, such as "tool_box". Those
    // not chosen get an empty style sheet, which removes the highlight.
    for (const char* t : {"circle", "box", "arrow"}) {
        auto* b = ws_->findChild<QPushButton*>(QStringLiteral("tool_") + QLatin1String(t));
        if (!b) continue;
        const bool on = tool == QLatin1String(t);
        b->setProperty("selected", on);
        b->setStyleSheet(
            on ? QStringLiteral("background:%1;color:white;").arg(to_q(config::theme().THEME_COLOR))
               : QString());
    }
    if (tool == QLatin1String("text"))
        shell::show_toast(
            ws_, QStringLiteral("已選定標籤: 【") + text + to_q("】\n請在畫布上點擊欲標記的位置"), 2000);
    else if (tool == QLatin1String("custom_text"))
        shell::show_toast(ws_, to_q("已選擇: 【自訂輸入】\n請在畫布上點擊欲標記的位置"), 2000);
}

void PhotoAnnotator::on_press(QPointF c) {
    if (!ws_->in_editor() || !loaded() || current_tool_ == QLatin1String("none")) return;
    // Brings the scale and offsets up to date before the click is converted with them.
    layout_image();
    const QPointF at = to_photo(c);
    if (current_tool_ == QLatin1String("text")) {
        draw_history_.push_back(
            {QStringLiteral("text"), at, at, current_text_, current_color, 0, current_font_size});
        // A label tool works for one click only; the shape tools stay selected for the next drag.
        current_tool_ = QStringLiteral("none");
        canvas_->update();
        return;
    }
    if (current_tool_ == QLatin1String("custom_text")) {
        // The tool is put down before the question is asked, so a cancelled or blank entry leaves
        // none selected either.
        current_tool_ = QStringLiteral("none");
        const auto typed = shell::ask_text(ws_, to_q("新增自訂標籤"), to_q("請輸入文字："));
        if (typed && !typed->trimmed().isEmpty())
            draw_history_.push_back(
                {QStringLiteral("text"), at, at, typed->trimmed(), current_color, 0, current_font_size});
        canvas_->update();
        return;
    }
    dragging_ = true;
    // The start is kept in photo pixels but drag_now_ in canvas pixels; paintEvent converts only
    // the latter.
    drag_start_ = at;
    drag_now_ = c;
    canvas_->update();
}

void PhotoAnnotator::on_drag(QPointF c) {
    if (!dragging_) return;
    drag_now_ = c;
    canvas_->update();
}

void PhotoAnnotator::on_release(QPointF c) {
    if (!dragging_) return;
    dragging_ = false;
    const QPointF end = to_photo(c);
    // A movement of 10 photo pixels or less in both directions counts as a stray click and leaves
    // no mark. At scale 0.2, 2 canvas pixels are 10 photo pixels and are dropped, while 3 are 15
    // and are kept.
    if (std::abs(end.x() - drag_start_.x()) > 10 || std::abs(end.y() - drag_start_.y()) > 10)
        draw_history_.push_back({current_tool_, drag_start_, end, {}, current_color, current_line_width, 0});
    canvas_->update();
}

// Takes back the newest mark; with none left it only repaints.
void PhotoAnnotator::undo() {
    if (!ws_->in_editor()) return warn_invalid(ws_, "請先點擊左側照片進入「編輯模式」！");
    if (!draw_history_.empty()) draw_history_.pop_back();
    canvas_->update();
}

void PhotoAnnotator::save_and_burn() {
    if (!ws_->in_editor() || !loaded())
        return warn_invalid(ws_, "請先點選左側照片進入「編輯模式」，完成標記後才能儲存！");
    // One save at a time: the flag is cleared when the result is posted back, whether writing
    // worked or not.
    if (saving_) return;
    saving_ = true;
    // The job gets copies of the photo and marks, so it shares no editor state while it paints.
    // The scale is the one on screen now, which burn_marks needs to match the line widths and font
    // sizes.
    const QImage photo = original_img_;
    const auto marks = draw_history_;
    const double scale = img_scale_ratio_ > 0 ? img_scale_ratio_ : 1.0;
    const int64_t id = current_photo_id_;
    const auto dest = photos::confined_photo_path(ws_->oid(), current_file_name_);
    const WindowLinkPtr link = ws_->link();
    ws_->workers_start([this, link, photo, marks, scale, id, dest] {
        // This failure stands when no valid path came out of the order number and file name;
        // nothing is painted or written then.
        Outcome r = Outcome::failure("單號或檔名不合格式");
        if (dest) r = photo_files::write_jpeg_over(burn_marks(photo, marks, scale), *dest);
        link->post([this, r, id] {
            saving_ = false;
            // After a failure the editor stays open with its marks, so the user can save again.
            if (!r) {
                shell::show_warning(ws_, to_q("儲存失敗"), to_q(r.message));
                return;
            }
            ws_->drop_card(id);
            shell::show_toast(&ws_->controller(), to_q("照片標記與編輯已儲存！"));
            draw_history_.clear();
            ws_->exit_editor();
        });
    });
}

}  // namespace tw::ui
