#pragma once
// The one pager of the back office's lists: "第 {page} / {pages} 頁  (每頁
// {size} 筆 / 共 {count} 筆)" with the previous and next buttons.
#include <QWidget>
#include <cstdint>
#include <functional>

class QLabel;
class QPushButton;

namespace tw::ui {

class ListPager : public QWidget {
    Q_OBJECT
public:
    // `on_step(delta)` asks the owner to move by one page.
    ListPager(QWidget* parent, int page_size, std::function<void(int)> on_step);

    struct Window {
        int limit;
        int offset;
    };
    // After the rows were counted: pages from the count, a page past the end
    // lowered to the last, label and buttons set; the rows to read.
    Window apply(int64_t count);
    // Moves to page + delta when that page exists; answers whether it moved.
    bool step(int delta);

    int page = 1;
    int size;
    int pages = 1;
    QLabel* label = nullptr;
    QPushButton* prev = nullptr;
    QPushButton* next = nullptr;
};

}  // namespace tw::ui
