// The income, item, customer, payment-method and profit-and-loss views, each
// drawn anew into its frame from the reports reads.
#include <spdlog/spdlog.h>

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/fitting_table.h"
#include "shell/frame_budget.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/database.h"
#include "store/ledger.h"
#include "store/money.h"
#include "store/report_queries.h"
#include "ui/reports/card_row.h"
#include "ui/reports/reports_page.h"

namespace tw::ui {
namespace {

// Rows a table shows at most without scrolling, at the largest window.
constexpr int FIRST_SLICE_ROWS = 40;

// The unit is appended as given, so a caller that wants a gap puts it inside the unit, as in " 件";
// with the default nothing follows the number.
QString count_text(int64_t v, const char* unit = "") {
    return to_q(format_thousands(v) + unit);
}

// Takes a zero-based index: 0 gives "🥇 1" and 3 gives "4". The medal texts carry their own
// numeral, so the three entries must stay in rank order.
QString rank_text(std::size_t i) {
    static const char* MEDALS[] = {"🥇 1", "🥈 2", "🥉 3"};
    return i < 3 ? QString::fromUtf8(MEDALS[i]) : QString::number(i + 1);
}

// The row must already exist, so the row count is set before this is called. The table takes
// ownership of each new item and deletes the one it replaces, which is how a reused table gets its
// new texts. An invalid colour, the default, leaves the text in the table's own colour.
void set_row(QTableWidget* t, int row, const QStringList& cells, const QColor& colour = QColor()) {
    for (int c = 0; c < cells.size(); ++c) {
        auto* it = new QTableWidgetItem(cells[c]);
        it->setTextAlignment(Qt::AlignCenter);
        // The editable flag is left out, so a cell can be selected but not changed, whatever edit
        // triggers the table has.
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        if (colour.isValid()) it->setForeground(colour);
        t->setItem(row, c, it);
    }
}

// Filled on the worker and only read once it reaches the drawing code. The cells and colours run
// parallel to the rows, one entry for each in the same order. They sit behind shared pointers
// because the table goes on reading them in later turns, after this struct is gone.
struct IncomeData {
    ::tw::reports::OrderTotals totals;
    int64_t ledger_cash = 0;
    int64_t wallet = 0;
    std::vector<::tw::reports::IncomeRow> rows;
    // The table's texts and colours, made on the worker.
    std::shared_ptr<std::vector<QStringList>> cells = std::make_shared<std::vector<QStringList>>();
    std::shared_ptr<std::vector<QColor>> colours = std::make_shared<std::vector<QColor>>();
    bool read_ok = false;  // false (also when the read threw): the money cards show the failure
};

}  // namespace

// The job runs on a worker and returns a closure, which then runs on the page's own thread.
// Anything that touches a widget belongs in that closure, never in the job itself. Each call takes
// a new generation number, and that makes the answers of all earlier reads stale.
void ReportsPage::run_read(std::function<std::function<void()>(DatabaseManager&)> job) {
    const int gen = ++read_gen_;
    // A table still being filled belongs to the view that is about to be replaced, so its fill
    // ends before the new read begins.
    view_fill_.stop();
    reading_ = true;
    DatabaseManager& db = *controller().db;
    QPointer<ReportsPage> self(this);
    // The page joins its readers before it goes; a late answer is dropped.
    read_workers_.start([this, self, gen, &db, job = std::move(job)] {
        std::function<void()> draw = job(db);
        // The page is the context object, so Qt discards the queued call if the page is destroyed
        // before it is delivered.
        QMetaObject::invokeMethod(
            this,
            [self, gen, draw = std::move(draw)] {
                // If reads 5 and 6 are started in quick succession, answer 5 finds the generation
                // at 6 and returns. It leaves the reading flag alone, since that now speaks for
                // read 6.
                if (!self || gen != self->read_gen_) return;
                // Cleared before drawing, not after: fill_table sets the flag again when it starts
                // a fill, and the test after the draw relies on seeing that.
                self->reading_ = false;
                draw();
                // A table or the archive cards still filling give it back as they end.
                if (!self->reading_) self->give_back_width();
            },
            Qt::QueuedConnection);
    });
}

void ReportsPage::log_read_failure(const char* what) {
    spdlog::error("報表讀取失敗: {}", what);
}

// A running worker is not interrupted; the new generation makes its answer be dropped on arrival.
// The flag has to be cleared here because a dropped answer returns before it would do so.
void ReportsPage::cancel_reads() {
    ++read_gen_;
    view_fill_.stop();
    reading_ = false;
}

// Puts a placeholder in the view's frame while the worker reads. The drawing closure calls
// begin_view for the same key again, which clears the placeholder away.
void ReportsPage::show_reading(const std::string& key) {
    QVBoxLayout* lay = begin_view(key);
    auto* text = new QLabel(QStringLiteral("系統分析中..."), frames.at(key));
    text->setObjectName(QStringLiteral("view_reading"));
    text->setAlignment(Qt::AlignCenter);
    text->setStyleSheet(QStringLiteral("font-size:24pt;font-weight:bold;color:%1;").arg(to_q(theme_)));
    lay->addWidget(text, 1);
}

// Returns at once and leaves the rows to be written by view_fill_ in slices, so the caller must
// not count on a filled table afterwards. The row count is set by the fill itself. A null colours
// pointer means the default text colour; otherwise it needs an entry for every row, as it is
// indexed alongside them.
void ReportsPage::fill_table(QTableWidget* t, std::shared_ptr<const std::vector<QStringList>> rows,
                             std::shared_ptr<const std::vector<QColor>> colours) {
    // The view's cards and header are drawn first; the table's first
    // screenful, laid out and drawn, on the turn after.
    reading_ = true;
    t->setUpdatesEnabled(false);
    // The callbacks below outlive this call and the table may be deleted before they run, so they
    // hold a guarded pointer and test it.
    QPointer<QTableWidget> table(t);
    shell::after_drawing(t, [table] {
        if (table) table->setUpdatesEnabled(true);
    });
    // Progress kept between turns and shared by the row step and the end of the slice. Rows before
    // "to" are written, and "to" is the next one to write.
    struct Fill {
        bool begun = false;
        int to = 0;
        int slice_from = -1;  // the slice's first row; -1 between slices
        // True while this slice has the model's signals blocked, which tells the end of the slice
        // that it must unblock them.
        bool quiet = false;
    };
    auto f = std::make_shared<Fill>();
    shell::Slicing how;
    // Closes a slice. Signals blocked by the row step are restored here; left blocked, the model
    // could no longer tell the view of later changes.
    how.slice_end = [table, f] {
        if (table && f->quiet) {
            table->model()->blockSignals(false);
            // Rows scrolled into view meanwhile are drawn with their texts.
            const int top = table->rowViewportPosition(f->slice_from);
            // "to" is one past the last row written: a slice that began at row 40 and ended with
            // "to" at 55 gives a band from the top of row 40 to the bottom of row 54.
            const int bottom = table->rowViewportPosition(f->to - 1) + table->rowHeight(f->to - 1);
            const QRect band(0, top, table->viewport()->width(), bottom - top);
            // The blocked signals asked for no repaint, so one is requested here, and only when
            // the band reaches the visible part. Slices wholly out of sight cost no drawing.
            if (band.intersects(table->viewport()->rect())) table->viewport()->update(band);
        }
        // Marks that no slice is open, so the next row step starts a new one at the current row.
        f->slice_from = -1;
    };
    // Ends the column handling that hold_fitted_columns began. The flag is cleared before the
    // width is given back, as run_read skipped that step while the fill was still going.
    how.done = [this, table] {
        if (auto* fitting = dynamic_cast<shell::FittingTable*>(table.data())) fitting->fix_fitted_columns();
        reading_ = false;
        give_back_width();
    };
    // The step writes at most one row per call and returns whether more remain, so a slice can end
    // between any two rows.
    view_fill_.start(
        this,
        [this, table, rows, colours, f] {
            // The table was deleted between turns, so there is nothing left to write to and the
            // fill is ended.
            if (!table) {
                view_fill_.stop();
                return false;
            }
            const int n = int(rows->size());
            // Every view's table is one (add_table); another keeps Qt's own fitting.
            auto* fitting = dynamic_cast<shell::FittingTable*>(table.data());
            // One-time setup, done even when there are no rows: a reused table then drops to zero
            // rows instead of keeping those of the last period.
            if (!f->begun) {
                f->begun = true;
                table->ensurePolished();
                // Must come before the first set_row, which needs its row to exist. A kept table
                // going from 50 rows to 20 loses its last 30 here; the first 20 are overwritten as
                // the fill proceeds.
                table->setRowCount(n);
                // The rows laid out now, with the drawing this turn brings
                // anyway, rather than on the view's own timer, which repaints
                // it all again.
                table->doItemsLayout();
                if (fitting) fitting->hold_fitted_columns();
            }
            if (f->slice_from < 0) {
                f->slice_from = f->to;
                // Rows below the first screenful go in without a word to the
                // view: it reads them when they scroll in, and each word
                // would repaint it.
                f->quiet = f->to >= FIRST_SLICE_ROWS;
                if (f->quiet) table->model()->blockSignals(true);
            }
            // With an empty result the step falls straight through and returns false, which ends
            // the fill.
            if (f->to < n) {
                set_row(table, f->to, (*rows)[size_t(f->to)], colours ? (*colours)[size_t(f->to)] : QColor());
                if (fitting) fitting->measure_rows(f->to, f->to + 1);
                ++f->to;
            }
            // The turn that puts the view up fills no more than a screenful:
            // the view's own first drawing follows it in the same turn.
            if (f->slice_from == 0 && f->to >= std::min(n, FIRST_SLICE_ROWS)) view_fill_.end_slice();
            return f->to < n;
        },
        std::move(how));
}

// Both the placeholder and the finished view start here. After the frame is cleared, the card maps
// and the table, note and warning pointers are reset, since they referred to the previous drawing.
// The frame owns the returned layout, and Qt lets a widget have just one, so the old layout must
// be gone before this one is made.
QVBoxLayout* ReportsPage::begin_view(const std::string& key) {
    QFrame* f = frames.at(key);
    drawing_view_ = key;
    clear_frame(f);
    view_cards.clear();
    view_card_lines.clear();
    view_table = nullptr;
    view_note = nullptr;
    header_warning = nullptr;
    auto* lay = new QVBoxLayout(f);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    return lay;
}

// Reuses the cards kept from the last drawing when they have the same shape, changing only their
// texts and colours; otherwise it builds them anew and remembers them. Icons are neither compared
// nor refreshed on reuse, so a title is taken to keep its icon.
void ReportsPage::add_cards(QVBoxLayout* lay, QWidget* parent, const std::vector<Card>& cards, int gap_below,
                            int value_pt) {
    // Both paths build the sheet here, so the text comparison on reuse finds an unchanged colour
    // to be equal.
    const auto value_sheet = [value_pt](const QString& colour) {
        return QStringLiteral("font-family:Arial;font-size:%1pt;font-weight:bold;color:%2;border:none;")
            .arg(value_pt)
            .arg(colour);
    };
    KeptView* kept = kept_view();
    // The same shape means the same number of cards with the same titles in the same order, each
    // with a live value label. For the main line only its presence counts, since its text can be
    // replaced but a missing label cannot.
    const auto same_cards = [&cards](const KeptView& k) {
        if (k.card_labels.size() != cards.size()) return false;
        for (std::size_t i = 0; i < cards.size(); ++i)
            if (k.card_labels[i].title != QString::fromUtf8(cards[i].title) || !k.card_labels[i].value ||
                bool(k.card_labels[i].main_line) != !cards[i].main_line.isEmpty())
                return false;
        return true;
    };
    if (kept && kept->cards && kept->cards->parentWidget() == parent && same_cards(*kept)) {
        for (std::size_t i = 0; i < cards.size(); ++i) {
            const KeptCard& k = kept->card_labels[i];
            k.value->setText(cards[i].value);
            const QString sheet = value_sheet(cards[i].colour);
            // Setting a style sheet makes Qt restyle the label even when the text is identical, so
            // it is done only on a real change, such as the net profit turning negative.
            if (k.value->styleSheet() != sheet) k.value->setStyleSheet(sheet);
            // The maps were emptied by begin_view, so reused labels have to be entered again just
            // as new ones are.
            view_cards[k.title] = k.value;
            if (k.main_line) {
                k.main_line->setText(cards[i].main_line);
                view_card_lines[k.title] = k.main_line;
            }
        }
        lay->addWidget(kept->cards);
        // Adding a widget to a layout does not show one that was explicitly hidden, so it is shown
        // here.
        kept->cards->show();
        lay->addSpacing(gap_below);
        return;
    }
    // The kept cards do not fit. Deleting their box deletes the labels in it, so the list of
    // pointers to them is emptied before the new ones are recorded.
    if (kept) {
        delete kept->cards;
        kept->card_labels.clear();
    }
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("view_cards"));
    // Cards too wide for one row stand in two rather than widen the window.
    auto* row = new reports::CardRow(10);
    box->setLayout(row);
    for (const Card& c : cards) {
        auto* card = new QFrame(box);
        card->setObjectName(QStringLiteral("view_card"));
        // The selector names the card itself, which keeps the border and background from passing
        // down to the labels inside it.
        card->setStyleSheet(
            QStringLiteral("QFrame#view_card{background:white;border-radius:8px;border:1px solid #E5E7EB;}"));
        auto* cl = new QVBoxLayout(card);
        cl->setContentsMargins(15, 10, 15, 10);
        auto* t = new QLabel(card);
        t->setStyleSheet(QStringLiteral("font-weight:bold;color:#6B7280;border:none;"));
        shell::ui_emoji::set_text_with_image(
            t, QStringLiteral(" ") + QString::fromUtf8(c.title),
            shell::get_local_emoji(QString::fromUtf8(c.icon), QSize(20, 20)));
        // Titles and names wrap rather than widen the row past a windowed screen.
        shell::wrap_text(t);
        cl->addWidget(t);
        const QString title = QString::fromUtf8(c.title);
        // Stays null for a card without a main line. The null is stored with the kept card, and
        // same_cards later compares against it.
        QLabel* m = nullptr;
        if (!c.main_line.isEmpty()) {
            m = new QLabel(c.main_line, card);
            // Item names are shown here. Plain text keeps a name that contains markup from being
            // read as rich text, which a label would otherwise detect by itself.
            m->setTextFormat(Qt::PlainText);
            m->setStyleSheet(QStringLiteral("font-size:18pt;font-weight:bold;border:none;"));
            shell::wrap_text(m);
            cl->addWidget(m);
            view_card_lines[title] = m;
        }
        auto* v = new QLabel(c.value, card);
        v->setTextFormat(Qt::PlainText);
        v->setStyleSheet(value_sheet(c.colour));
        cl->addWidget(v);
        view_cards[title] = v;
        row->addWidget(card);
        // Pushed in the order of the cards, because reuse matches them by index.
        if (kept) kept->card_labels.push_back({title, v, m});
    }
    lay->addWidget(box);
    lay->addSpacing(gap_below);
    if (kept) kept->cards = box;
}

// Hands back the kept table if it still belongs to this frame, with new headings but its old rows,
// so the caller must set the row count. The radius applies only to a new table. The optional fresh
// flag tells the caller whether column modes and widths still need setting.
QTableWidget* ReportsPage::add_table(QVBoxLayout* lay, QWidget* parent, const QStringList& headings,
                                     int radius, bool* fresh) {
    KeptView* kept = kept_view();
    if (kept && kept->table && kept->table->parentWidget() == parent) {
        // Found by the object name given to the table below, so the two names must stay the same.
        auto* t = kept->table->findChild<QTableWidget*>(QStringLiteral("view_table"));
        t->setColumnCount(int(headings.size()));
        t->setHorizontalHeaderLabels(headings);
        lay->addWidget(kept->table, 1);
        kept->table->show();
        view_table = t;
        if (fresh) *fresh = false;
        return t;
    }
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("table_box"));
    box->setStyleSheet(
        QStringLiteral("QFrame#table_box{background:white;border:1px solid #E5E7EB;border-radius:%1px;}")
            .arg(radius));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(5, 5, 5, 5);
    auto* t = new shell::FittingTable(0, int(headings.size()), box);
    t->setObjectName(QStringLiteral("view_table"));
    t->setHorizontalHeaderLabels(headings);
    t->verticalHeader()->hide();
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A bar that came and went with the number of rows would change the width left for the columns
    // and make the stretched ones shift.
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The starting mode for every view; the income view replaces it on a fresh table.
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    bl->addWidget(t);
    lay->addWidget(box, 1);
    if (kept) kept->table = box;
    view_table = t;
    if (fresh) *fresh = true;
    return t;
}

QLabel* ReportsPage::add_note(QVBoxLayout* lay, QWidget* parent, const QString& text) {
    lay->addSpacing(8);
    auto* n = new QLabel(text, parent);
    n->setObjectName(QStringLiteral("view_note"));
    shell::wrap_text(n);
    n->setStyleSheet(QStringLiteral("font-size:12pt;color:#6B7280;"));
    lay->addWidget(n);
    view_note = n;
    return n;
}

// The worker makes the four reads and also the table's texts, so the drawing closure only places
// finished strings. The period bounds are captured by value because both closures outlive this
// call.
void ReportsPage::render_income_table(const std::string& s, const std::string& e) {
    show_reading("income");
    read_then_draw<IncomeData>(
        [s, e](DatabaseManager& db) {
            IncomeData d;
            // Gathers the outcome of all four reads: if one fails, read_ok is false and all five
            // money cards are drawn as failed, even those whose own read succeeded.
            ReadGroup reads(db);
            d.totals = reads.take(::tw::reports::order_totals(db, s, e));
            d.ledger_cash = reads.take(ledger::paid_cash_between(db, s, e));
            d.wallet = reads.take(::tw::reports::wallet_cash(db, s, e));
            d.rows = reads.take(::tw::reports::income_rows(db, s, e));
            d.read_ok = !reads.failed();
            d.cells->reserve(d.rows.size());
            d.colours->reserve(d.rows.size());
            for (const auto& r : d.rows) {
                // The cells follow the order of the seven headings below. Cutting the date at 16
                // characters turns "2024-05-01 14:30:22" into "2024-05-01 14:30", and a shorter
                // date is kept whole. An empty payment method is shown as unpaid.
                d.cells->push_back(
                    {to_q(r.oid), to_q(r.date.substr(0, 16)), to_q(r.cust_name), to_q(r.staff),
                     dollars_q(r.total),
                     r.payment_method.empty() ? QStringLiteral("未付") : to_q(r.payment_method),
                     to_q(r.status)});
                d.colours->push_back(r.status == "已取件" ? QColor(QStringLiteral("green"))
                                                          : QColor(Qt::black));
            }
            return d;
        },
        [this, s, e](const IncomeData& d) {
            QVBoxLayout* lay = begin_view("income");
            QFrame* f = frames.at("income");
            const bool ok = d.read_ok;
            add_cards(
                lay, f,
                {{"👔", "接單應收總計", dollars_or_failed_q(d.totals.total, ok), QStringLiteral("#1565C0")},
                 {"✅", "已收帳款(依收款日)", dollars_or_failed_q(d.ledger_cash, ok),
                  QStringLiteral("#2E7D32")},
                 {"📦", "待收帳款 (未收款)", dollars_or_failed_q(d.totals.unpaid, ok),
                  QStringLiteral("#E65100")},
                 {"💳", "期間淨儲值入帳", dollars_or_failed_q(d.wallet, ok), QStringLiteral("#7B1FA2")},
                 {"💰", "總現金流 (實收+儲值)", dollars_or_failed_q(d.ledger_cash + d.wallet, ok),
                  QStringLiteral("#D32F2F")}},
                15);
            // The test is for equality with the display limit, so a period with exactly that many
            // rows carries the note too.
            const QString warning = int64_t(d.rows.size()) == ::tw::reports::INCOME_DISPLAY_LIMIT
                                        ? to_q("*資料量龐大，畫面僅顯示最新 " +
                                               std::to_string(::tw::reports::INCOME_DISPLAY_LIMIT) +
                                               " 筆，完整資料請點擊左側「匯出」")
                                        : QString();
            lay->addWidget(draw_header(f, QStringLiteral("業績與未收款對帳表"), s, e, warning));
            bool fresh = false;
            QTableWidget* t = add_table(
                lay, f,
                QStringList{QStringLiteral("銷售單號"), QStringLiteral("日期"), QStringLiteral("顧客"),
                            QStringLiteral("人員"), QStringLiteral("應收總額"), QStringLiteral("付款狀態"),
                            QStringLiteral("單據狀態")},
                0, &fresh);
            // A kept table already has its modes and widths. Setting them again would undo any
            // column the user has dragged.
            if (fresh) {
                t->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
                const int widths[] = {120, 120, 120, 80, 80, 120, 80};
                for (int c = 0; c < 7; ++c) t->setColumnWidth(c, widths[c]);
                // Order numbers, dates and amounts are never cut.
                for (int c : {0, 1, 4})
                    t->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
                // The last column takes up whatever width the others leave.
                t->horizontalHeader()->setStretchLastSection(true);
            }
            fill_table(t, d.cells, d.colours);
        });
}

// One read supplies both the cards and the table. The order in which the groups arrive is used as
// the ranking.
void ReportsPage::render_item_analysis(const std::string& s, const std::string& e) {
    show_reading("items");
    read_then_draw<Result<std::vector<::tw::reports::ItemGroup>>>(
        [s, e](DatabaseManager& db) { return ::tw::reports::item_groups(db, s, e); },
        [this, s, e](const Result<std::vector<::tw::reports::ItemGroup>>& read) {
            const auto& rows = read.value;
            QVBoxLayout* lay = begin_view("items");
            QFrame* f = frames.at("items");
            lay->addWidget(draw_header(f, QStringLiteral("服務項目分析"), s, e));
            int64_t pieces = 0;
            // The comparison is strict, so the earlier group wins a tie: subtotals of 500, 900 and
            // 900 give the second group. The pointer refers into the read's own rows and is used
            // only during this draw.
            const ::tw::reports::ItemGroup* revenue = nullptr;
            for (const auto& r : rows) {
                pieces += r.qty;
                if (!revenue || r.subtotal > revenue->subtotal) revenue = &r;
            }
            // Taking the first group as the one with the highest count holds only while
            // item_groups returns the largest quantity first. The rank column depends on that
            // order as well.
            const ::tw::reports::ItemGroup* volume = rows.empty() ? nullptr : &rows.front();
            auto name = [](const ::tw::reports::ItemGroup* g) {
                return g ? to_q(g->item) : QStringLiteral("無");
            };
            add_cards(lay, f,
                      {{"🔥", "帶客王 (最高數量)", count_text(volume ? volume->qty : 0, " 件"),
                        QStringLiteral("#FF7043"), name(volume)},
                       {"💎", "營收貢獻王", dollars_or_failed_q(revenue ? revenue->subtotal : 0, read.ok),
                        QStringLiteral("#7E57C2"), name(revenue)},
                       {"🧺", "總洗滌處理件數", count_text(pieces, " 件"), QStringLiteral("#29B6F6"),
                        QStringLiteral("期間總計")},
                       {"🏷️", "處理品項種類", count_text(int64_t(rows.size()), " 種"),
                        QStringLiteral("#26A69A"), QStringLiteral("多樣性")}},
                      20, 16);
            QTableWidget* t =
                add_table(lay, f,
                          QStringList{QStringLiteral("銷售排名"), QStringLiteral("洗滌項目名稱"),
                                      QStringLiteral("總處理件數"), QStringLiteral("創造產值 (原價)")},
                          8);
            // Held by a shared pointer because fill_table goes on reading the texts after this
            // closure has returned.
            auto cells = std::make_shared<std::vector<QStringList>>();
            cells->reserve(rows.size());
            for (std::size_t i = 0; i < rows.size(); ++i)
                cells->push_back({rank_text(i), to_q(rows[i].item), count_text(rows[i].qty, " 件"),
                                  dollars_q(rows[i].subtotal)});
            fill_table(t, cells, nullptr);
        });
}

// The cards are worked out over every customer read, while the table shows only the first ones up
// to the display limit.
void ReportsPage::render_customer_rank(const std::string& s, const std::string& e) {
    show_reading("rank");
    read_then_draw<Result<std::vector<::tw::reports::CustomerGroup>>>(
        [s, e](DatabaseManager& db) { return ::tw::reports::customer_groups(db, s, e); },
        [this, s, e](const Result<std::vector<::tw::reports::CustomerGroup>>& read) {
            const auto& rows = read.value;
            QVBoxLayout* lay = begin_view("rank");
            QFrame* f = frames.at("rank");
            const std::size_t limit = ::tw::reports::CUSTOMER_DISPLAY_LIMIT;
            // The rows here are not cut to the limit beforehand, so the note appears only when
            // some really are left out of the table.
            const QString warning = rows.size() > limit
                                        ? to_q("*顧客眾多，畫面僅顯示前 " + std::to_string(limit) +
                                               " 名，完整資料請點擊左側「匯出」")
                                        : QString();
            lay->addWidget(draw_header(f, QStringLiteral("顧客消費排行"), s, e, warning));
            // The top-ten sum takes the first ten rows, so it relies on customers arriving with
            // the highest total first; with fewer than ten it equals the sum of all. The average
            // divides whole numbers and drops the remainder: 1000 over 3 orders gives 333, and no
            // orders gives 0.
            int64_t top10 = 0, all = 0, orders = 0;
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (i < 10) top10 += rows[i].total;
                all += rows[i].total;
                orders += rows[i].count;
            }
            add_cards(
                lay, f,
                {{"👥", "期間消費總人數", count_text(int64_t(rows.size()), " 人"), QStringLiteral("#1565C0")},
                 {"👑", "前十名貢獻額", dollars_or_failed_q(top10, read.ok), QStringLiteral("#E65100")},
                 {"📈", "平均客單價", dollars_or_failed_q(orders > 0 ? all / orders : 0, read.ok),
                  QStringLiteral("#2E7D32")}},
                20);
            QTableWidget* t = add_table(
                lay, f,
                QStringList{QStringLiteral("排名"), QStringLiteral("顧客姓名"), QStringLiteral("消費次數"),
                            QStringLiteral("消費總額 (應收)"), QStringLiteral("平均客單價")});
            const std::size_t shown = std::min(rows.size(), limit);
            auto cells = std::make_shared<std::vector<QStringList>>();
            cells->reserve(shown);
            for (std::size_t i = 0; i < shown; ++i) {
                const auto& r = rows[i];
                cells->push_back({rank_text(i), to_q(r.name), count_text(r.count, " 次"), dollars_q(r.total),
                                  dollars_q(r.count > 0 ? r.total / r.count : 0)});
            }
            fill_table(t, cells, nullptr);
        });
}

// The table is short enough to be written in one go, without fill_table. The reading flag
// therefore stays clear after the draw, and run_read gives the width back at once.
void ReportsPage::render_payment_summary(const std::string& s, const std::string& e) {
    show_reading("pay");
    read_then_draw<Result<::tw::reports::PaySummary>>(
        [s, e](DatabaseManager& db) { return ::tw::reports::pay_summary_data(db, s, e); },
        [this, s, e](const Result<::tw::reports::PaySummary>& read) {
            const ::tw::reports::PaySummary& p = read.value;
            QVBoxLayout* lay = begin_view("pay");
            QFrame* f = frames.at("pay");
            lay->addWidget(draw_header(f, QStringLiteral("付款方式彙總"), s, e));
            int64_t cash = 0, base = 0, unpaid = 0;
            for (const auto& r : p.rows) {
                // The unpaid row is set aside before the sums, so it enters neither the cash
                // received nor the base for the shares. The amount is assigned, not added, which
                // expects a single such row.
                if (r.method == ::tw::reports::UNPAID) {
                    unpaid = r.amount;
                    continue;
                }
                base += r.amount;
                // Methods whose name contains "儲值" count towards the base but not the cash. With
                // 700 in cash and 300 paid from stored value, the base is 1000, the cash card
                // shows 700 and the shares are 70.0% and 30.0%.
                if (r.method.find("儲值") == std::string::npos) cash += r.amount;
            }
            add_cards(lay, f,
                      {{"💵", "訂單現金收款", dollars_or_failed_q(cash, read.ok), QStringLiteral("#2E7D32")},
                       {"💳", "儲值入帳(現金)", dollars_or_failed_q(p.topup_sum, read.ok),
                        QStringLiteral("#7B1FA2")},
                       {"📦", "待收(未付)", dollars_or_failed_q(unpaid, read.ok), QStringLiteral("#E65100")}},
                      20);
            QTableWidget* t = add_table(lay, f,
                                        QStringList{QStringLiteral("付款方式"), QStringLiteral("筆數"),
                                                    QStringLiteral("金額"), QStringLiteral("佔訂單收款比")});
            // Either figure is enough to show the row, so top-ups that net to zero still appear
            // with their count.
            const bool topups = p.topup_count != 0 || p.topup_sum != 0;
            t->setRowCount(int(p.rows.size()) + (topups ? 1 : 0));
            int i = 0;
            for (const auto& r : p.rows) {
                QString share = QStringLiteral("-");
                // Without the check on the base, a period with only unpaid orders or zero amounts
                // would divide by zero; such rows keep the dash.
                if (r.method != ::tw::reports::UNPAID && base > 0)
                    share = QString::number(double(r.amount) * 100.0 / double(base), 'f', 1) +
                            QStringLiteral("%");
                // Leaves the index one past the last method, which is the extra row reserved above
                // for the top-ups.
                set_row(t, i++, {to_q(r.method), count_text(r.count), dollars_q(r.amount), share});
            }
            if (topups)
                set_row(t, i,
                        {QStringLiteral("💳 會員儲值入帳"), count_text(p.topup_count), dollars_q(p.topup_sum),
                         QStringLiteral("(另計)")});
            add_note(lay, f,
                     QStringLiteral(
                         "※「儲值金」為訂單付款方式(消費時已無新現金);「會員儲值入帳」才是儲值當下實收的現金"
                         "(不含優惠贈送金)。"));
        });
}

// Draws the three totals and one row per expense category, written directly like the payment
// table. The note at the end states what revenue and expenses include.
void ReportsPage::render_pl_summary(const std::string& s, const std::string& e) {
    show_reading("pl");
    read_then_draw<Result<::tw::reports::PlData>>(
        [s, e](DatabaseManager& db) { return ::tw::reports::pl_data(db, s, e); },
        [this, s, e](const Result<::tw::reports::PlData>& read) {
            const ::tw::reports::PlData& pl = read.value;
            QVBoxLayout* lay = begin_view("pl");
            QFrame* f = frames.at("pl");
            lay->addWidget(draw_header(f, QStringLiteral("損益摘要"), s, e));
            // Worked out once, as it gives both the amount on the card and its colour. A profit of
            // exactly zero counts as green.
            const int64_t profit = pl.profit();
            add_cards(
                lay, f,
                {{"💰", "期間營收(現金)", dollars_or_failed_q(pl.revenue, read.ok), QStringLiteral("#2E7D32")},
                 {"🧾", "期間支出", dollars_or_failed_q(pl.total_expenses, read.ok),
                  QStringLiteral("#D32F2F")},
                 {"📈", "淨利", dollars_or_failed_q(profit, read.ok),
                  profit >= 0 ? QStringLiteral("#2E7D32") : QStringLiteral("#D32F2F")}},
                20);
            QTableWidget* t = add_table(
                lay, f,
                QStringList{QStringLiteral("支出分類"), QStringLiteral("筆數"), QStringLiteral("金額")});
            // One row with a message stands in for an empty table. Setting the count to 1 also
            // drops the categories a kept table still holds from the last period.
            if (pl.groups.empty()) {
                t->setRowCount(1);
                set_row(t, 0, {QStringLiteral("(期間無支出紀錄)"), QString(), QString()});
            } else {
                t->setRowCount(int(pl.groups.size()));
                for (int i = 0; i < int(pl.groups.size()); ++i) {
                    const auto& g = pl.groups[i];
                    set_row(t, i, {to_q(g.category), count_text(g.count), dollars_q(g.sum)});
                }
            }
            add_note(
                lay, f,
                QStringLiteral(
                    "※ 進貨基礎:營收=訂單現金收款+儲值入帳;支出=日常支出+固定支出+進貨成本(進貨當下記帳)。"
                    "盤點僅校正庫存、不影響帳務。"));
        });
}

}  // namespace tw::ui
