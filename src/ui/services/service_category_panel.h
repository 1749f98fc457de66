#pragma once
// The category list of the service page: one 45 px row per category with a
// scrolling name, rebuilt on every load (the list is short).
#include <QFrame>
#include <QString>
#include <QStringList>
#include <vector>

class QLabel;
class QVBoxLayout;
class QScrollArea;

namespace tw::shell {
class SafeSmoothMarqueeHelper;
}

namespace tw::ui {

class ServiceCategoryPanel : public QFrame {
    Q_OBJECT
public:
    explicit ServiceCategoryPanel(QWidget* parent);

    void set_categories(const QStringList& names);
    // Paints the row of `key` as selected and every other one as default.
    void update_selection(const QString& key);
    QStringList names() const;
    QString selected_key() const { return painted_; }

    // For dragging rows: a filter that sees every row part's events before
    // the panel, the row frame (and its key) a part belongs to, the list.
    void set_row_filter(QObject* filter) { row_filter_ = filter; }
    QFrame* row_of_part(QObject* part, QString* key = nullptr);
    QVBoxLayout* list_layout() const { return list_layout_; }
    QScrollArea* scroll_area() const { return scroll_; }

signals:
    void category_pressed(const QString& key);

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    struct CatRow {
        QFrame* frame = nullptr;
        QLabel* label = nullptr;
        shell::SafeSmoothMarqueeHelper* marquee = nullptr;
        QString data_key;
    };
    void paint(CatRow& r, bool selected, bool hover = false);
    CatRow* row_of(QObject* obj);

    QWidget* list_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QObject* row_filter_ = nullptr;
    QVBoxLayout* list_layout_ = nullptr;
    std::vector<CatRow> rows_;
    QString painted_;
};

// Width of a category name box: min(90, 9 x units + 4), a character above
// code 127 counting 2 units.
int category_name_box_width(const QString& name);

}  // namespace tw::ui
