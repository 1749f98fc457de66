// The service picker: categories, items and their methods.
#include "ui/orders/big_grid_selector.h"

#include <spdlog/spdlog.h>

#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "ui/orders/category_card.h"
#include "ui/services/service_page.h"

namespace tw::ui {
namespace {

// A frame that runs a function when clicked anywhere on it.
class ClickFrame : public QFrame {
public:
    using QFrame::QFrame;
    std::function<void()> on_click;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && on_click) {
            auto f = on_click;  // the handler may rebuild this frame
            f();
            // Returns at once without passing the press on to QFrame, as the frame may no longer
            // exist.
            return;
        }
        QFrame::mousePressEvent(e);
    }
};

}  // namespace

// Builds the search bar, the category column and the item grid, then loads the data. With
// keep_open the popup stays for several picks and gets a foot with a count and a done button;
// otherwise the first pick closes it.
BigGridSelector::BigGridSelector(QWidget* parent, shell::LaundryApp& controller, Callback callback,
                                 bool keep_open)
    : BasePopup(parent, to_q("選擇服務項目"), 1100, 750),
      controller_(controller),
      callback_(std::move(callback)),
      keep_open_(keep_open) {
    auto* body = body_frame();
    auto* v = new QVBoxLayout(body);
    auto* top = new QFrame(body);
    top->setObjectName(QStringLiteral("svc_top"));
    top->setStyleSheet(
        QStringLiteral("#svc_top{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* th = new QHBoxLayout(top);
    auto* kl = new QLabel(to_q("關鍵字:"), top);
    kl->setStyleSheet(QStringLiteral("font-weight:bold;color:#1F2937;"));
    th->addWidget(kl);
    e_key_ = new QLineEdit(top);
    e_key_->setFixedSize(350, 32);
    e_key_->setPlaceholderText(to_q("輸入項目名稱 (支援跨分類搜尋)"));
    th->addWidget(e_key_);
    th->addStretch(1);
    th->addWidget(shell::make_button(top, to_q("新增服務"), QStringLiteral("add"), QStringLiteral("sm"),
                                     to_q("➕"), [this] { open_add_service(); }));
    v->addWidget(top);

    auto* split = new QHBoxLayout();
    auto* left = new QFrame(body);
    left->setObjectName(QStringLiteral("svc_left"));
    left->setStyleSheet(
        QStringLiteral("#svc_left{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* lv = new QVBoxLayout(left);
    auto* lh = new QLabel(to_q("📂 服務分類"), left);
    QFont hf = lh->font();
    hf.setPixelSize(18);
    hf.setBold(true);
    lh->setFont(hf);
    lv->addWidget(lh);
    auto* cat_scroll = new QScrollArea(left);
    cat_scroll->setWidgetResizable(true);
    cat_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cat_body_ = new QWidget(cat_scroll);
    cat_layout_ = new QVBoxLayout(cat_body_);
    cat_layout_->setContentsMargins(12, 0, 12, 0);
    cat_layout_->setSpacing(4);
    // The stretch stays last and pushes the cards to the top; load_data inserts them ahead of it
    // from index 0.
    cat_layout_->addStretch(1);
    cat_scroll->setWidget(cat_body_);
    lv->addWidget(cat_scroll, 1);
    split->addWidget(left, 18);

    auto* right = new QFrame(body);
    right->setObjectName(QStringLiteral("svc_right"));
    right->setStyleSheet(
        QStringLiteral("#svc_right{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
    auto* rv = new QVBoxLayout(right);
    title_ = new QLabel(to_q(" 請選擇分類"), right);
    title_->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;").arg(shell::theme_color()));
    rv->addWidget(title_);
    auto* grid_scroll = new QScrollArea(right);
    grid_scroll->setWidgetResizable(true);
    grid_body_ = new QWidget(grid_scroll);
    grid_ = new QGridLayout(grid_body_);
    grid_->setAlignment(Qt::AlignTop);
    // The five columns here, the k / 5 and k % 5 placement and the span of lbl_empty_ have to
    // change together.
    for (int c = 0; c < 5; ++c) grid_->setColumnStretch(c, 1);
    lbl_empty_ = new QLabel(to_q("找不到符合的服務項目"), grid_body_);
    lbl_empty_->setStyleSheet(QStringLiteral("color:grey;"));
    lbl_empty_->setAlignment(Qt::AlignCenter);
    lbl_empty_->setContentsMargins(0, 50, 0, 50);
    lbl_empty_->hide();
    grid_scroll->setWidget(grid_body_);
    rv->addWidget(grid_scroll, 1);
    split->addWidget(right, 82);
    v->addLayout(split, 1);

    if (keep_open_) {
        auto* foot = new QFrame(body);
        foot->setObjectName(QStringLiteral("svc_foot"));
        foot->setStyleSheet(
            QStringLiteral("#svc_foot{background:#FFFFFF;border:1px solid #E5E7EB;border-radius:8px;}"));
        auto* fh = new QHBoxLayout(foot);
        lbl_count_ = new QLabel(to_q("本次已加入 0 件"), foot);
        lbl_count_->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;").arg(shell::theme_color()));
        fh->addWidget(lbl_count_);
        fh->addStretch(1);
        fh->addWidget(shell::make_button(
            foot, to_q("完成"), QStringLiteral("add"), QStringLiteral("sm"), to_q("✔️"),
            [this] { close(); }, 110, shell::ButtonOptions{{}, {}, {}, 38, {}, {}}));
        v->addWidget(foot);
    }
    // textEdited reports typing only, so setting the text from code would not start a search.
    connect(e_key_, &QLineEdit::textEdited, this, [this] { on_search(); });
    load_data();
    e_key_->setFocus();
}

void BigGridSelector::load_data() {
    auto& db = *controller_.db;
    categories_.clear();
    categories_ = intake::category_names(db);
    // Keeps the list non-empty, which the front() calls below depend on.
    if (categories_.empty()) categories_.push_back("未分類");
    for (auto& [n, card] : cat_cards_) {
        card->stop_marquee();
        delete card;
    }
    cat_cards_.clear();
    int pos = 0;
    for (const auto& n : categories_) {
        auto* card = new CategoryCard(cat_body_, n, [this](const std::string& c) { on_select_category(c); });
        cat_layout_->insertWidget(pos++, card);
        cat_cards_[n] = card;
    }
    const auto methods = catalogue::get_methods(db);
    // shown_ still points into items_data_, so its pointers are stale from here until render_items
    // refills it at the end of this method.
    items_data_.clear();
    for (const auto& s : catalogue::get_services_dynamic(db)) {
        PickerItem it;
        it.name = s.name;
        // Prices pair with methods by position, and a service with fewer prices gets 0 for the
        // rest. Three methods with prices 50 and 80 give 50, 80 and 0, and priced_methods later
        // drops the 0.
        for (size_t i = 0; i < methods.size(); ++i)
            it.prices.emplace_back(methods[i], i < s.prices.size() ? s.prices[i] : 0);
        it.prices.emplace_back("無", s.price_none);
        // A service whose category is not in the list goes to the first category; otherwise it
        // could be found only by search.
        it.zone = std::find(categories_.begin(), categories_.end(), s.category) != categories_.end()
                      ? s.category
                      : categories_.front();
        items_data_.push_back(std::move(it));
    }
    // Selecting draws the items too. It also replaces any earlier choice, which is why
    // open_add_service selects its category again afterwards.
    on_select_category(categories_.front());
}

// The search text wins over the category: with text in the box, render_items overwrites this title
// and goes on listing matches, and the chosen category shows once the box is cleared.
void BigGridSelector::on_select_category(const std::string& cat_name) {
    current_category_ = cat_name;
    title_->setText(to_q(" 服務項目 - " + cat_name));
    for (auto& [n, card] : cat_cards_) card->set_selected(n == cat_name);
    render_items();
}

void BigGridSelector::on_search() {
    render_items();
}

// Refills shown_ and lays the cards out again, reusing the frames in svc_pool_, where card k
// belongs to shown_[k]. The pool grows but does not shrink here: after 12 items, a list of 3 uses
// cards 0 to 2 and leaves nine hidden.
void BigGridSelector::render_items() {
    // Spaces alone count as no search, and lower case on both sides makes the match ignore case.
    const QString key = e_key_->text().trimmed().toLower();
    if (!key.isEmpty())
        title_->setText(to_q(" 搜尋結果: '%1' (跨分類)").arg(key));
    else
        title_->setText(to_q(" 服務項目 - " + current_category_.value_or("")));
    shown_.clear();
    for (const auto& it : items_data_) {
        if (!key.isEmpty() ? to_q(it.name).toLower().contains(key)
                           : it.zone == current_category_.value_or(""))
            shown_.push_back(&it);
    }
    // Pooled cards leave the grid first, so those beyond the new list do not keep an old cell.
    for (auto& c : svc_pool_) {
        grid_->removeWidget(c.frame);
        c.frame->hide();
    }
    grid_->removeWidget(lbl_empty_);
    for (size_t k = 0; k < shown_.size(); ++k) {
        if (k >= svc_pool_.size()) {
            auto* f = new ClickFrame(grid_body_);
            f->setObjectName(QStringLiteral("svc_card"));
            f->setFixedHeight(140);
            f->setCursor(Qt::PointingHandCursor);
            f->setStyleSheet(
                QStringLiteral("#svc_card{background:#FFFFFF;border:1px solid #E0E0E0;border-radius:8px;}"
                               "#svc_card:hover{background:#E3F2FD;border-color:%1;}")
                    .arg(shell::theme_color()));
            auto* lv = new QVBoxLayout(f);
            auto* l = new QLabel(f);
            l->setAlignment(Qt::AlignCenter);
            // Lets a press on the text reach the frame beneath, which holds the handler.
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            QFont font = l->font();
            font.setPixelSize(16);
            font.setBold(true);
            l->setFont(font);
            l->setStyleSheet(QStringLiteral("color:#1F2937;background:transparent;border:none;"));
            lv->addWidget(l);
            svc_pool_.push_back({f, l, {}});
        }
        // Taken after push_back, which may move the pool's elements.
        auto& c = svc_pool_[k];
        const PickerItem* item = shown_[k];
        c.name = item->name;
        c.label->setText(card_text(item->name));
        const std::string name = item->name;
        // The handler keeps the name and looks the item up on each click, because a reload
        // replaces the items and would leave a stored pointer dangling. With equal names the first
        // item wins.
        static_cast<ClickFrame*>(c.frame)->on_click = [this, name] {
            for (const auto& it : items_data_)
                if (it.name == name) {
                    // A copy, so on_pick does not depend on items_data_ staying unchanged while
                    // the callback runs.
                    const PickerItem copy = it;
                    on_pick(copy);
                    return;
                }
        };
        // Fills row by row: item 7 goes to row 1, column 2.
        grid_->addWidget(c.frame, static_cast<int>(k / 5), static_cast<int>(k % 5));
        grid_->setContentsMargins(8, 8, 8, 8);
        c.frame->show();
    }
    if (shown_.empty()) {
        grid_->addWidget(lbl_empty_, 0, 0, 1, 5);
        lbl_empty_->show();
    } else {
        lbl_empty_->hide();
    }
}

std::vector<std::string> BigGridSelector::shown_names() const {
    std::vector<std::string> out;
    for (const auto* it : shown_) out.push_back(it->name);
    return out;
}

// Acts as a click on the named card. The bound on shown_ matters because hidden cards keep their
// old names. True means the card was found, not that an item was added.
bool BigGridSelector::click_item(const std::string& name) {
    for (size_t k = 0; k < shown_.size() && k < svc_pool_.size(); ++k)
        if (svc_pool_[k].name == name) {
            auto f = static_cast<ClickFrame*>(svc_pool_[k].frame)->on_click;
            if (f) f();
            return true;
        }
    return false;
}

// Keeps the methods priced above 0 and falls back to "無" when there are none, so the result has at
// least one entry. A at 100, B at 0 and "無" at 0 give A alone; all zero gives "無" at 0, and "無" at
// 50 beside A at 100 gives two choices.
std::vector<std::pair<std::string, int64_t>> BigGridSelector::priced_methods(const PickerItem& item) {
    std::vector<std::pair<std::string, int64_t>> out;
    int64_t none = 0;
    for (const auto& [m, p] : item.prices) {
        if (m == "無") none = safe_int(p);
        if (safe_int(p) > 0) out.emplace_back(m, safe_int(p));
    }
    if (out.empty()) out.emplace_back("無", none);
    return out;
}

// A single entry leaves nothing to choose and is added straight away; reading pm[0] relies on
// priced_methods returning at least one.
void BigGridSelector::on_pick(const PickerItem& item) {
    const auto pm = priced_methods(item);
    if (pm.size() == 1)
        do_add(item.name, pm[0].first, pm[0].second);
    else
        show_method_picker(item, pm);
}

void BigGridSelector::show_method_picker(const PickerItem& item,
                                         const std::vector<std::pair<std::string, int64_t>>& pm) {
    // Each method adds 56 to the height for its row of 52 and a little room: three methods make
    // 120 + 168 = 288.
    auto* pop = new shell::BasePopup(this, to_q(item.name + " — 選擇處理方式"), 380,
                                     120 + 56 * static_cast<int>(pm.size()));
    method_picker = pop;
    auto* v = new QVBoxLayout(pop->body_frame());
    auto* hint = new QLabel(to_q("這個品項有多種處理方式,請選一種:"), pop->body_frame());
    hint->setStyleSheet(QStringLiteral("color:grey;"));
    v->addWidget(hint);
    const std::string name = item.name;
    for (const auto& [m, p] : pm) {
        auto* row = new ClickFrame(pop->body_frame());
        row->setObjectName(QStringLiteral("method_row"));
        row->setFixedHeight(52);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(
            QStringLiteral("#method_row{background:#FFFFFF;border:1px solid #90CAF9;border-radius:10px;}"
                           "#method_row:hover{background:#EFF6FF;}"));
        auto* h = new QHBoxLayout(row);
        auto* ml = new QLabel(to_q(m), row);
        ml->setStyleSheet(
            QStringLiteral("font-weight:bold;color:#1F2937;border:none;background:transparent;"));
        ml->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* pl = new QLabel(to_q("$" + std::to_string(p)), row);
        pl->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;border:none;background:transparent;")
                              .arg(shell::theme_color()));
        pl->setAttribute(Qt::WA_TransparentForMouseEvents);
        h->addWidget(ml);
        h->addStretch(1);
        h->addWidget(pl);
        // The handlers run after this method has returned, so they hold copies of name, method and
        // price rather than references to item or pm.
        const std::string method = m;
        const int64_t price = p;
        QPointer<shell::BasePopup> guard = pop;
        row->on_click = [this, guard, name, method, price] {
            // The picker closes before do_add, since do_add may close this selector, the picker's
            // parent. guard is null if the picker is already gone.
            if (guard) guard->close();
            do_add(name, method, price);
        };
        v->addWidget(row);
    }
    v->addStretch(1);
    pop->show();
}

// The callback's value replaces the count and is not added to it: a result of 3 shows 3 whatever
// stood before. An empty result, also the case without a callback, leaves the count as it was. A
// popup that is not kept open closes whatever the callback returned.
void BigGridSelector::do_add(const std::string& name, const std::string& method, int64_t price) {
    Result r;
    if (callback_) r = callback_(name, method, price);
    if (!keep_open_) {
        close();
        return;
    }
    if (r) {
        added_count_ = *r;
        if (lbl_count_) lbl_count_->setText(to_q("本次已加入 " + std::to_string(added_count_) + " 件"));
    }
}

void BigGridSelector::open_add_service() {
    shell::Page* page = nullptr;
    try {
        if (controller_.pages.contains("ServicePage")) page = controller_.pages.at("ServicePage");
    } catch (const std::exception& e) {
        spdlog::error("open_add_service 失敗: {}", e.what());
        shell::show_toast(this, to_q("開啟新增品項失敗"));
        return;
    }
    // A null entry or a placeholder counts as no service page, so the user gets a message and no
    // dialog opens.
    if (!page || dynamic_cast<shell::PlaceholderPage*>(page)) {
        shell::show_toast(this, to_q("找不到服務設定頁,無法在此新增品項"));
        return;
    }
    // Remembered now because load_data below jumps to the first category.
    const std::string before =
        current_category_.value_or(categories_.empty() ? "未分類" : categories_.front());
    QDialog* win = nullptr;
    try {
        win = open_service_batch_add(controller_, to_q(before));
    } catch (const std::exception& e) {
        spdlog::error("open_add_service 失敗: {}", e.what());
        shell::show_toast(this, to_q("開啟新增品項失敗"));
        return;
    }
    if (!win) return;
    // This selector can be destroyed while the nested loop runs; self then turns null and the
    // method returns before it touches a member.
    QPointer<BigGridSelector> self = this;
    QEventLoop loop;
    // Both signals end the wait, because a dialog destroyed without finishing would otherwise
    // leave the loop running.
    connect(win, &QDialog::finished, &loop, &QEventLoop::quit);
    connect(win, &QObject::destroyed, &loop, &QEventLoop::quit);
    loop.exec();
    if (!self) return;
    load_data();
    // The category may be gone after the reload; then the first one stays selected.
    if (std::find(categories_.begin(), categories_.end(), before) != categories_.end())
        on_select_category(before);
}

}  // namespace tw::ui
