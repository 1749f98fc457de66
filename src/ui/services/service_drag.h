#pragma once
// Putting categories and items of the service page in order by dragging
// their rows: a placeholder marks where the row lands, a ghost follows the
// pointer, the list scrolls near its edges and the drop is stored at once.
#include <QObject>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QFrame;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tw::ui {

class ServicePage;

// One row laid out in a list, in screen coordinates.
struct SqueezeRow {
    int top = 0;
    int height = 0;
    bool placeholder = false;
};
// Where the placeholder goes for a pointer at screen y: the index, among the
// rows other than the placeholder, before which it stands; none when it
// stays where it is.
std::optional<int> check_squeeze(int y, const std::vector<SqueezeRow>& rows);

inline constexpr int DRAG_START_PX = 5;
inline constexpr int AUTO_SCROLL_EDGE_PX = 40;
inline constexpr int AUTO_SCROLL_MS = 30;

class ServiceDrag : public QObject {
    Q_OBJECT
public:
    explicit ServiceDrag(ServicePage& page);
    ~ServiceDrag() override;

    void on_press(QFrame* row, const QString& key, bool is_cat, int screen_x, int screen_y);
    void on_motion(int screen_y);
    void on_release();
    // Places the placeholder for a pointer at screen y.
    void check_squeeze_at(int screen_y);
    void do_auto_scroll();

    bool pressed() const { return row_ != nullptr; }
    bool dragging() const { return dragging_; }
    QWidget* placeholder() const;
    QWidget* ghost() const;
    int scroll_direction() const { return direction_; }

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    void start_drag();
    void build_ghost();
    void move_ghost(int screen_y);
    QVBoxLayout* list_layout() const;
    QScrollArea* scroll_area() const;
    void save_order();

    ServicePage& page_;
    QPointer<QFrame> row_;
    QString key_;
    bool is_cat_ = false;
    int press_y_ = 0;
    int row_x_ = 0;
    int last_y_ = 0;
    bool dragging_ = false;
    QPointer<QFrame> placeholder_;
    QPointer<QFrame> ghost_;
    int direction_ = 0;
    uint64_t scroll_timer_ = 0;
};

}  // namespace tw::ui
