/*
 * Builds a window of item cards and writes the filled ones to the service catalogue as one batch
 * under a shared category. The constructor loads the processing methods into targets_, and
 * add_card gives each card one price field per target in that same order. submit reads the cards
 * back, validates them together and inserts them, so prices are matched to methods purely by
 * position. After a successful insert the window closes and the service page reloads and
 * renumbers.
 */
#include "ui/services/service_batch_add.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "ui/services/service_matrix.h"

namespace tw::ui {

ServiceBatchAddDialog::ServiceBatchAddDialog(ServicePage& page)
    : BasePopup(&page, to_q("新增服務項目"), 620, 720), page_(page) {
    auto& db = *page.controller_db();
    targets_ = catalogue::get_methods(db);
    // The entry for no method goes last. targets_ must not change after the first card is built,
    // since the price fields follow its order.
    targets_.push_back(NO_METHOD);

    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* hint = new QLabel(to_q("可一次新增多個項目;每張卡自己填各處理方式的價(不需要的洗法留空即可)。\n"
                                 "名稱空白的卡會自動略過;共用下方分類。"),
                            body);
    shell::wrap_text(hint);
    hint->setMaximumWidth(560);
    hint->setStyleSheet(QStringLiteral("color:#6B7280;"));
    v->addWidget(hint);

    auto* ch = new QHBoxLayout;
    ch->addWidget(new QLabel(to_q("分類:"), body));
    category_ = new QComboBox(body);
    category_->setFixedWidth(180);
    for (const auto& c : catalogue::get_categories(db)) category_->addItem(to_q(c));
    // On a combo box that is not editable, a text missing from the list leaves the selection as it
    // was.
    if (page.current_category) category_->setCurrentText(*page.current_category);
    ch->addWidget(category_);
    ch->addStretch(1);
    v->addLayout(ch);

    auto* scroll = new QScrollArea(body);
    scroll->setFixedHeight(380);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:white;border:1px solid #E5E7EB;}"));
    cards_host_ = new QWidget;
    cards_layout_ = new QVBoxLayout(cards_host_);
    // This stretch stays the last layout item and keeps the cards packed at the top; add_card
    // inserts ahead of it.
    cards_layout_->addStretch(1);
    scroll->setWidget(cards_host_);
    v->addWidget(scroll);
    auto* more = shell::make_button(
        body, to_q("＋ 再加一個項目"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
        [this] { add_card(); }, 140);
    more->setFixedSize(140, 30);
    v->addWidget(more, 0, Qt::AlignLeft);
    v->addStretch(1);
    // Needs targets_ and cards_layout_ to be set up already.
    for (int k = 0; k < 3; ++k) add_card();

    add_button_bar({{to_q("取消"), [this] { close(); }, QStringLiteral("default"), QString(), 100},
                    {to_q("全部新增"), [this] { submit(); }, QStringLiteral("add"), to_q("💾"), 140}},
                   QStringLiteral("center"));
}

void ServiceBatchAddDialog::add_card() {
    auto* card = new QFrame(cards_host_);
    card->setObjectName(QStringLiteral("batchCard"));
    card->setStyleSheet(
        QStringLiteral("#batchCard{background:#F8FAFC;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* cv = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(to_q("項目 %1").arg(cards_.size() + 1), card));
    Card c;
    c.name = new QLineEdit(card);
    c.name->setPlaceholderText(to_q("服務項目名稱 (≤20 字)"));
    top->addWidget(c.name, 1);
    cv->addLayout(top);
    auto* grid = new QGridLayout;
    for (size_t j = 0; j < targets_.size(); ++j) {
        auto* label = new QLabel(to_q(targets_[j]) + to_q(" $"), card);
        // Method names come from stored data, so any markup in them is shown as typed.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* e = new QLineEdit(card);
        e->setFixedWidth(76);
        e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const int line = static_cast<int>(j / 3), place = static_cast<int>(j % 3);
        grid->addWidget(label, line, place * 2);
        grid->addWidget(e, line, place * 2 + 1);
        c.prices.push_back(e);
    }
    cv->addLayout(grid);
    // count() - 1 is the position of the trailing stretch, so the new card lands below the earlier
    // cards.
    cards_layout_->insertWidget(cards_layout_->count() - 1, card);
    cards_.push_back(c);
}

// Nothing is written until the whole set of cards passes validation. On an error or a failed
// insert the window stays open with the input intact.
void ServiceBatchAddDialog::submit() {
    auto& db = *page_.controller_db();
    std::vector<ServiceMatrixInput> rows;
    for (const auto& c : cards_) {
        ServiceMatrixInput in{from_q(c.name->text()), {}};
        for (auto* e : c.prices) in.prices.push_back(from_q(e->text()));
        rows.push_back(std::move(in));
    }
    const auto result = validate_service_matrix_rows(rows, service_admin::service_names(db));
    if (!result.errors.empty()) {
        QStringList lines{to_q("發現以下問題,未做任何變更:"), QString()};
        // Shows at most eight problems; a ninth or later one is represented by the ellipsis line.
        for (size_t k = 0; k < result.errors.size() && k < 8; ++k) lines << to_q(result.errors[k]);
        if (result.errors.size() > 8) lines << to_q("…");
        new shell::UnifiedDialog(this, to_q("新增中止"), lines.join(QLatin1Char('\n')),
                                 QStringLiteral("warning"));
        return;
    }
    if (result.records.empty()) {
        shell::show_toast(this, to_q("沒有可新增的資料(請至少填一列名稱)"));
        return;
    }
    const QString category = category_->currentText();
    if (const Outcome added =
            service_admin::insert_service_batch(db, from_q(category), targets_, result.records);
        !added) {
        shell::show_toast(this, to_q(added.message));
        return;
    }
    // The page reference and the count are held in locals so that nothing after close() needs the
    // dialog's own members.
    ServicePage& page = page_;
    const auto count = result.records.size();
    close();
    page.reload_after_write(category);
    shell::show_toast(&page, to_q("✅ 新增完成:%1 筆").arg(count));
    page.renumber_ranks(&page);
}

// Opens the window, or brings forward the one already open so that half-filled cards are not lost.
void ServicePage::add_batch_dialog() {
    if (!current_category) {
        shell::show_toast(this, to_q("請先從左側選擇分類"));
        return;
    }
    if (batch_add_win_) {
        batch_add_win_->raise();
        batch_add_win_->activateWindow();
        return;
    }
    batch_add_win_ = new ServiceBatchAddDialog(*this);
}

}  // namespace tw::ui
