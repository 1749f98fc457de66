#include "ui/order_lists/order_list_base.h"

#include <spdlog/spdlog.h>

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <initializer_list>
#include <map>
#include <set>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/frame_budget.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/scaled_images.h"
#include "shell/screen_metrics.h"
#include "shell/static_text_label.h"
#include "shell/theme_color.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/payment_ledger.h"

namespace tw::ui {
namespace {

constexpr const char* GREY_TICK = "#6B7280";
// New rows a list makes at once when it shows its rows.
constexpr int FEW_NEW_ROWS = 4;
// A turn that grows the list's rows is followed by the list's layout and
// drawing on the next: it takes less than a whole slice.
constexpr std::chrono::microseconds GROW_BUDGET{4000};
// Every row of a list stands this high.
constexpr int ROW_HEIGHT = 40;
// Rows of a held list drawn together when it is shown again.
constexpr int REVEAL_BAND_ROWS = 4;

QString qfont_css(const shell::FontDef& f) {
    return QStringLiteral("font-family:'%1';font-size:%2px;font-weight:%3;")
        .arg(to_q(f.family))
        .arg(f.size)
        .arg(f.bold ? QStringLiteral("bold") : QStringLiteral("normal"));
}

// Columns whose texts have one form are held at least as wide as that form
// in their font at 100% (a change of scale grows it with the font), so a
// narrow window or a larger scale never cuts a number or a time.
int least_width(const ColumnDef& c, const shell::FontDef& font) {
    static const std::map<std::string, const char*> forms{{"oid", "202611040001"},
                                                          {"pick", "2026-11-04 12:30"},
                                                          {"exp_date", "⚠️ 逾期 (11-30)"},
                                                          {"total", "$99999"}};
    const auto it = forms.find(c.key);
    if (it == forms.end()) return 0;
    const char* form = it->second;
    QFont f(to_q(font.family));
    f.setPixelSize(font.size);
    f.setBold(font.bold);
    return QFontMetrics(f).horizontalAdvance(QString::fromUtf8(form)) + 8;
}

// The time of the last left press a list row took, for the double-click
// that may follow it. One for every binder: the two presses of a double-click
// may land on two cells of a row, each watched by its own binder.
std::optional<quint64> g_last_list_press;

// Whether a press or double-click at `at` is the second press of a
// double-click whose first press landed on the list: within the double-click
// time of the list's last press. Its first press may have gone to a dialog
// that closed on its release (a double-click on its button), and the second
// then comes to the row that stood under the button.
bool first_press_on_list(quint64 at) {
    if (!g_last_list_press || *g_last_list_press >= at) return false;
    return at - *g_last_list_press <=
           static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

// Forwards clicks on any widget it watches: a press acts as a click, a
// double-click only when both its presses landed on the list.
class ClickBinder : public QObject {
public:
    ClickBinder(QObject* owner, std::function<void()> single, std::function<void()> dbl)
        : QObject(owner), single_(std::move(single)), double_(std::move(dbl)) {}

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
            const auto* me = static_cast<QMouseEvent*>(ev);
            // The second press of a double-click, delivered as a press too,
            // acts only when the first was the list's.
            if (me->flags().testFlag(Qt::MouseEventCreatedDoubleClick)) {
                if (!first_press_on_list(me->timestamp())) return true;
            } else {
                g_last_list_press = me->timestamp();
            }
            if (single_) single_();
            return true;
        }
        if (ev->type() == QEvent::MouseButtonDblClick) {
            const bool ours = first_press_on_list(static_cast<QMouseEvent*>(ev)->timestamp());
            g_last_list_press.reset();
            if (ours && double_) double_();
            return true;
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    std::function<void()> single_, double_;
};

// The list's one style sheet: rows and cells pick their look by dynamic
// properties instead of each holding a sheet of its own, which Qt would parse
// and match per widget (hundreds of cells per page).
class ListSheet : public QObject {
public:
    static constexpr QLatin1StringView NAME{"tw_list_sheet"};

    explicit ListSheet(QWidget* inner) : QObject(inner), inner_(inner) {
        setObjectName(NAME);
        base_ = QStringLiteral("QWidget{background:white;}QLabel{background:transparent;}");
        for (const char* c : {"black", "white", "gray", "#555", GREY_TICK, "#2E7D32", "#D32F2F", "#C62828",
                              "#F57C00", "#E65100", "#1565C0"})
            add_color(QString::fromLatin1(c));
        for (const char* c : {"#F5F5F5", "#E8F5E9", "#FFEBEE", "#37474F"}) add_badge(QString::fromLatin1(c));
        for (const char* c : {"white", "#F9FAFB"}) add_row(QString::fromLatin1(c));
        add_row(shell::get_light_selection_color());
        add_color(shell::theme_color());
        for (const auto& f : {shell::FONT_M, shell::FONT_BOLD, shell::FONT_L}) font_key(f);
        apply();
    }

    static ListSheet* of(const QWidget* w) {
        for (const QWidget* p = w; p; p = p->parentWidget())
            if (auto* o = p->findChild<QObject*>(NAME, Qt::FindDirectChildrenOnly))
                return dynamic_cast<ListSheet*>(o);
        return nullptr;
    }

    QString color_key(const QString& color) { return ensure(add_color(color)); }
    QString badge_key(const QString& bg) { return ensure(add_badge(bg)); }
    QString row_key(const QString& bg) { return ensure(add_row(bg)); }
    QString font_key(const shell::FontDef& f) {
        const QString css = qfont_css(f);
        const auto it = std::find(fonts_.begin(), fonts_.end(), css);
        if (it != fonts_.end()) return QString::number(it - fonts_.begin());
        fonts_.push_back(css);
        const QString key = QString::number(fonts_.size() - 1);
        rules_ += QStringLiteral("QLabel[twf=\"%1\"]{%2}").arg(key, css);
        dirty_ = true;
        return ensure(key);
    }

private:
    static QString key_of(const QString& color) {
        QString k;
        for (QChar c : color) k += c.isLetterOrNumber() ? c : QChar(u'_');
        return k;
    }
    QString add_color(const QString& color) {
        const QString k = key_of(color);
        if (colors_.insert(k).second) {
            rules_ += QStringLiteral("QLabel[twfg=\"%1\"]{color:%2;}").arg(k, color);
            dirty_ = true;
        }
        return k;
    }
    QString add_badge(const QString& bg) {
        const QString k = key_of(bg);
        if (badges_.insert(k).second) {
            rules_ += QStringLiteral("QLabel[twbg=\"%1\"]{background:%2;border-radius:8px;padding:0 6px;}")
                          .arg(k, bg);
            dirty_ = true;
        }
        return k;
    }
    QString add_row(const QString& bg) {
        const QString k = key_of(bg);
        if (rows_.insert(k).second) {
            rules_ += QStringLiteral("QFrame#row[twrow=\"%1\"]{background:%2;border:1px solid #E5E7EB;}")
                          .arg(k, bg);
            dirty_ = true;
        }
        return k;
    }
    // A look not seen before (a colour the store chose) joins the sheet.
    QString ensure(const QString& key) {
        if (dirty_) apply();
        return key;
    }
    void apply() {
        dirty_ = false;
        inner_->setStyleSheet(base_ + rules_);
    }

    QWidget* inner_;
    QString base_, rules_;
    std::set<QString> colors_, badges_, rows_;
    std::vector<QString> fonts_;
    bool dirty_ = false;
};

// Sets look properties; the widget is styled again once, and only when one
// of them changed (styling a widget anew is the costly part of a page flip).
void set_looks(QWidget* w, std::initializer_list<std::pair<const char*, QString>> looks) {
    bool changed = false;
    for (const auto& [key, value] : looks) {
        const QVariant cur = w->property(key);
        if (cur.isValid() && cur.toString() == value) continue;
        w->setProperty(key, value);
        changed = true;
    }
    if (changed && (w->isVisible() || w->testAttribute(Qt::WA_WState_Polished))) {
        // The style sheet's polish drops what it kept of the widget and
        // matches its rules anew; an unpolish first would only undo the same.
        w->style()->polish(w);
        w->update();
    }
}
void set_look(QWidget* w, const char* key, const QString& value) {
    set_looks(w, {{key, value}});
}

}  // namespace

bool validate_date_format(const std::string& date_text) {
    if (date_text.empty()) return true;
    if (date_text.size() != 10 || date_text[4] != '-' || date_text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (date_text[i] < '0' || date_text[i] > '9') return false;
    const int y = std::stoi(date_text.substr(0, 4));
    const int m = std::stoi(date_text.substr(5, 2));
    const int d = std::stoi(date_text.substr(8, 2));
    if (y < 1 || m < 1 || m > 12 || d < 1) return false;
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int max_d = DAYS[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max_d = 29;
    return d <= max_d;
}

void bind_all_clicks(QWidget* widget, std::function<void()> single_click_cb,
                     std::function<void()> double_click_cb) {
    auto* binder = new ClickBinder(widget, std::move(single_click_cb), std::move(double_click_cb));
    widget->installEventFilter(binder);
    for (QWidget* child : widget->findChildren<QWidget*>()) child->installEventFilter(binder);
}

void cfg_if_changed(QLabel* label, const CellOptions& o) {
    // What the label shows: the badge's emoji leads its text. Compared with
    // what was last asked for, since the emoji handling moves the emoji out of
    // the label's text into an image.
    const QString shown = o.image && !o.image->isEmpty() ? *o.image + QStringLiteral(" ") + o.text : o.text;
    const QVariant last = label->property("tw_shown");
    if (!last.isValid() || last.toString() != shown) {
        label->setProperty("tw_shown", shown);
        if (shell::ui_emoji::installed()) {
            // The emoji rule applied now, inside the fill's budget, rather
            // than when first painted: a colour emoji left in the text is
            // measured by the row's layout, which decodes its image each
            // time, and a whole list's rules at its first paint hold that
            // frame. The list's fonts are pixel-sized, which gives the
            // default icon size, as when painted.
            static const QFont PIXEL_SIZED = [] {
                QFont f;
                f.setPixelSize(18);
                return f;
            }();
            shell::ui_emoji::set_text(label, shown, &PIXEL_SIZED);
        } else {
            label->setText(shown);
        }
    }
    const QString fg = o.text_color.isEmpty() ? QStringLiteral("black") : o.text_color;
    if (ListSheet* sheet = ListSheet::of(label)) {
        if (o.fg_color)
            set_looks(label, {{"twfg", sheet->color_key(fg)}, {"twbg", sheet->badge_key(*o.fg_color)}});
        else
            set_look(label, "twfg", sheet->color_key(fg));
        return;
    }
    QString css = QStringLiteral("color:%1;").arg(fg);
    if (o.fg_color) css += QStringLiteral("background:%1;border-radius:8px;").arg(*o.fg_color);
    if (label->styleSheet() != css) label->setStyleSheet(css);
}

OrderListBase::OrderListBase(QWidget* area, shell::LaundryApp& controller) : Page(area, controller) {}

OrderListBase::~OrderListBase() = default;

ColStyle OrderListBase::col_render_style(int) const {
    return {QStringLiteral("text"), shell::FONT_M};
}

// ------------------------------------------------------------ layout

void OrderListBase::build_list_area(QVBoxLayout* layout) {
    col_weights.clear();
    for (const auto& c : cols_def) col_weights.push_back(c.weight * 100);

    f_header = new QFrame(this);
    f_header->setObjectName(QStringLiteral("f_header"));
    f_header->setFixedHeight(40);
    f_header->setStyleSheet(QStringLiteral("#f_header{background:#B0BEC5;border-radius:8px;}"));
    auto* hg = new QGridLayout(f_header);
    hg->setContentsMargins(0, 0, 18, 0);
    hg->setSpacing(0);
    for (size_t i = 0; i < cols_def.size(); ++i) {
        auto* cell = new QFrame(f_header);
        auto* cl = new QHBoxLayout(cell);
        cl->setContentsMargins(0, 0, 0, 0);
        auto* title = new QLabel(cols_def[i].title, cell);
        title->setAlignment(Qt::AlignCenter);
        title->setStyleSheet(QStringLiteral("color:#1F2937;font-weight:bold;background:transparent;"));
        cl->addWidget(title, 1);
        if (i + 1 < cols_def.size()) {
            auto* grip = new QFrame(cell);
            grip->setFixedSize(3, 22);
            grip->setStyleSheet(QStringLiteral("background:#CFD8DC;"));
            grip->setCursor(Qt::SizeHorCursor);
            grip->setObjectName(QStringLiteral("grip_%1").arg(i));
            cl->addWidget(grip);
            struct Drag : QObject {
                Drag(QObject* o, OrderListBase* b, int c) : QObject(o), base(b), col(c) {}
                OrderListBase* base;
                int col;
                int x0 = 0;
                bool eventFilter(QObject* obj, QEvent* ev) override {
                    if (ev->type() == QEvent::MouseButtonPress) {
                        x0 = static_cast<int>(static_cast<QMouseEvent*>(ev)->globalPosition().x());
                        return true;
                    }
                    if (ev->type() == QEvent::MouseMove) {
                        const int x = static_cast<int>(static_cast<QMouseEvent*>(ev)->globalPosition().x());
                        base->drag_column(col, x - x0);
                        x0 = x;
                        return true;
                    }
                    return QObject::eventFilter(obj, ev);
                }
            };
            grip->installEventFilter(new Drag(grip, this, static_cast<int>(i)));
        }
        hg->addWidget(cell, 0, static_cast<int>(i));
        hg->setColumnStretch(static_cast<int>(i), col_weights[i]);
        hg->setColumnMinimumWidth(static_cast<int>(i),
                                  least_width(cols_def[i], col_render_style(static_cast<int>(i)).font));
    }
    layout->addWidget(f_header);

    f_list = new QScrollArea(this);
    f_list->setObjectName(QStringLiteral("f_list"));
    f_list->setWidgetResizable(true);
    f_list->setStyleSheet(QStringLiteral("#f_list{background:white;border:1px solid #B0BEC5;}"));
    auto* inner = new QWidget(f_list);
    new ListSheet(inner);
    list_layout_ = new QVBoxLayout(inner);
    // The list grows before its rows are placed: rows shown into a list
    // still at its old height were squeezed together and then moved back,
    // which drew every row in view again, twice, each time rows were added.
    list_layout_->setSizeConstraint(QLayout::SetMinimumSize);
    // Rows stand from the top: growing draws only what it uncovers.
    inner->setAttribute(Qt::WA_StaticContents);
    list_layout_->setContentsMargins(0, 0, 0, 0);
    list_layout_->setSpacing(0);
    list_layout_->addStretch(1);
    f_list->setWidget(inner);
    layout->addWidget(f_list, 1);

    auto* bar = new QHBoxLayout();
    lbl_sel_count = new QLabel(this);
    lbl_sel_count->setObjectName(QStringLiteral("lbl_sel_count"));
    lbl_sel_count->setStyleSheet(QStringLiteral("font-weight:bold;color:#E65100;"));
    // As wide as the largest count from the start, so the first tick (or a
    // longer count) moves no button beside it. Measured in its font as the
    // code gives it (100%), so a start at a scale and a change to it agree.
    lbl_sel_count->ensurePolished();
    QFont at_100 = lbl_sel_count->font();
    const double scale = shell::font_scale(lbl_sel_count);
    if (at_100.pixelSize() > 0)
        at_100.setPixelSize(std::max(1, static_cast<int>(std::lround(at_100.pixelSize() / scale))));
    else
        at_100.setPointSizeF(at_100.pointSizeF() / scale);
    shell::set_scaled_fixed_width(
        lbl_sel_count, QFontMetrics(at_100).horizontalAdvance(QStringLiteral("(已選 9999 筆)")) + 6 +
                           lbl_sel_count->margin() * 2);
    btn_clear_sel = shell::make_button(this, QStringLiteral("清除選取"), QStringLiteral("default"),
                                       QStringLiteral("sm"), {}, [this] { clear_selection(); });
    btn_clear_sel->setEnabled(false);
    lbl_page = new QLabel(QStringLiteral("第 1 / 1 頁"), this);
    lbl_page->setObjectName(QStringLiteral("lbl_page"));
    btn_prev = shell::make_button(this, QStringLiteral("< 上一頁"), QStringLiteral("default"),
                                  QStringLiteral("sm"), {}, [this] { prev_page(); });
    btn_next = shell::make_button(this, QStringLiteral("下一頁 >"), QStringLiteral("default"),
                                  QStringLiteral("sm"), {}, [this] { next_page(); });
    bar->addWidget(lbl_sel_count);
    bar->addWidget(btn_clear_sel);
    bar->addStretch(1);
    bar->addWidget(btn_prev);
    bar->addWidget(lbl_page);
    bar->addWidget(btn_next);
    layout->addLayout(bar);
}

// ------------------------------------------------------------ search and paging

order_lists::ListQuery OrderListBase::list_query(order_lists::ListKind kind) const {
    order_lists::ListQuery q;
    q.kind = kind;
    q.keyword = from_q(e ? e->text() : QString());
    q.date_start = from_q(e_date_start ? e_date_start->text() : QString());
    q.date_end = from_q(e_date_end ? e_date_end->text() : QString());
    q.min_amount = active_filters.min_amt;
    q.max_amount = active_filters.max_amt;
    q.services = active_filters.services;
    q.page = current_page;
    q.per_page = per_page;
    q.last_page = force_last_page;
    q.anchor = page_anchor_;
    return q;
}

std::vector<ListRow> OrderListBase::fetch_page(const order_lists::ListQuery& q) {
    order_lists::ListPage page = order_lists::read_list_page(*controller().db, q);
    force_last_page = false;
    take_page(page);
    return std::move(page.rows);
}

void OrderListBase::take_page(order_lists::ListPage& page) {
    page_anchor_ = std::move(page.anchor);
    total_pages = page.total_pages;
    current_page = page.page;
    apply_paging(page.total_items);
}

void OrderListBase::read_page_then(const order_lists::ListQuery& q,
                                   std::function<void(const std::vector<ListRow>&)> show) {
    force_last_page = false;
    const int gen = ++read_gen_;
    reading_page_ = true;
    DatabaseManager& db = *controller().db;
    QPointer<OrderListBase> self(this);
    // The page joins its workers before it goes; a late answer is dropped.
    workers_.start([this, self, gen, &db, q, show = std::move(show)] {
        auto page = std::make_shared<order_lists::ListPage>();
        std::string failure;
        try {
            *page = order_lists::read_list_page(db, q);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        QMetaObject::invokeMethod(
            this,
            [self, gen, page, failure, show] {
                if (!self || gen != self->read_gen_) return;
                self->reading_page_ = false;
                if (!failure.empty()) {
                    spdlog::error("讀取清單失敗: {}", failure);
                    return;
                }
                self->take_page(*page);
                show(page->rows);
            },
            Qt::QueuedConnection);
    });
}

QPushButton* OrderListBase::add_edit_and_delete(QHBoxLayout* bar, std::function<void()> on_delete) {
    bar->addWidget(shell::make_button(
        this, QStringLiteral(" 編輯"), QStringLiteral("edit"), QStringLiteral("sm"), QStringLiteral("✏️"),
        [this] { edit(); }, 100));
    auto* del = shell::make_button(this, QStringLiteral(" 刪除"), QStringLiteral("delete"),
                                   QStringLiteral("sm"), QStringLiteral("❌"), std::move(on_delete), 100);
    bar->addWidget(del);
    add_action_button(del);
    return del;
}

void OrderListBase::add_action_button(QWidget* button) {
    action_buttons_.emplace_back(button);
}

void OrderListBase::set_busy(bool on) {
    busy_ = on;
    for (const auto& b : action_buttons_)
        if (b) b->setEnabled(!on);
}

void OrderListBase::apply_paging(int64_t total_items) {
    lbl_page->setText(
        QStringLiteral("第 %1 / %2 頁  (共 %3 筆)").arg(current_page).arg(total_pages).arg(total_items));
    btn_prev->setEnabled(current_page > 1);
    btn_next->setEnabled(current_page < total_pages);
}

void OrderListBase::finish_load() {
    update_selection_ui();
    QPointer<QScrollArea> area = f_list;
    QTimer::singleShot(50, this, [area] {
        if (area) shell::scroll_list_to_end(area);
    });
}

void OrderListBase::do_search() {
    const std::string ds = text::trim(from_q(e_date_start ? e_date_start->text() : QString()));
    const std::string de = text::trim(from_q(e_date_end ? e_date_end->text() : QString()));
    if (!validate_date_format(ds) || !validate_date_format(de)) {
        shell::show_toast(this, QStringLiteral("❌ 日期格式錯誤，請使用 YYYY-MM-DD"));
        return;
    }
    force_last_page = true;
    load_data();
}

void OrderListBase::prev_page() {
    if (current_page > 1) {
        --current_page;
        load_data();
    }
}

void OrderListBase::next_page() {
    if (current_page < total_pages) {
        ++current_page;
        load_data();
    }
}

// ------------------------------------------------------------ selection

bool OrderListBase::is_selected(const std::string& oid) const {
    return std::any_of(global_selection.begin(), global_selection.end(),
                       [&](const Tick& t) { return t.oid == oid; });
}

bool OrderListBase::click_guard(const std::string& oid) {
    const auto now = Clock::steady_now();
    if (oid == last_click_oid_ && now - last_click_at_ < std::chrono::milliseconds(100)) return false;
    last_click_oid_ = oid;
    last_click_at_ = now;
    return true;
}

QString OrderListBase::stripe_of(const QFrame* row_f) const {
    for (const auto& s : row_pool_)
        if (s.row_f == row_f) return s.orig_bg;
    return QStringLiteral("white");
}

void OrderListBase::paint_slot(const QFrame* row_f, QLabel* chk, bool ticked, const QString& stripe) {
    auto* rf = const_cast<QFrame*>(row_f);
    const QString bg = ticked ? shell::get_light_selection_color() : stripe;
    rf->setProperty("tw_bg", bg);
    ListSheet* sheet = ListSheet::of(rf);
    set_look(rf, "twrow", sheet->row_key(bg));
    const QString tick = ticked ? QStringLiteral("☑") : QStringLiteral("☐");
    if (chk->text() != tick) chk->setText(tick);
    set_look(chk, "twfg", sheet->color_key(ticked ? shell::theme_color() : QString::fromLatin1(GREY_TICK)));
}

void OrderListBase::toggle_chk(const std::string& oid, const ListRow& raw_row, QFrame* row_frame,
                               QLabel* lbl_chk) {
    if (!click_guard(oid)) return;
    auto it = std::find_if(global_selection.begin(), global_selection.end(),
                           [&](const Tick& t) { return t.oid == oid; });
    if (it != global_selection.end()) {
        global_selection.erase(it);
        paint_slot(row_frame, lbl_chk, false, stripe_of(row_frame));
    } else {
        global_selection.push_back({oid, make_snapshot(raw_row), raw_row.mark()});
        paint_slot(row_frame, lbl_chk, true, stripe_of(row_frame));
    }
    update_selection_ui();
}

void OrderListBase::single_select_chk(const std::string& oid, const ListRow& raw_row, QFrame*, QLabel*) {
    if (!click_guard(oid)) return;
    global_selection.clear();
    global_selection.push_back({oid, make_snapshot(raw_row), raw_row.mark()});
    for (auto& w : current_row_widgets) paint_slot(w.row_f, w.chk, w.oid == oid, stripe_of(w.row_f));
    update_selection_ui();
}

void OrderListBase::update_selection_ui() {
    const auto n = global_selection.size();
    if (lbl_sel_count) lbl_sel_count->setText(n ? QStringLiteral("(已選 %1 筆)").arg(n) : QString());
    if (btn_clear_sel) {
        btn_clear_sel->setEnabled(n > 0);
        const QString c = n ? QStringLiteral("#D32F2F") : QStringLiteral("#B0BEC5");
        const QString css = QStringLiteral("color:%1;border:1px solid %1;border-radius:6px;").arg(c);
        // A sheet set again, even the same, styles the button anew.
        if (btn_clear_sel->styleSheet() != css) btn_clear_sel->setStyleSheet(css);
    }
    update_mark_ready_btn();
}

void OrderListBase::clear_selection() {
    global_selection.clear();
    update_selection_ui();
    load_data();
}

void OrderListBase::add_tick(const ListRow& row) {
    if (!is_selected(row.oid)) global_selection.push_back({row.oid, make_snapshot(row), row.mark()});
}

ledger::OrderMarks tick_marks(const std::vector<Tick>& ticks) {
    ledger::OrderMarks out;
    for (const Tick& t : ticks)
        if (t.mark) out[t.oid] = *t.mark;
    return out;
}

std::vector<std::string> tick_oids(const std::vector<Tick>& ticks) {
    std::vector<std::string> out;
    for (const Tick& t : ticks) out.push_back(t.oid);
    return out;
}

bool OrderListBase::refuse_changed_ticks(const std::vector<Tick>& ticks, std::string_view status) {
    const auto oids = tick_oids(ticks);
    const auto now = ledger::order_marks(*controller().db, oids);
    if (!now) {
        shell::show_warning(this, QStringLiteral("錯誤"), to_q(payment_ledger::LEDGER_READ_FAILED_MSG));
        return true;
    }
    for (const Tick& t : ticks) {
        const auto it = now->find(t.oid);
        if (t.mark && t.mark->status == status && it != now->end() && it->second == *t.mark) continue;
        refuse_tick(t.oid);
        return true;
    }
    return false;
}

void OrderListBase::refuse_tick(const std::string& oid) {
    shell::show_warning(
        this, QStringLiteral("資料已變動"),
        QStringLiteral("訂單 %1 已不存在或狀態已變更，\n畫面已重新整理，請重新勾選。").arg(to_q(oid)));
    clear_selection();
}

std::vector<Snapshot> OrderListBase::get_selected_orders() const {
    std::vector<Snapshot> out;
    for (const Tick& t : global_selection) out.push_back(t.snapshot);
    return out;
}

void OrderListBase::edit() {
    if (global_selection.size() == 1) {
        edit_order(global_selection.front().snapshot.at(1));
    } else if (global_selection.size() > 1) {
        shell::show_toast(this, QStringLiteral("請僅勾選單一筆訂單進行編輯"));
    } else {
        shell::show_toast(this, QStringLiteral("請先選擇要編輯的訂單"));
    }
}

void OrderListBase::edit_order(const std::string& oid) {
    const auto now = Clock::steady_now();
    if (oid == last_edit_oid_ && now - last_edit_at_ < std::chrono::milliseconds(500)) return;
    last_edit_oid_ = oid;
    last_edit_at_ = now;
    auto& app = controller();
    if (!app.pages.contains("OrderPage")) return;
    app.show_frame("OrderPage");
    if (auto* op = app.order_page()) op->load_order(oid);
}

// ------------------------------------------------------------ the pool

std::vector<RowSlot>& OrderListBase::ensure_row_pool(int count) {
    while (static_cast<int>(row_pool_.size()) < count) {
        const size_t i = row_pool_.size();
        RowSlot s;
        s.orig_bg = (i % 2 == 0) ? QStringLiteral("white") : QStringLiteral("#F9FAFB");
        s.row_f = new QFrame(list_layout_->parentWidget());
        ListSheet* sheet = ListSheet::of(s.row_f);
        s.row_f->setObjectName(QStringLiteral("row"));
        s.row_f->setFixedHeight(ROW_HEIGHT);
        auto* g = new QGridLayout(s.row_f);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(0);
        s.labels.assign(cols_def.size(), nullptr);
        // The labels sit in the row's grid themselves, sized by the columns'
        // shares alone (their own widths ignored), so a new text never moves
        // the other cells of the row.
        for (size_t c = 0; c < cols_def.size(); ++c) {
            const int col = static_cast<int>(c);
            if (c == 0) {
                // The tick fills its column: a press anywhere in it ticks.
                s.chk = new QLabel(QStringLiteral("☐"), s.row_f);
                s.chk->setAlignment(Qt::AlignCenter);
                s.chk->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                s.chk->setProperty("twf", sheet->font_key(shell::FONT_L));
                g->addWidget(s.chk, 0, col);
            } else {
                const ColStyle st = col_render_style(col);
                auto* lab = new shell::StaticTextLabel(s.row_f);
                lab->setAlignment(Qt::AlignCenter);
                lab->setTextFormat(Qt::PlainText);
                lab->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                lab->setProperty("twf", sheet->font_key(st.font));
                if (st.kind == QStringLiteral("badge")) {
                    // As wide as its text needs ("滯留 123 天"), never narrower than the usual badge.
                    lab->setMinimumSize(92, 26);
                    lab->setFixedHeight(26);
                    lab->setProperty("twfg", sheet->color_key(QString::fromLatin1(GREY_TICK)));
                    lab->setProperty("twbg", sheet->badge_key(QStringLiteral("#F5F5F5")));
                    g->addWidget(lab, 0, col, Qt::AlignCenter);
                } else {
                    lab->setProperty("twfg", sheet->color_key(QStringLiteral("black")));
                    g->addWidget(lab, 0, col);
                }
                s.labels[c] = lab;
            }
            g->setColumnStretch(col, col_weights[c]);
            g->setColumnMinimumWidth(col, least_width(cols_def[c], col_render_style(col).font));
        }
        // Its look before its first styling: the row's rule, border and all,
        // is in its frame from the start, and a new look changes only colours.
        paint_slot(s.row_f, s.chk, false, s.orig_bg);
        // Shown here, inside the caller's budget: a row the layout shows
        // itself is shown on a later turn, ahead of the window's drawing and
        // outside any budget.
        s.row_f->hide();
        list_layout_->insertWidget(static_cast<int>(i), s.row_f);
        s.row_f->show();
        s.visible = true;
        row_pool_.push_back(std::move(s));
        make_row_callbacks(i);
    }
    return row_pool_;
}

void OrderListBase::make_row_callbacks(size_t index) {
    // Handlers look the slot up when they run: a reused slot acts on what it shows now.
    std::function<void()> tick = [this, index] {
        auto& s = row_pool_[index];
        if (!s.oid.empty()) toggle_chk(s.oid, s.raw, s.row_f, s.chk);
    };
    std::function<void()> row = [this, index] {
        auto& s = row_pool_[index];
        if (!s.oid.empty()) single_select_chk(s.oid, s.raw, s.row_f, s.chk);
    };
    auto dbl = [this, index] {
        const std::string oid = row_pool_[index].oid;
        if (!oid.empty()) edit_order(oid);
    };
    auto& s = row_pool_[index];
    // The row's own binder sees presses between the cells; the tick's,
    // installed last, answers first for its column.
    bind_all_clicks(s.row_f, row, dbl);
    bind_all_clicks(s.chk, tick, dbl);
}

void OrderListBase::apply_style(RowSlot& slot, const RowStyle& style) {
    for (const auto& [col, opt] : style)
        if (col > 0 && col < static_cast<int>(slot.labels.size()) && slot.labels[col])
            cfg_if_changed(slot.labels[col], opt);
}

void OrderListBase::release_updates() {
    if (!updates_held_) return;
    updates_held_ = false;
    list_layout_->parentWidget()->setUpdatesEnabled(true);
}

void OrderListBase::reveal_held_rows() {
    updates_held_ = false;
    // Drawn whole in one frame, every row in view would hold that frame as
    // long as all their text takes to draw.
    QWidget* inner = list_layout_->parentWidget();
    shell::enable_updates_quietly(inner);
    struct Reveal {
        int top = 0;
        std::optional<QRect> seen;  // the part in view, read once a slice
    };
    auto r = std::make_shared<Reveal>();
    shell::Slicing how;
    how.room_check = true;
    how.first_now = true;
    how.slice_end = [r] { r->seen.reset(); };
    reveal_job_.start(
        this,
        [this, inner, r, gen = render_gen_, scroll_at = f_list->verticalScrollBar()->value()] {
            if (!r->seen) {
                // A newer rendering or a scroll came between: the rest at once.
                if (gen != render_gen_ || f_list->verticalScrollBar()->value() != scroll_at) {
                    inner->update();
                    return false;
                }
                r->seen = inner->visibleRegion().boundingRect();
                r->top = std::max(r->top, r->seen->top());
            }
            const QRect& seen = *r->seen;
            if (r->top > seen.bottom()) return false;
            const QRect band(seen.left(), r->top, seen.width(),
                             std::min(REVEAL_BAND_ROWS * ROW_HEIGHT, seen.bottom() - r->top + 1));
            inner->repaint(band);
            r->top = band.bottom() + 1;
            return r->top <= seen.bottom();
        },
        std::move(how));
}

void OrderListBase::render_row_pool(const std::vector<ListRow>& rows, const RowStyleFn& style_fn) {
    ++render_gen_;
    release_updates();
    if (prefill_mode_) {
        prefill_rows(rows, style_fn);
        return;
    }
    // A few new rows are made with the show itself; more grow a budget of
    // time per turn first.
    if (row_pool_.size() + static_cast<size_t>(FEW_NEW_ROWS) < rows.size()) {
        grow_then_show(rows, style_fn);
        return;
    }
    show_rows_now(rows, style_fn);
}

void OrderListBase::grow_then_show(std::vector<ListRow> rows, RowStyleFn style_fn) {
    const size_t want = rows.size();
    QWidget* inner = list_layout_->parentWidget();
    styling_ = true;
    // The list is drawn once its rows are all in, not again on every
    // turn that adds a few (each would lay out and draw all it holds).
    if (inner->updatesEnabled()) {
        inner->setUpdatesEnabled(false);
        updates_held_ = true;
    }
    // A list that will outgrow its view gets its scroll bar now, while it
    // holds a few rows: appearing later, it narrows every row in view,
    // and they are all laid out and drawn again.
    if (!bar_for_growth_ && f_list->verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded &&
        static_cast<int>(want) * ROW_HEIGHT > f_list->viewport()->height()) {
        f_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        bar_for_growth_ = true;
    }
    auto job =
        std::make_shared<std::pair<std::vector<ListRow>, RowStyleFn>>(std::move(rows), std::move(style_fn));
    // Each row with its order and look.
    const auto take = [this, job](size_t i) {
        auto& slot = row_pool_[i];
        slot.raw = job->first[i];
        slot.oid = job->first[i].oid;
        paint_slot(slot.row_f, slot.chk, is_selected(slot.oid), slot.orig_bg);
        apply_style(slot, job->second(slot.raw));
    };
    // The rows the pool held before, on the first turn.
    for (size_t i = 0; i < row_pool_.size(); ++i) take(i);
    // New rows while the turn's budget lasts, so a slower PC gets more turns
    // rather than longer ones. Each new row is shown, filled, on the next
    // turn, which also lays the list out and draws it: the budget is short,
    // and a row is not begun that would overrun it.
    shell::Slicing how;
    how.budget = GROW_BUDGET;
    how.room_check = true;
    how.first_now = true;
    fill_job_.start(
        this,
        [this, job, take, want] {
            if (row_pool_.size() >= want) {
                show_grown_rows(job->first, job->second);
                return false;
            }
            ensure_row_pool(static_cast<int>(row_pool_.size() + 1));
            take(row_pool_.size() - 1);
            // The rows go up on the turn after the last one was made.
            if (row_pool_.size() >= want) fill_job_.end_slice();
            return true;
        },
        std::move(how));
}

void OrderListBase::show_grown_rows(const std::vector<ListRow>& rows, const RowStyleFn& style_fn) {
    show_rows_now(rows, style_fn);
    // The list stands at its end once its rows are in, as after a load: at
    // once, so its first drawing is already there, and again once the turn's
    // own layout has settled.
    if (updates_held_) {
        shell::scroll_list_to_end(f_list);
        reveal_held_rows();
    }
    QPointer<QScrollArea> area = f_list;
    QTimer::singleShot(50, this, [area] {
        if (area) shell::scroll_list_to_end(area);
    });
}

// Puts `rows` into the pool: which order each slot holds at once, how the
// rows look a slice per event-loop turn, cut by time, so no turn of a page
// flip takes longer than a frame. The prefill's last chunk ends here too, whether
// or not the prefill flag is still raised.
void OrderListBase::show_rows_now(const std::vector<ListRow>& rows, const RowStyleFn& style_fn) {
    ensure_row_pool(static_cast<int>(rows.size()));
    if (bar_for_growth_) {
        bar_for_growth_ = false;
        f_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    shown_rows_ = static_cast<int>(rows.size());
    current_row_widgets.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        auto& s = row_pool_[i];
        s.raw = rows[i];
        s.oid = rows[i].oid;
        if (!s.visible) {
            s.row_f->show();
            s.visible = true;
        }
        current_row_widgets.push_back({s.oid, s.row_f, s.chk, s.raw});
    }
    for (size_t i = rows.size(); i < row_pool_.size(); ++i) {
        auto& s = row_pool_[i];
        if (s.visible) {
            s.row_f->hide();
            s.visible = false;
        }
        s.oid.clear();
        s.raw = {};
    }
    // From the last row up: the list stands scrolled to its end, so the rows
    // in view take their look first.
    const size_t n = rows.size();
    styling_ = true;
    shell::Slicing how;
    how.room_check = true;
    how.first_now = true;
    how.done = [this] { styling_ = false; };
    fill_job_.start(
        this,
        [this, n, style_fn, to = size_t{0}]() mutable {
            if (to < n) {
                auto& s = row_pool_[n - 1 - to];
                paint_slot(s.row_f, s.chk, is_selected(s.oid), s.orig_bg);
                apply_style(s, style_fn(s.raw));
                ++to;
            }
            return to < n;
        },
        std::move(how));
}

void OrderListBase::prefill_rows(const std::vector<ListRow>& rows, const RowStyleFn& style_fn) {
    auto job = std::make_shared<std::pair<std::vector<ListRow>, RowStyleFn>>(rows, style_fn);
    // Only while staff leave the window alone, with a pause between slices.
    shell::Slicing how;
    how.room_check = true;
    how.first_now = true;
    how.ready = [this] { return !prefill_step_ok_ || prefill_step_ok_(); };
    how.wait = shell::pause_of(this, 800);
    how.next = shell::pause_of(this, 30);
    how.done = [this, job] { show_rows_now(job->first, job->second); };
    fill_job_.start(
        this,
        [this, job, end = size_t{0}]() mutable {
            const size_t n = job->first.size();
            if (end < n) {
                ensure_row_pool(static_cast<int>(end) + 1);
                apply_style(row_pool_[end], job->second(job->first[end]));
                ++end;
            }
            return end < n;
        },
        std::move(how));
}

void OrderListBase::prewarm_rows(int chunk, std::function<bool()> step_ok, std::function<void()> on_done) {
    const int target = per_page > 0 ? per_page : 50;
    // Rows while the turn's budget lasts, at most `chunk` a slice, with a
    // pause between slices and only while `step_ok` says the window is idle.
    shell::Slicing how;
    how.room_check = true;
    how.cap = std::max(0, chunk);
    how.first_now = true;
    how.ready = step_ok;
    how.wait = shell::pause_of(this, 1000);
    how.next = shell::pause_of(this, 30);
    how.done = [this, step_ok, on_done] {
        const auto& cur = controller().current_page_name;
        if (!cur || *cur != objectName().toStdString()) {
            prefill_mode_ = true;
            prefill_step_ok_ = step_ok;
            try {
                on_show();
            } catch (const std::exception& ex) {
                spdlog::warn("預建清單後填入資料失敗(切到本頁時會再查一次): {}", ex.what());
            }
            prefill_mode_ = false;
        }
        if (on_done) on_done();
    };
    prewarm_job_.start(
        this,
        [this, target] {
            if (static_cast<int>(row_pool_.size()) >= target) return false;
            ensure_row_pool(static_cast<int>(row_pool_.size()) + 1);
            // Beyond the rows shown, a new row waits hidden.
            auto& s = row_pool_.back();
            if (shown_rows_ && row_pool_.size() > static_cast<size_t>(*shown_rows_) && s.visible) {
                s.row_f->hide();
                s.visible = false;
            }
            return static_cast<int>(row_pool_.size()) < target;
        },
        std::move(how));
}

// ------------------------------------------------------------ columns

void OrderListBase::drag_column(int col_idx, int dx) {
    if (col_idx < 0 || col_idx + 1 >= static_cast<int>(col_weights.size())) return;
    int sum = 0;
    for (int w : col_weights) sum += w;
    const double per_px = static_cast<double>(sum) / std::max(1, f_header ? f_header->width() : 1);
    const int delta = static_cast<int>(dx * per_px);
    const auto a = static_cast<size_t>(col_idx);
    if (col_weights[a] + delta < 40 || col_weights[a + 1] - delta < 40) return;
    col_weights[a] += delta;
    col_weights[a + 1] -= delta;
    update_column_widths();
}

void OrderListBase::update_column_widths() {
    auto apply = [this](QWidget* w) {
        if (auto* g = qobject_cast<QGridLayout*>(w->layout()))
            for (size_t c = 0; c < col_weights.size(); ++c)
                g->setColumnStretch(static_cast<int>(c), col_weights[c]);
    };
    if (f_header) apply(f_header);
    for (auto& s : row_pool_) apply(s.row_f);
}

}  // namespace tw::ui
