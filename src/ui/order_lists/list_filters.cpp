// Date ranges and the advanced filter of the order lists.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>
#include <map>
#include <memory>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "ui/order_lists/list_date_picker.h"
#include "ui/order_lists/order_list_base.h"

namespace tw::ui {
namespace {

// The local calendar date in the ten-character form that validate_date_format() accepts.
std::string ymd(TimePoint t) {
    return format_local(t, "%Y-%m-%d");
}

// The advanced filter window of one list page.
class AdvFilterPopup : public shell::BasePopup {
public:
    // Works on its own copy of the choices and ticks; the page's active_filters change only in
    // apply(), so closing the window in another way discards the edits. A service name in the
    // filter that is no longer among the choices gets no box, and the next apply drops it.
    AdvFilterPopup(OrderListBase* page, DatabaseManager& db)
        : BasePopup(page, QStringLiteral("進階條件篩選"), 460, 540), page_(page) {
        setObjectName(QStringLiteral("adv_filter"));
        order_lists::FilterChoices choices = order_lists::filter_choices(db);
        cats_ = std::move(choices.categories);
        for (auto& sc : choices.services) services_.emplace_back(std::move(sc.name), std::move(sc.category));
        for (const auto& s : page->active_filters.services) ticked_[s] = true;

        auto* lay = new QVBoxLayout(body_frame());
        auto* h1 = new QLabel(QStringLiteral("1. 訂單金額區間"), body_frame());
        h1->setStyleSheet(QStringLiteral("font-weight:bold;"));
        lay->addWidget(h1);
        auto* amt = new QHBoxLayout();
        min_ = new QLineEdit(to_q(page->active_filters.min_amt), body_frame());
        min_->setObjectName(QStringLiteral("min_amt"));
        min_->setPlaceholderText(QStringLiteral("最小值"));
        min_->setFixedWidth(100);
        max_ = new QLineEdit(to_q(page->active_filters.max_amt), body_frame());
        max_->setObjectName(QStringLiteral("max_amt"));
        max_->setPlaceholderText(QStringLiteral("最大值"));
        max_->setFixedWidth(100);
        amt->addWidget(min_);
        amt->addWidget(new QLabel(QStringLiteral(" ~ "), body_frame()));
        amt->addWidget(max_);
        amt->addStretch(1);
        lay->addLayout(amt);
        auto* sep = new QFrame(body_frame());
        sep->setFrameShape(QFrame::HLine);
        lay->addWidget(sep);
        auto* h2l = new QHBoxLayout();
        auto* h2 = new QLabel(QStringLiteral("2. 包含服務項目 (可複選)"), body_frame());
        h2->setStyleSheet(QStringLiteral("font-weight:bold;"));
        search_ = new QLineEdit(body_frame());
        search_->setObjectName(QStringLiteral("svc_search"));
        search_->setPlaceholderText(QStringLiteral("搜尋項目..."));
        search_->setFixedWidth(150);
        // textEdited fires for typing but not for setText(), and each edit rebuilds the whole list
        // of boxes.
        connect(search_, &QLineEdit::textEdited, this, [this] { redraw(); });
        h2l->addWidget(h2, 1);
        h2l->addWidget(search_);
        lay->addLayout(h2l);
        auto* area = new QScrollArea(body_frame());
        area->setWidgetResizable(true);
        area->setStyleSheet(QStringLiteral("QScrollArea{background:white;border:1px solid #E5E7EB;}"));
        list_ = new QWidget(area);
        list_->setStyleSheet(QStringLiteral("background:white;"));
        new QVBoxLayout(list_);
        area->setWidget(list_);
        lay->addWidget(area, 1);
        // Needs search_, list_ and the layout of list_, so it follows all three.
        redraw();
        add_button_bar(
            {shell::ButtonDef(
                 QStringLiteral("清除篩選"), [this] { apply(true); }, QStringLiteral("default"), {}, 120),
             shell::ButtonDef(
                 QStringLiteral("套用篩選"), [this] { apply(false); }, QStringLiteral("add"),
                 QStringLiteral("✅"), 120)});
    }

    QLineEdit* min_edit() const { return min_; }
    QLineEdit* max_edit() const { return max_; }

private:
    // Rebuilds the boxes from cats_, services_ and the search text. The ticks live in ticked_ and
    // not in the boxes, so a service hidden by the search keeps its tick and is still applied.
    void redraw() {
        auto* lay = list_->layout();
        while (QLayoutItem* it = lay->takeAt(0)) {
            delete it->widget();
            delete it;
        }
        QString needle = search_->text();
        // Blanks are removed wherever they stand in the search text, so "大 衣" looks for "大衣". A
        // text of blanks alone becomes empty and matches every service.
        needle.remove(QRegularExpression(QStringLiteral("\\s")));
        for (const auto& cat : cats_) {
            // These pointers go into services_, which is not changed after the constructor, so
            // they hold for the whole pass.
            std::vector<const std::pair<std::string, std::string>*> in;
            for (const auto& s : services_)
                if (s.second == cat &&
                    (needle.isEmpty() || to_q(s.first).contains(needle, Qt::CaseInsensitive)))
                    in.push_back(&s);
            // A category with no matching service gets no heading either.
            if (in.empty()) continue;
            auto* head = new QLabel(QStringLiteral("📂 ") + to_q(cat), list_);
            head->setStyleSheet(
                QStringLiteral("font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
            lay->addWidget(head);
            for (const auto* s : in) {
                auto* box = new QCheckBox(to_q(s->first), list_);
                box->setObjectName(QStringLiteral("svc"));
                box->setContentsMargins(20, 0, 0, 0);
                // Set before the connect below, so restoring a tick does not run the handler. A
                // name not seen before is entered in ticked_ as false.
                box->setChecked(ticked_[s->first]);
                // The handler outlives this loop and keeps its own copy of the name.
                const std::string name = s->first;
                connect(box, &QCheckBox::toggled, this, [this, name](bool on) { ticked_[name] = on; });
                lay->addWidget(box);
            }
        }
    }

    // Clearing resets the page's whole filter, amounts included, and ignores what the window
    // shows. Otherwise the trimmed amounts are stored as typed, without a check that they are
    // numbers, and the services are collected anew.
    void apply(bool clear) {
        auto& f = page_->active_filters;
        if (clear) {
            f = ActiveFilters{};
        } else {
            f.min_amt = text::trim(from_q(min_->text()));
            f.max_amt = text::trim(from_q(max_->text()));
            f.services.clear();
            // Walks the catalogue rather than ticked_, so the names keep the catalogue's order.
            // Ticks are held by name: a name listed under two categories shares one tick, and the
            // search for it in f.services lets it in once.
            for (const auto& s : services_)
                if (ticked_[s.first] &&
                    std::find(f.services.begin(), f.services.end(), s.first) == f.services.end())
                    f.services.push_back(s.first);
        }
        // The filter is already stored here, since the button text and the search both read it. If
        // do_search() refuses a badly typed date, the filter stays set and list_query() picks it
        // up at the next load.
        page_->update_filter_button_ui();
        page_->do_search();
        close();
    }

    OrderListBase* page_;
    std::vector<std::string> cats_;
    std::vector<std::pair<std::string, std::string>> services_;
    // Keyed by service name; holds ticks for services the search currently hides as well.
    std::map<std::string, bool> ticked_;
    QLineEdit* min_ = nullptr;
    QLineEdit* max_ = nullptr;
    QLineEdit* search_ = nullptr;
    QWidget* list_ = nullptr;
};

}  // namespace

// Fills both date fields and searches at once. On 2026-11-10, "7days" gives 2026-11-03 to
// 2026-11-10 and "this_month" gives 2026-11-01 to 2026-11-10. An unknown mode returns before
// either field is touched.
void OrderListBase::apply_quick_date(const std::string& mode) {
    // Read once, so both ends of the range come from the same moment even around midnight.
    const TimePoint now = Clock::now();
    std::string start;
    if (mode == "7days") {
        start = ymd(now - std::chrono::days(7));
    } else if (mode == "30days") {
        start = ymd(now - std::chrono::days(30));
    } else if (mode == "this_month") {
        start = format_local(now, "%Y-%m-01");
    } else {
        return;
    }
    e_date_start->setText(to_q(start));
    e_date_end->setText(to_q(ymd(now)));
    do_search();
}

void OrderListBase::clear_dates() {
    e_date_start->clear();
    e_date_end->clear();
    // Both callbacks are optional, hence the checks before the calls. When the overdue-only view
    // is on, turning it off takes the place of the search below.
    if (overdue_only_on && overdue_only_on() && turn_overdue_off) {
        turn_overdue_off();
        return;
    }
    do_search();
}

void OrderListBase::update_filter_button_ui() {
    // The button exists only once build_date_bar() has run.
    if (!btn_adv_filter) return;
    btn_adv_filter->setText(active_filters.any() ? QStringLiteral(" 進階 (已啟用)")
                                                 : QStringLiteral(" 進階篩選"));
}

void OrderListBase::open_adv_filter() {
    // A window already open is brought to the front instead of opening a second one, so ticks not
    // yet applied in it are kept.
    if (adv_window_) {
        adv_window_->raise();
        adv_window_->activateWindow();
        adv_window_->setFocus();
        return;
    }
    auto* w = new AdvFilterPopup(this, *controller().db);
    adv_window_ = w;
    // The same 460 by 540 that AdvFilterPopup gives to BasePopup; change both together.
    shell::center_window(w, this, 460, 540);
}

// The returned layout has no parent yet, so the caller must add it to one. The widgets already
// belong to the page, and both Enter and the button start do_search().
QHBoxLayout* OrderListBase::build_keyword_row() {
    auto* row = new QHBoxLayout();
    e = new QLineEdit(this);
    e->setObjectName(QStringLiteral("e"));
    connect(e, &QLineEdit::returnPressed, this, [this] { do_search(); });
    row->addWidget(new QLabel(QStringLiteral("關鍵字:"), this));
    row->addWidget(e, 1);
    row->addWidget(shell::make_button(this, QStringLiteral(" 查詢"), QStringLiteral("default"),
                                      QStringLiteral("sm"), QStringLiteral("🔍"), [this] { do_search(); }));
    return row;
}

// Creates the date fields and the filter button that the methods above work on. do_search() and
// list_query() take a missing date field as empty, but apply_quick_date() and clear_dates() use
// the fields unchecked and need this bar built first.
QWidget* OrderListBase::build_date_bar(QWidget* parent) {
    auto* bar = new QWidget(parent);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    e_date_start = new QLineEdit(bar);
    e_date_start->setObjectName(QStringLiteral("e_date_start"));
    e_date_start->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    e_date_end = new QLineEdit(bar);
    e_date_end->setObjectName(QStringLiteral("e_date_end"));
    e_date_end->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    // Captures by value, since the click handler it builds runs long after this function has
    // returned. Each press makes a new picker bound to its own field, and a picked day goes
    // straight to do_search().
    auto cal = [this, bar](QLineEdit* target) {
        return shell::make_button(bar, QString(), QStringLiteral("default"), QStringLiteral("sm"),
                                  QStringLiteral("📅"), [this, target] {
                                      auto* p =
                                          new ListDatePickerPopup(this, target, [this] { do_search(); });
                                      shell::center_window(p, this, 300, 320);
                                  });
    };
    h->addWidget(e_date_start);
    h->addWidget(cal(e_date_start));
    h->addWidget(new QLabel(QStringLiteral("~"), bar));
    h->addWidget(e_date_end);
    h->addWidget(cal(e_date_end));
    // The second text of each pair must match a branch in apply_quick_date(); with any other mode
    // the button would do nothing.
    for (auto [label, mode] :
         {std::pair{"近 7 天", "7days"}, {"近 30 天", "30days"}, {"本月", "this_month"}}) {
        const std::string m = mode;
        h->addWidget(shell::make_button(bar, QString::fromUtf8(label), QStringLiteral("default"),
                                        QStringLiteral("sm"), {}, [this, m] { apply_quick_date(m); }));
    }
    h->addWidget(shell::make_button(bar, QStringLiteral("清除"), QStringLiteral("default"),
                                    QStringLiteral("sm"), {}, [this] { clear_dates(); }));
    btn_adv_filter =
        shell::make_button(bar, QStringLiteral(" 進階篩選"), QStringLiteral("default"), QStringLiteral("sm"),
                           QStringLiteral("🔍"), [this] { open_adv_filter(); });
    btn_adv_filter->setObjectName(QStringLiteral("btn_adv_filter"));
    h->addWidget(btn_adv_filter);
    h->addStretch(1);
    return bar;
}

}  // namespace tw::ui
