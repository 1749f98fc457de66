#pragma once
// The wash-label template as a row of chips that wrap like words: variables
// in braces, literal text and line breaks. Chips are dragged into another
// order with the mouse and removed with their "✕"; every change reaches the
// owner through one callback.
#include <QFrame>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QMouseEvent;

namespace tw::shell {
class ClockTimers;
}

namespace tw::ui {

class TagFlowEditor : public QFrame {
    Q_OBJECT
public:
    // One chip: its key, its frame and, after each layout, its width at the
    // interface scale in use and its slot inside the editor.
    struct Chip {
        QString key;
        QPointer<QFrame> frame;
        int width = 0;
        QPoint slot;
    };
    using Record = std::shared_ptr<Chip>;

    TagFlowEditor(QWidget* parent, shell::ClockTimers& timers, std::function<void()> on_change_callback);
    ~TagFlowEditor() override;

    // Replaces the chips; no callback.
    void load_template(const QString& tmpl);
    QString get_template() const;
    // Appends a chip (placeholder, "\n" or text); an empty key is ignored.
    void add_tag(const QString& key);
    // Removes that chip; a record no longer here is ignored.
    void remove_tag(const Record& record);
    void layout_widgets();

    const std::vector<QString>& tags() const { return tags_; }
    const std::vector<Record>& widgets() const { return widgets_; }
    bool dragging() const { return static_cast<bool>(drag_); }
    QWidget* ghost() const { return ghost_; }

    // The keys a template parses into, and the template keys write back to.
    static std::vector<QString> parse_template(const QString& tmpl);
    static QString write_template(const std::vector<QString>& keys);
    // The twelve known variables (placeholder, chip label) in button order.
    static const std::vector<std::pair<QString, QString>>& var_map();
    // What a chip shows: the variable's label, "↵" for a line break, else the key.
    static QString chip_label(const QString& key);
    static int estimated_width(const QString& key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void rebuild_widgets();
    QFrame* create_widget(const Record& record);
    Record record_of(QObject* watched) const;
    void on_drag_start(QMouseEvent* event, const Record& record);
    void on_drag_motion(QMouseEvent* event);
    void on_drag_release(QMouseEvent* event);
    void close_ghost();

    shell::ClockTimers& timers_;
    std::function<void()> on_change_callback_;
    std::vector<QString> tags_;
    std::vector<Record> widgets_;
    Record drag_;
    QWidget* ghost_ = nullptr;  // top-level, owned here
    QPoint last_pos_;           // pointer's last screen position
};

}  // namespace tw::ui
