#pragma once
// The price grid of the service page: a header bar of fixed-width columns
// with resize handles over a scrolling list of pooled item rows. Rows are
// made once, refilled on every load and only destroyed by a column rebuild.
#include <QFrame>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QHBoxLayout;

namespace tw::shell {
class SafeSmoothMarqueeHelper;
}

namespace tw::ui {

inline constexpr int CODE_COL_W = 80;
inline constexpr int NAME_COL_W = 220;
inline constexpr int METHOD_COL_W = 110;
inline constexpr int MIN_COL_W = 60;

struct RowColors {
    QString bg, border, text;
};
RowColors default_row_colors();
RowColors selection_row_colors();
inline const char* HOVER_BG = "#F5F5F5";

// One pooled item row.
struct ServiceRowSlot {
    QFrame* frame = nullptr;
    QHBoxLayout* inner = nullptr;
    std::vector<QLabel*> labels;
    std::vector<QWidget*> cells;
    std::vector<QWidget*> seps;
    shell::SafeSmoothMarqueeHelper* marquee = nullptr;
    QWidget* clip_f = nullptr;
    bool has_binds = false;
    bool selected = false;
    QString data_key;
};

class ServiceGrid : public QFrame {
    Q_OBJECT
public:
    explicit ServiceGrid(QWidget* parent);
    ~ServiceGrid() override;

    struct RowData {
        QString key;
        QStringList cells;
    };

    // Columns from their titles; widths start at the defaults.
    void rebuild_columns(const QStringList& titles, const std::vector<int>& widths);
    bool has_columns() const { return !col_widths_.empty(); }
    const QStringList& col_headers() const { return col_headers_; }
    const std::vector<int>& col_widths() const { return col_widths_; }
    // Column resizer: the new width of a column (at least MIN_COL_W).
    void resize_column(int col, int width);

    // Fills pooled rows in the given order; rows left over leave the layout.
    void show_rows(const std::vector<RowData>& rows);
    void clear_rows();
    void set_selected(const QString& key);

    // What is on screen: row keys and cell texts in order.
    int shown_count() const { return shown_; }
    QString shown_key(int i) const;
    QStringList shown_texts(int i) const;
    QFrame* shown_frame(int i) const {
        return i >= 0 && i < shown_ ? pool_[static_cast<size_t>(i)]->frame : nullptr;
    }
    int pool_size() const { return static_cast<int>(pool_.size()); }
    QScrollArea* body() const { return body_; }

    // For dragging rows: a filter that sees every row part's events before
    // the grid, the row frame (and its key) a part belongs to, the list.
    void set_row_filter(QObject* filter) { row_filter_ = filter; }
    QFrame* row_of_part(QObject* part, QString* key = nullptr) const;
    QVBoxLayout* list_layout() const { return list_layout_; }

signals:
    void row_pressed(const QString& key);
    void row_double_clicked(const QString& key);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    ServiceRowSlot* make_slot();
    void bind_slot(ServiceRowSlot* slot);
    void paint_slot(ServiceRowSlot* slot, const RowColors& c);
    void destroy_pool();
    void apply_col_widths();
    int content_width() const;
    int name_box_width() const;

    QFrame* header_bar_ = nullptr;
    QHBoxLayout* header_layout_ = nullptr;
    QScrollArea* header_ = nullptr;
    QScrollArea* body_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    std::vector<QWidget*> header_cells_;
    QStringList col_headers_;
    std::vector<int> col_widths_;
    std::vector<ServiceRowSlot*> pool_;
    int shown_ = 0;
    QObject* row_filter_ = nullptr;
    // Column resizer state.
    int drag_col_ = -1;
    int drag_x0_ = 0;
    int drag_w0_ = 0;
};

}  // namespace tw::ui
