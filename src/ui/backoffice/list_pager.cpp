/*
 * Pages a list for its owner, who keeps the rows. The owner counts them, calls apply() to learn
 * which slice to read, and moves with step(). The buttons change nothing themselves; they pass -1
 * or 1 to the owner's callback. After a successful step() the label and buttons stay as they were
 * until apply() runs again.
 */
#include "ui/backoffice/list_pager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "shell/popup.h"

namespace tw::ui {

ListPager::ListPager(QWidget* parent, int page_size, std::function<void(int)> on_step)
    : QWidget(parent), size(page_size) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->addStretch(1);
    prev = shell::make_button(
        this, QStringLiteral("< 上一頁"), QStringLiteral("default"), QStringLiteral("sm"), {},
        [on_step] { on_step(-1); }, 90);
    prev->setObjectName(QStringLiteral("btn_prev"));
    row->addWidget(prev);
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("pager_label"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color:#4B5563;padding:0 12px;"));
    row->addWidget(label);
    next = shell::make_button(
        this, QStringLiteral("下一頁 >"), QStringLiteral("default"), QStringLiteral("sm"), {},
        [on_step] { on_step(1); }, 90);
    next->setObjectName(QStringLiteral("btn_next"));
    row->addWidget(next);
    row->addStretch(1);
    apply(0);
}

ListPager::Window ListPager::apply(int64_t count) {
    // Rounds up: 41 rows at 20 a page give 60 / 20 = 3 pages. No rows still give one page, which
    // keeps the clamp's range valid.
    pages = static_cast<int>(std::max<int64_t>(1, (count + size - 1) / size));
    page = std::clamp(page, 1, pages);
    label->setText(
        QStringLiteral("第 %1 / %2 頁  (每頁 %3 筆 / 共 %4 筆)").arg(page).arg(pages).arg(size).arg(count));
    prev->setEnabled(page > 1);
    next->setEnabled(page < pages);
    // Page 3 at 20 a page skips 40 rows.
    return {size, (page - 1) * size};
}

bool ListPager::step(int delta) {
    const int to = page + delta;
    if (to < 1 || to > pages) return false;
    page = to;
    return true;
}

}  // namespace tw::ui
