/*
 * Lets the user search pending orders and add them to or remove them from today's goals.
 * run_search is the centre: it empties the list and rebuilds it from the store, giving each order
 * the button that fits its present state. The constructor, each edit of the keyword and both goal
 * changes end in it, so the cards keep no state that must be updated separately.
 */
#include "ui/home/goal_picker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/utils.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/clock.h"

namespace tw::ui {

GoalPickerDialog::GoalPickerDialog(QWidget* parent, shell::LaundryApp& controller,
                                   std::function<void()> on_change)
    : BasePopup(parent, QStringLiteral("加入今日目標"), 480, 520),
      controller_(controller),
      on_change_(std::move(on_change)) {
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(16, 12, 16, 8);
    lay->setSpacing(8);
    auto* hint =
        shell::plain_label(QStringLiteral("搜尋待出訂單(單號 / 顧客 / 電話),點「加入」放進今日目標:"),
                           body_frame(), QStringLiteral("color: #6B7280;"));
    shell::wrap_text(hint);
    hint->setFixedWidth(440);
    lay->addWidget(hint);
    entry = new QLineEdit(body_frame());
    entry->setPlaceholderText(QStringLiteral("輸入關鍵字(空白=列出全部待出)…"));
    entry->setFixedHeight(34);
    // textEdited fires for the user's typing but not for setText, and each keystroke searches
    // afresh.
    connect(entry, &QLineEdit::textEdited, this, [this] { run_search(); });
    lay->addWidget(entry);
    auto* scroll = new QScrollArea(body_frame());
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: #F9FAFB; border: none; }"));
    list_host = new QWidget(scroll);
    list_host->setObjectName(QStringLiteral("goal_list"));
    list_host->setStyleSheet(QStringLiteral("QWidget#goal_list { background: #F9FAFB; }"));
    list_lay_ = new QVBoxLayout(list_host);
    list_lay_->setContentsMargins(4, 4, 4, 4);
    list_lay_->setSpacing(6);
    scroll->setWidget(list_host);
    lay->addWidget(scroll, 1);
    add_button_bar({shell::ButtonDef(
        QStringLiteral("關閉"), [this] { close(); }, QStringLiteral("primary"))});
    // The field is still empty, so the dialog opens with the unfiltered list.
    run_search();
}

// Read from the store on each call and not cached, so a goal added or removed a moment ago is
// already reflected. The set makes the lookup per card cheap.
std::set<std::string> GoalPickerDialog::goal_oids() const {
    std::set<std::string> out;
    for (const auto& g : catalogue::get_daily_goals(*controller_.db, today_text())) out.insert(g.oid);
    return out;
}

// The old rows go first, then the hits and the goals are read anew.
void GoalPickerDialog::run_search() {
    while (list_lay_->count() > 0) {
        QLayoutItem* it = list_lay_->takeAt(0);
        if (QWidget* w = it->widget()) {
            // This can run inside the click of a button on one of these cards, so deleting the
            // card at once would destroy the sender during its own signal. It is hidden now and
            // deleted once control is back in the event loop.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the item over to the caller. The stretch at the end has no widget, but its
        // item must be freed as well.
        delete it;
    }
    // At most 30 orders are asked for, so a broad keyword may not list every match.
    const auto hits = catalogue::search_pending_orders(*controller_.db, from_q(entry->text().trimmed()), 30);
    const auto goals = goal_oids();
    if (hits.empty()) {
        list_lay_->addWidget(shell::plain_label(QStringLiteral("查無待出訂單。"), list_host,
                                                QStringLiteral("color: #9CA3AF;")));
    }
    for (const auto& h : hits) {
        auto* card = new QFrame(list_host);
        card->setObjectName(QStringLiteral("goal_card"));
        card->setProperty("oid", to_q(h.oid));
        card->setStyleSheet(QStringLiteral(
            "QFrame#goal_card { background: white; border: 1px solid #E5E7EB; border-radius: 8px; }"));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 6, 10, 6);
        auto* text = new QVBoxLayout;
        auto* who = shell::plain_label((h.cust_name.empty() ? QStringLiteral("(顧客)") : to_q(h.cust_name)) +
                                           QStringLiteral("　") + to_q(shell::format_phone(h.phone)),
                                       card, QStringLiteral("color: #111827; font-weight: bold;"));
        text->addWidget(who);
        text->addWidget(
            shell::plain_label(to_q(h.oid) + QStringLiteral(" · 預計 ") +
                                   (h.expected_date.empty() ? QStringLiteral("-") : to_q(h.expected_date)),
                               card, QStringLiteral("color: #6B7280; font-size: 11px;")));
        row->addLayout(text, 1);
        // Copied for the button's lambda, because h refers into hits, which is gone when the click
        // comes.
        const std::string oid = h.oid;
        QPushButton* b = nullptr;
        if (goals.count(oid)) {
            shell::ButtonOptions red;
            red.bg = QStringLiteral("white");
            red.fg = QStringLiteral("#C62828");
            red.hover = QStringLiteral("#FFEBEE");
            b = shell::make_button(
                card, QStringLiteral("移除"), QStringLiteral("default"), QStringLiteral("sm"), QString(),
                [this, oid] { remove_goal(oid); }, 0, red);
        } else {
            b = shell::make_button(card, QStringLiteral("加入"), QStringLiteral("add"), QStringLiteral("sm"),
                                   QString(), [this, oid] { add_goal(oid); });
        }
        b->setObjectName(QStringLiteral("goal_button"));
        row->addWidget(b);
        list_lay_->addWidget(card);
    }
    // Takes up the spare height so that a few cards stay at the top and are not spread out.
    list_lay_->addStretch(1);
}

// The store is changed first, so that both the callback and the rebuilt list see the new goal; the
// card then comes back with the remove button.
void GoalPickerDialog::add_goal(const std::string& oid) {
    catalogue::add_daily_goal(*controller_.db, oid);
    if (on_change_) on_change_();
    run_search();
}

void GoalPickerDialog::remove_goal(const std::string& oid) {
    catalogue::remove_daily_goal(*controller_.db, oid);
    // The callback may be empty, and calling an empty std::function would throw.
    if (on_change_) on_change_();
    run_search();
}

}  // namespace tw::ui
