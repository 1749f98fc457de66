#pragma once
// The annotation editor of the photo workspace: circles, boxes, arrows and
// text labels held in photo pixels, drawn over a scaled copy on screen and
// burned into the JPEG on a worker.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <string>
#include <vector>

#include "store/result.h"

class QLabel;

namespace tw::ui {

class PhotoWorkspacePopup;

struct AnnotationMark {
    QString type;    // "circle", "box", "arrow", "text"
    QPointF p0, p1;  // press and release (text: p0 is the centre)
    QString text;
    QString color;  // "#rrggbb"
    int width = 4;
    int font_size = 24;
};

// The marks drawn on a copy of `photo`; `scale` is the display scale the
// marks were made at (pen widths and fonts were in screen pixels).
QImage burn_marks(const QImage& photo, const std::vector<AnnotationMark>& marks, double scale);
// The bold label font at `px` pixels.
QFont label_font(int px);

class AnnotationCanvas;

class PhotoAnnotator : public QWidget {
    Q_OBJECT
public:
    explicit PhotoAnnotator(PhotoWorkspacePopup* ws);

    // Loads the photo on a worker (waiting up to 1.5 s for the file).
    void open_photo(int64_t photo_id, const std::string& file_name);
    bool loaded() const { return !original_img_.isNull(); }
    void request_exit();
    void set_tool(const QString& tool, const QString& text = {});
    void undo();
    void save_and_burn();

    const std::vector<AnnotationMark>& marks() const { return draw_history_; }
    const QString& tool() const { return current_tool_; }
    double scale() const { return img_scale_ratio_; }
    QPointF offset() const { return {double(img_offset_x_), double(img_offset_y_)}; }
    AnnotationCanvas* canvas() const { return canvas_; }
    const QImage& original() const { return original_img_; }

    QString current_color = QStringLiteral("#FF0000");
    int current_line_width = 4;
    int current_font_size = 24;

private:
    friend class AnnotationCanvas;
    void loaded_photo(int64_t id, QImage img, const std::string& error);
    void on_press(QPointF canvas_pt);
    void on_drag(QPointF canvas_pt);
    void on_release(QPointF canvas_pt);
    QPointF to_photo(QPointF canvas_pt) const;
    void layout_image();

    PhotoWorkspacePopup* ws_;
    QLabel* title_ = nullptr;
    AnnotationCanvas* canvas_ = nullptr;
    QImage original_img_;
    int64_t current_photo_id_ = 0;
    std::string current_file_name_;
    std::vector<AnnotationMark> draw_history_;
    QString current_tool_ = QStringLiteral("none");
    QString current_text_;
    double img_scale_ratio_ = 1.0;
    int img_offset_x_ = 0, img_offset_y_ = 0;
    bool dragging_ = false;
    QPointF drag_start_, drag_now_;
    bool saving_ = false;
};

}  // namespace tw::ui
