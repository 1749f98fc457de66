// The reconciliation views: scan-to-pay records with the open refund jobs and
// the false-success correction, and the archive of deleted orders with its
// detail and restore. Every change goes through the store's operations after
// the sensitive-action gate.
#include <QEvent>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTableWidget>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <nlohmann/json.hpp>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/fitting_table.h"
#include "shell/frame_budget.h"
#include "shell/laundry_app.h"
#include "shell/live_scale.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/money.h"
#include "store/refund_jobs.h"
#include "store/report_queries.h"
#include "store/void_archive.h"
#include "ui/reports/reports_page.h"

namespace tw::ui {
namespace {

constexpr const char* IDSP = "\u3000";  // ideographic space between parts

// The fixed size overrides the layout's own sizing, so a caption longer than w pixels does not
// widen the button or push its neighbours. The texts are passed as UTF-8 literals, hence the
// fromUtf8 conversions.
QPushButton* small_button(QWidget* parent, const char* text, const char* role, int w, int h,
                          std::function<void()> fn) {
    auto* b = shell::make_button(parent, QString::fromUtf8(text), QString::fromUtf8(role),
                                 QStringLiteral("sm"), QString(), std::move(fn), w);
    b->setFixedSize(w, h);
    return b;
}

// The text comes from stored records. A QLabel left on automatic format would take a value that
// looks like HTML as rich text, so the format is set to plain before the text goes in.
QLabel* plain(QWidget* parent, const std::string& text, const QString& style = {}) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(to_q(text));
    if (!style.isEmpty()) l->setStyleSheet(style);
    return l;
}

// Keeps a table cell to the first line of a stored message: "a\nb" gives "a", and a text with no
// newline comes back whole. An empty string stays empty.
std::string first_line(const std::string& s) {
    const auto nl = s.find('\n');
    return nl == std::string::npos ? s : s.substr(0, nl);
}

// Older and imported rows store "未付" for an unpaid order.
bool paid(const void_archive::VoidedOrderRecord& r) {
    return !is_unpaid_pm(std::optional<std::string>(r.payment_method));
}

// Reads a field of a stored order copy as text, whatever its JSON type: the string "3" and the
// number 3 both give 3, since dump() would put quotes round a string. A non-object, a missing key
// and null all give an empty string, which callers replace with their own default. The contains()
// test must come first, because operator[] on a const object requires the key to exist.
std::string str(const nlohmann::ordered_json& j, const char* key) {
    if (!j.is_object() || !j.contains(key) || j[key].is_null()) return {};
    return j[key].is_string() ? j[key].get<std::string>() : j[key].dump();
}

// Rows tall enough for one column's text wrapped at that column's width: sized
// once the columns stand after a fill, and again only when that column's
// width changes (the window resized), by time slices on a long table. Rows of
// the same text are measured once a pass.
class WrappedRows : public QObject {
public:
    // The view is the QObject parent, so this helper goes with the table and needs no other owner.
    // fill_scan_rows finds it again among the table's children. Resizes of other columns are
    // ignored, since only this column's width decides how its text wraps.
    WrappedRows(QTableView* view, int column) : QObject(view), view_(view), column_(column) {
        connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int c, int, int) {
            if (c == column_) refit();
        });
        view->installEventFilter(this);
    }
    // After the rows went in, or when the column's width changed.
    void refit() {
        // Many resize signals in one turn, as while a window edge is dragged, lead to a single
        // fit: the first sets queued_ and the rest return here.
        if (queued_) return;
        queued_ = true;
        // Once the header has settled the widths of this turn.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the fit starts, so a width change that arrives while rows are still
            // being sized can queue another pass. The cached heights go too, as they hold only for
            // the width and font they were measured with.
            queued_ = false;
            heights_.clear();
            width_ = view_->columnWidth(column_);
            fit_rows();
        });
    }

protected:
    // The heights are measured in the view's font: a new font (the interface
    // scale) measures them again once the change has reached every widget.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == view_ && e->type() == QEvent::FontChange) shell::after_live_scale(this, [this] { refit(); });
        return false;
    }

private:
    // The text's height laid out as the view draws a wrapped cell: between
    // words, or anywhere in a word longer than the line.
    int text_height(const QString& text, int width) const {
        // Builds the text line by line. Each line must get its width before the next is created,
        // because the width decides how much text it takes and where the next one starts. Negative
        // leading counts as zero. The sum is rounded up so the last line is not cut: three lines
        // of 17.2 with leading 0.5 make 53.1, returned as 54.
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        QTextLayout layout(text, view_->font());
        layout.setTextOption(option);
        const qreal leading = QFontMetricsF(view_->font()).leading();
        qreal height = 0;
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, height));
            height += line.height() + std::max<qreal>(0, leading);
        }
        layout.endLayout();
        return int(std::ceil(height));
    }

    // The rows' heights a slice a turn; a newer fit drops the one under way.
    void fit_rows() {
        const int margin = view_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view_) + 1;
        const int grid = view_->showGrid() ? 1 : 0;
        // The width left for text once the grid line and the margin on both sides are taken off.
        // For a 300 px column with a grid and a style margin of 2, margin is 3 and the result is
        // 300 - 1 - 6 = 293. The lower bound of 1 keeps the layout width positive for a very
        // narrow column.
        const int line_width = std::max(1, width_ - grid - 2 * margin);
        const int floor = view_->verticalHeader()->defaultSectionSize();
        shell::Slicing how;
        how.first_now = true;
        fit_job_.start(
            this,
            [this, grid, line_width, floor, r = 0]() mutable {
                // The model and its row count are read again on each call, because the table can
                // be emptied or refilled between slices. The answer says whether rows remain, so
                // an empty table ends at once.
                const QAbstractItemModel* model = view_->model();
                const int n = model->rowCount();
                if (r >= n) return false;
                const QString text = model->index(r, column_).data(Qt::DisplayRole).toString();
                // Equal texts share one measurement per pass. The stored value is the finished row
                // height, not the bare text height: with a floor of 30 and 18 px lines, one line
                // gives 18 + 1 + 6 = 25 and is raised to 30, while two lines give 36 + 1 + 6 = 43.
                auto it = heights_.constFind(text);
                // A little room above and below, so wrapped lines clear the grid.
                if (it == heights_.cend())
                    it = heights_.insert(text, std::max(floor, text_height(text, line_width) + grid + 6));
                // Setting a height makes the vertical header announce a resize and lay out again,
                // so rows that already have the right height are left alone.
                if (view_->rowHeight(r) != *it) view_->setRowHeight(r, *it);
                ++r;
                return r < n;
            },
            std::move(how));
    }

    QTableView* view_;
    int column_;
    // Taken once at the start of a pass, so every row of that pass is measured against the same
    // width as the cached heights.
    int width_ = 0;
    shell::SlicedJob fit_job_;
    bool queued_ = false;
    QHash<QString, int> heights_;
};

}  // namespace

// Turns a status code into the words for the table by dropping what stands before the first space
// of its label: a label "X Y Z" gives "Y Z", and one with no space is used whole. A code without a
// label is shown as stored, and an empty one as "?", so the cell is never blank for an unknown
// status.
std::string ReportsPage::scan_status_text(const std::string& status) {
    const auto it = SCAN_STATUS_LABEL.find(status);
    if (it == SCAN_STATUS_LABEL.end()) return status.empty() ? "?" : status;
    const std::string& label = it->second;
    const auto sp = label.find(' ');
    return sp == std::string::npos ? label : label.substr(sp + 1);
}

namespace {

// What the scan view reads on the page's worker: the records of the range and
// the open refund jobs (none when they could not be read).
struct ScanData {
    Result<std::vector<::tw::reports::ScanRecord>> rows;
    // Three cases matter to render_refund_jobs: no value means the read failed, an empty list
    // means no open job, and anything else is listed. If the read throws, read_then_draw hands
    // over a default ScanData, whose jobs have no value, so that also shows as a failed read.
    std::optional<std::vector<refunds::RefundJob>> jobs;
};

}  // namespace

// Entry point of the reconciliation view, also called after a refund job or a correction is
// settled so the figures come fresh from the database. The worker gathers both lists into one
// ScanData, and the drawing on the UI thread uses only that. The dates are captured by value
// because both lambdas outlive this call.
void ReportsPage::render_scan_records(const std::string& s, const std::string& e) {
    show_reading("scan");
    read_then_draw<ScanData>(
        [s, e](DatabaseManager& db) {
            ScanData d;
            d.jobs = refunds::open_refund_jobs(db);
            d.rows = ::tw::reports::scan_data(db, s, e);
            return d;
        },
        [this, s, e](const ScanData& d) { draw_scan_records(s, e, d.rows, d.jobs); });
}

void ReportsPage::draw_scan_records(const std::string& s, const std::string& e,
                                    const Result<std::vector<::tw::reports::ScanRecord>>& read,
                                    const std::optional<std::vector<refunds::RefundJob>>& jobs) {
    QVBoxLayout* lay = begin_view("scan");
    QFrame* f = frames.at("scan");
    lay->addWidget(draw_header(f, QStringLiteral("掃碼交易對帳"), s, e));
    const auto& rows = read.value;
    // One pass sorts the records into the three cards. Records of 300 and 200 with success, 200
    // refunded and 150 pending give 2 records and $500, 1 record and $200, and 1 open. Any other
    // status stays in the table but counts in none of the cards.
    int64_t ok_n = 0, ok_sum = 0, ref_n = 0, ref_sum = 0, open_n = 0;
    for (const auto& r : rows) {
        if (r.status == "success") {
            ++ok_n;
            ok_sum += r.amount;
        } else if (r.status == "refunded") {
            ++ref_n;
            ref_sum += r.amount;
        } else if (r.status == "uncertain" || r.status == "pending") {
            ++open_n;
        }
    }
    add_cards(lay, f,
              {{"💳", "收款成功",
                read ? to_q(std::to_string(ok_n) + " 筆 / $" + format_thousands(ok_sum)) : READ_FAILED_Q,
                QStringLiteral("#2E7D32")},
               {"↩️", "已退款",
                read ? to_q(std::to_string(ref_n) + " 筆 / $" + format_thousands(ref_sum)) : READ_FAILED_Q,
                QStringLiteral("#7B1FA2")},
               {"⚠️", "待處理/不確定", to_q(std::to_string(open_n) + " 筆"),
                open_n ? QStringLiteral("#E65100") : QStringLiteral("#2E7D32")}},
              20);
    render_refund_jobs(f, lay, jobs, s, e);

    auto* actions = new QHBoxLayout();
    actions->setContentsMargins(5, 0, 5, 8);
    actions->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("先點選表格中的一筆,再按右邊按鈕"), f);
    hint->setStyleSheet(QStringLiteral("font-size:12pt;color:#6B7280;"));
    actions->addWidget(hint);
    actions->addSpacing(8);
    auto* mark = shell::make_button(f, QStringLiteral("標記為誤判(實際未扣款)"), QStringLiteral("default"),
                                    QStringLiteral("sm"), QStringLiteral("🚫"),
                                    [this, s, e] { mark_scan_record_false(s, e); });
    mark->setObjectName(QStringLiteral("btn_mark_false"));
    mark->setFixedHeight(34);
    actions->addWidget(mark);
    lay->addLayout(actions);

    QTableWidget* t =
        add_table(lay, f,
                  QStringList{QString(), QStringLiteral("時間"), QStringLiteral("訂單"),
                              QStringLiteral("平台"), QStringLiteral("金額"), QStringLiteral("狀態"),
                              QStringLiteral("交易序號"), QStringLiteral("訊息")});
    // Eight columns with their numbers whole fit a windowed 1280 px screen
    // only a point size below the other tables.
    t->setStyleSheet(QStringLiteral("QTableView{font-size:12pt;}"));
    auto* head = t->horizontalHeader();
    // Sets the mode for all columns first; the calls below override it for columns 1 to 7. Only
    // the icon column stays fixed, at 44 px around a 22 px picture.
    head->setSectionResizeMode(QHeaderView::Fixed);
    t->setColumnWidth(0, 44);
    // Times, order numbers, amounts and transaction numbers whole; the
    // message takes what is left of a 1280 px window, wrapped in rows as tall
    // as it needs.
    for (int c = 1; c < 7; ++c) head->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    head->setSectionResizeMode(7, QHeaderView::Stretch);
    t->setWordWrap(true);
    // Must exist before fill_scan_rows starts, whose closing step looks for it among the table's
    // children to size the rows. Column 7 is the message, the one that stretches and wraps.
    new WrappedRows(t, 7);
    // Several rows can be selected, but mark_scan_record_false corrects one record at a time and
    // takes the topmost.
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The rows must exist before the slices fill them, since setItem puts nothing into a row
    // beyond the row count.
    t->setRowCount(int(rows.size()));
    // A snapshot of what was drawn, keyed by the record id as decimal text. mark_scan_record_false
    // looks up the selected row here, so entries of an earlier drawing must go. It is complete
    // before the first table row is filled.
    scan_status_by_id_.clear();
    for (const auto& r : rows)
        scan_status_by_id_[std::to_string(r.id)] = {r.status, r.oids, r.pm_type, r.amount};
    auto* note = add_note(lay, f,
                          QStringLiteral("※ 對帳方法:此表逐筆對照 LINE Pay "
                                         "商家後台的交易紀錄(以「交易序號」搜尋)。"
                                         "「不確定」= "
                                         "當下網路異常結果未知,請務必至後台人工核對,切勿直接重收。"));
    note->setMaximumWidth(900);
    // The slices run after this function has returned and the worker's answer may be gone, so they
    // share a copy of the records of their own.
    fill_scan_rows(t, std::make_shared<const std::vector<::tw::reports::ScanRecord>>(rows));
}

// Fills one record per step and closes with the column and row sizes. The columns are held while
// rows go in and each new row is measured singly, so the table need not be fitted again for every
// row. A table that is not a FittingTable is filled the same way without those steps.
void ReportsPage::fill_scan_rows(QTableWidget* t,
                                 std::shared_ptr<const std::vector<::tw::reports::ScanRecord>> rows) {
    auto* fitting = dynamic_cast<shell::FittingTable*>(t);
    if (fitting) {
        // The style sheet's font reaches the table only when it is polished. Doing that now means
        // the columns are measured in the 12pt font the rows are drawn with.
        t->ensurePolished();
        fitting->hold_fitted_columns();
    }
    QPointer<QTableWidget> table(t);
    // The rest after the window had its turn; a newer drawing stops it.
    reading_ = true;
    shell::Slicing how;
    how.first_now = true;
    // The order matters: the columns get their final widths first, then the row heights are worked
    // out, because wrapping depends on the width left to the message column. Only after that does
    // the view count as read and may the window shrink back.
    how.done = [this, table] {
        if (auto* fitting = dynamic_cast<shell::FittingTable*>(table.data())) fitting->fix_fitted_columns();
        if (table)
            for (QObject* o : table->children())
                if (auto* wrapped = dynamic_cast<WrappedRows*>(o)) wrapped->refit();
        reading_ = false;
        give_back_width();
    };
    view_fill_.start(
        this,
        [this, table, rows, to = 0]() mutable {
            // The table can be destroyed between two slices. The QPointer is null then, and the
            // job stops before it creates an item that no table would own.
            if (!table) {
                view_fill_.stop();
                return false;
            }
            const int n = int(rows->size());
            if (to >= n) return false;
            // The index moves on before the row is built, and the return value compares the new
            // one with the count. For three records it runs 1, 2, 3 and answers true, true, false.
            const int i = to++;
            const auto& r = (*rows)[size_t(i)];
            const auto icon = SCAN_STATUS_ICON.find(r.status);
            auto* img = new QTableWidgetItem();
            const QPixmap pic = shell::get_emoji_photo(
                to_q(icon == SCAN_STATUS_ICON.end() ? std::string("⚠️") : icon->second), QSize(22, 22));
            if (!pic.isNull()) img->setData(Qt::DecorationRole, pic);
            // The record id travels in the icon cell of column 0. mark_scan_record_false reads it
            // from there, so it must stay in that column and role.
            img->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(r.id));
            img->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            table->setItem(i, 0, img);
            // The order must match the headings after the empty first one: cells[c] goes into
            // column c + 1, so the timestamp lands in column 1 and the message in column 7.
            const QString cells[] = {to_q(r.timestamp),
                                     to_q(r.oids),
                                     to_q(r.pm_type),
                                     dollars_q(r.amount),
                                     to_q(scan_status_text(r.status)),
                                     to_q(r.api_order_id),
                                     to_q(first_line(r.message))};
            // The same two statuses that draw_scan_records counts as open, so the red rows are the
            // ones behind the figure on the third card.
            const bool red = r.status == "uncertain" || r.status == "pending";
            for (int c = 0; c < 7; ++c) {
                auto* it = new QTableWidgetItem(cells[c]);
                it->setTextAlignment(Qt::AlignCenter);
                // Leaving out the editable flag keeps staff from typing over a payment record in
                // the table.
                it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                if (red) it->setForeground(QColor(QStringLiteral("#D32F2F")));
                table->setItem(i, c + 1, it);
            }
            if (auto* fitting = dynamic_cast<shell::FittingTable*>(table.data()))
                fitting->measure_rows(i, i + 1);
            return to < n;
        },
        std::move(how));
}

void ReportsPage::render_refund_jobs(QWidget* parent, QVBoxLayout* lay,
                                     const std::optional<std::vector<refunds::RefundJob>>& jobs,
                                     const std::string& s, const std::string& e) {
    // Cleared first, so that after a drawing without a box the pointer does not still name the box
    // of an earlier one.
    refund_box = nullptr;
    if (jobs && jobs->empty()) return;
    auto* box = new QFrame(parent);
    box->setObjectName(QStringLiteral("refund_box"));
    box->setStyleSheet(
        QStringLiteral("QFrame#refund_box{background:#FFF7ED;border-radius:8px;"
                       "border:1px solid #F59E0B;}"));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(12, 10, 12, 10);
    auto* title = new QLabel(box);
    title->setObjectName(QStringLiteral("refund_box_title"));
    title->setStyleSheet(QStringLiteral("font-weight:bold;color:#B45309;border:none;"));
    // No box must mean no open job: a failed read says so instead.
    const QString head = jobs ? to_q(" 有 " + std::to_string(jobs->size()) + " 筆退款要你人工確認")
                              : QStringLiteral(" 退款工作讀取失敗,請稍後重新整理");
    shell::ui_emoji::set_text_with_image(title, head,
                                         shell::get_local_emoji(QStringLiteral("⚠️"), QSize(20, 20)));
    bl->addWidget(title);
    if (jobs) {
        auto* text = new QLabel(QStringLiteral("退款送出後連線中斷,平台到底退了沒有,"
                                               "系統無法確定。請用「交易序號」到支付平台"
                                               "商家後台查這筆交易,再按下面的按鈕告訴系統結果。\n"
                                               "★ 在你確認之前,這些訂單不能再退款、也不能刪除 —— "
                                               "這樣才不會退兩次。"),
                                box);
        shell::wrap_text(text);
        text->setMaximumWidth(900);
        text->setStyleSheet(QStringLiteral("font-size:12pt;color:#6B7280;border:none;"));
        bl->addWidget(text);
        for (const auto& job : *jobs) {
            auto* row = new QFrame(box);
            row->setObjectName(QStringLiteral("refund_job"));
            row->setStyleSheet(
                QStringLiteral("QFrame#refund_job{background:white;"
                               "border-radius:6px;border:none;}"));
            auto* rl = new QHBoxLayout(row);
            rl->setContentsMargins(10, 6, 10, 6);
            const auto st = STATE_TEXT.find(job.state);
            // One line per job, with its parts set apart by the wide space. A missing transaction
            // number shows as "-", and a state without a text in STATE_TEXT is shown as stored.
            const std::string line = job.created_ts + IDSP + "訂單 " + job.oid + IDSP + job.method + IDSP +
                                     format_dollars(job.amount) + IDSP + "交易序號 " +
                                     (job.api_order_id.empty() ? "-" : job.api_order_id) + IDSP + "(" +
                                     (st == STATE_TEXT.end() ? job.state : st->second) + ")";
            QLabel* what = plain(row, line, QStringLiteral("font-size:13pt;"));
            shell::wrap_text(what);  // on one line it widened the window past a 1280 px screen
            rl->addWidget(what, 1);
            auto* yes = small_button(row, "平台已退款", "add", 110, 30, resolve_job_cmd(job, true, s, e));
            yes->setObjectName(QStringLiteral("btn_job_refunded"));
            rl->addWidget(yes);
            auto* no = small_button(row, "平台沒退到", "default", 110, 30, resolve_job_cmd(job, false, s, e));
            no->setObjectName(QStringLiteral("btn_job_not_refunded"));
            rl->addWidget(no);
            bl->addWidget(row);
        }
    }
    lay->addWidget(box);
    lay->addSpacing(14);
    refund_box = box;
}

// Builds the click handler for either button of a job; `refunded` picks the question asked and the
// result recorded. The job is captured by value, because the list it came from does not outlive
// the drawing while the button does. Nothing is written until staff confirm the dialog and the
// gate calls back, which leads to finish_resolve.
std::function<void()> ReportsPage::resolve_job_cmd(const refunds::RefundJob& job, bool refunded,
                                                   const std::string& s, const std::string& e) {
    return [this, job, refunded, s, e] {
        std::string msg = "訂單 " + job.oid + IDSP + job.method + IDSP + format_dollars(job.amount) +
                          "\n交易序號 " + (job.api_order_id.empty() ? "-" : job.api_order_id) + "\n\n";
        if (refunded)
            msg +=
                "你在商家後台『確實看到這筆已經退款』嗎?\n\n按確定後:\n• "
                "系統會補記一筆退款 $" +
                format_thousands(job.amount) +
                "(帳就對得上了)\n• 這張訂單就可以正常處理(刪除/退回)\n\n★ "
                "沒有在後台親眼看到,請不要按確定。";
        else
            msg +=
                "你在商家後台確認『這筆沒有退成功、錢還在店裡』嗎?\n\n按確定後:"
                "\n• 帳務不動(這筆錢仍算收著)\n"
                "• 這張訂單可以再退一次款";
        // The page can be destroyed while the dialog or the gate is open. The callbacks hold this
        // guarded pointer instead of `this` and test it again at each stage.
        QPointer<ReportsPage> self(this);
        new shell::UnifiedDialog(this, QStringLiteral("確認退款結果"), to_q(msg), QStringLiteral("confirm"),
                                 [self, job, refunded, s, e] {
                                     if (!self) return;
                                     shell::sensitive_gate(self->controller(), self, "payment_correct",
                                                           [self, job, refunded, s, e] {
                                                               if (self)
                                                                   self->finish_resolve(job.id, refunded, s,
                                                                                        e);
                                                           });
                                 });
    };
}

// Runs after the gate has called back, and takes the user's name for the record at that moment. If
// the store refuses, its message is shown and the view stays as it is. On success the view is read
// again, so the settled job and the totals come from the database rather than being patched on
// screen.
void ReportsPage::finish_resolve(int64_t job_id, bool refunded, const std::string& s, const std::string& e) {
    const Outcome done =
        refunds::resolve_refund_job(*controller().db, job_id, refunded, controller().last_auth_user);
    if (!done) {
        new shell::UnifiedDialog(this, QStringLiteral("登記失敗"), to_q(done.message),
                                 QStringLiteral("warning"));
        return;
    }
    new shell::UnifiedDialog(this, QStringLiteral("已登記"), to_q(done.message), QStringLiteral("info"));
    render_scan_records(s, e);
}

void ReportsPage::mark_scan_record_false(const std::string& s, const std::string& e) {
    QTableWidget* t = view_table;
    // The table pointer is null before the first drawing or once the table is gone. That counts as
    // no selection and ends in the same hint.
    const auto selected = t ? t->selectionModel()->selectedRows() : QModelIndexList{};
    if (selected.isEmpty()) {
        shell::show_toast(this, QStringLiteral("請先在表格中點選要更正的那一筆"));
        return;
    }
    // The selection is not promised to be in row order, so the smallest row number is searched
    // for: with rows 5, 2 and 4 selected, row 2 is taken.
    int row = selected.front().row();
    for (const auto& ix : selected) row = std::min(row, ix.row());
    const QTableWidgetItem* key = t->item(row, 0);
    // A row the slices have not reached yet has no item in column 0. Its id stays empty, is not
    // found in the snapshot, and the click does nothing.
    const std::string id = key ? std::to_string(key->data(Qt::UserRole).toLongLong()) : std::string();
    const auto it = scan_status_by_id_.find(id);
    if (it == scan_status_by_id_.end()) return;
    const ScanStatus info = it->second;
    // Checked against the status as drawn, before any question is asked, so staff are not led
    // through a confirmation for a record that cannot be corrected.
    const auto& ok = refunds::CORRECTABLE_PAYMENT_STATUSES;
    if (std::find(ok.begin(), ok.end(), info.status) == ok.end()) {
        shell::show_toast(
            this,
            to_q("⚠️ 只有「收款成功 / 不確定 / 待授權」的紀錄可以標記為誤判"));
        return;
    }
    const std::string msg = "訂單 " + info.oids + IDSP + info.pm_type + IDSP + "$" +
                            format_thousands(info.amount) +
                            "\n\n請先到 LINE Pay "
                            "商家後台,用「交易序號」確認這筆實際沒有扣到錢。\n\n確定後:\n"
                            "• 這筆會改成「已更正(實際未扣款)」,原紀錄保留、註明誰何時更正\n"
                            "• 付款方式仍是「" +
                            info.pm_type + "」的訂單會改回「未付」,需要重新收款\n\n確定要更正嗎?";
    // Cannot fail here: the id was just found in the map, whose keys are all made from integers
    // with std::to_string.
    const int64_t record_id = std::stoll(id);
    QPointer<ReportsPage> self(this);
    new shell::UnifiedDialog(
        this, QStringLiteral("標記為誤判"), to_q(msg), QStringLiteral("confirm"), [self, record_id, s, e] {
            if (!self) return;
            shell::sensitive_gate(self->controller(), self, "payment_correct", [self, record_id, s, e] {
                if (self) self->finish_correction(record_id, s, e);
            });
        });
}

// Reports what the store did. The correction may also set orders back to unpaid, and their numbers
// are added to the message because those must be collected again. An empty list leaves that
// sentence out.
void ReportsPage::finish_correction(int64_t record_id, const std::string& s, const std::string& e) {
    const auto r = refunds::correct_false_payment(*controller().db, record_id, controller().last_auth_user);
    if (!r.ok) {
        new shell::UnifiedDialog(this, QStringLiteral("更正失敗"), to_q(r.message),
                                 QStringLiteral("warning"));
        return;
    }
    std::string msg = "這筆已標記為「實際未扣款」,原紀錄保留並註明更正人與時間。";
    if (!r.reverted.empty()) {
        std::string oids;
        // The separator goes in only once the text has content, so A1 and A2 become "A1, A2" with
        // none at the start.
        for (const auto& o : r.reverted) oids += (oids.empty() ? "" : ", ") + o;
        msg += "\n訂單 " + oids + " 已改回「未付」,請重新收款。";
    }
    new shell::UnifiedDialog(this, QStringLiteral("已更正"), to_q(msg), QStringLiteral("info"));
    render_scan_records(s, e);
}

// With a keyword the search covers the whole archive and the dates are not passed on; without one
// the range applies. The keyword is copied into the lambda on the UI thread, so the worker does
// not read void_kw_ while staff change it. The dates still go to the drawing, for the heading and
// later redraws.
void ReportsPage::render_void_archive(const std::string& s, const std::string& e) {
    show_reading("void");
    read_then_draw<std::vector<void_archive::VoidedOrderRecord>>(
        [s, e, kw = void_kw_](DatabaseManager& db) {
            return kw.empty() ? void_archive::voided_orders(db, s, e)
                              : void_archive::voided_orders(db, std::nullopt, std::nullopt, kw);
        },
        [this, s, e](const std::vector<void_archive::VoidedOrderRecord>& rows) {
            draw_void_archive(s, e, rows);
        });
}

void ReportsPage::draw_void_archive(const std::string& s, const std::string& e,
                                    const std::vector<void_archive::VoidedOrderRecord>& rows) {
    QVBoxLayout* lay = begin_view("void");
    QFrame* f = frames.at("void");
    lay->addWidget(draw_header(f, QStringLiteral("作廢紀錄"), s, e));
    auto* expl = new QLabel(QStringLiteral("店員刪掉的訂單會完整保留在這裡(依刪除日期查詢)"
                                           "。誤刪的單按「還原」就會回到原本的清單;"
                                           "收款紀錄本來就不會跟著刪掉,所以帳面收入不受影響。"),
                            f);
    shell::wrap_text(expl);
    expl->setMaximumWidth(1000);
    expl->setStyleSheet(QStringLiteral("font-size:12pt;color:#6B7280;"));
    lay->addWidget(expl);
    lay->addSpacing(8);

    auto* search = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("找單號/姓名/電話:"), f);
    label->setStyleSheet(QStringLiteral("font-weight:bold;color:#1F2937;"));
    search->addWidget(label);
    // The field is made anew with each drawing, so it is filled from void_kw_ or the keyword in
    // force would vanish from view.
    void_entry = new QLineEdit(to_q(void_kw_), f);
    void_entry->setObjectName(QStringLiteral("void_kw"));
    void_entry->setFixedWidth(220);
    search->addWidget(void_entry);
    // Drawn on the next pass: the search button being clicked is one of
    // the widgets the drawing replaces.
    auto run = [this, s, e] {
        // A field with only spaces is trimmed to nothing, which brings back the search by date
        // range.
        void_kw_ = from_q(void_entry->text().trimmed());
        QTimer::singleShot(0, this, [this, s, e] { render_void_archive(s, e); });
    };
    connect(void_entry, &QLineEdit::returnPressed, this, run);
    auto* go = small_button(f, "查詢", "default", 90, 32, run);
    go->setObjectName(QStringLiteral("btn_void_search"));
    search->addWidget(go);
    void_hint = nullptr;
    if (!void_kw_.empty()) {
        void_hint = new QLabel(QStringLiteral("(有關鍵字時不限日期)"), f);
        void_hint->setStyleSheet(QStringLiteral("font-size:12pt;color:#6B7280;"));
        search->addWidget(void_hint);
    }
    search->addStretch(1);
    lay->addLayout(search);
    lay->addSpacing(8);

    // The buttons on the cards hold an index into this list, so it is replaced together with the
    // cards. It is a member because the slices and the later clicks need the rows after the
    // worker's answer is gone.
    void_rows_ = rows;
    void_cards.clear();
    if (void_rows_.empty()) {
        auto* none = new QLabel(QStringLiteral("這段期間沒有被刪掉的訂單。"), f);
        none->setObjectName(QStringLiteral("void_none"));
        none->setStyleSheet(QStringLiteral("color:#6B7280;"));
        lay->addWidget(none);
        lay->addStretch(1);
        return;
    }
    auto* scroll = new QScrollArea(f);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* host = new QWidget(scroll);
    auto* hl = new QVBoxLayout(host);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->setSpacing(8);
    // The stretch goes in before any card and must stay last: it takes up the spare height below
    // the cards, and add_void_cards inserts each card just ahead of it.
    hl->addStretch(1);
    scroll->setWidget(host);
    lay->addWidget(scroll, 1);
    add_void_cards(hl, host, s, e);
}

// Builds one card per step from void_rows_. The cards are made in list order, so the index caught
// by a card's buttons is the position of its order in that list.
void ReportsPage::add_void_cards(QVBoxLayout* hl, QWidget* host, const std::string& s, const std::string& e) {
    QPointer<QWidget> holder(host);
    // The rest after the window had its turn; a newer drawing stops it.
    reading_ = true;
    shell::Slicing how;
    how.first_now = true;
    how.done = [this] {
        reading_ = false;
        give_back_width();
    };
    view_fill_.start(
        this,
        [this, hl, holder, s, e, to = std::size_t{0}]() mutable {
            // The container goes with the old drawing, and the layout `hl` belongs to it. Testing
            // the container therefore also covers the layout pointer, which has no guard of its
            // own.
            if (!holder) {
                view_fill_.stop();
                return false;
            }
            if (to >= void_rows_.size()) return false;
            QWidget* host = holder;
            const std::size_t i = to++;
            const auto& r = void_rows_[i];
            auto* card = new QFrame(host);
            card->setObjectName(QStringLiteral("void_card"));
            card->setStyleSheet(
                QStringLiteral("QFrame#void_card{background:white;border-radius:8px;"
                               "border:1px solid #E5E7EB;}"));
            auto* cl = new QHBoxLayout(card);
            auto* left = new QVBoxLayout();
            // The lines wrap: on one line a long one widened the window past a 1280 px screen.
            auto add_line = [&](const std::string& text, const QString& style) {
                QLabel* l = plain(card, text, style);
                shell::wrap_text(l);
                left->addWidget(l);
            };
            add_line("單號 " + r.oid + IDSP + r.cust_name + " " + r.phone + IDSP + format_dollars(r.total),
                     QStringLiteral("font-weight:bold;color:#1F2937;border:none;"));
            std::string sub = "開單日 " + (r.order_date.empty() ? std::string("-") : r.order_date) + IDSP +
                              std::to_string(r.item_count) + " 件" + IDSP +
                              (paid(r) ? "已收款(" + r.payment_method + ")" : std::string("未收款")) + IDSP +
                              "｜" + IDSP + r.voided_at + " 由 " +
                              (r.operator_name.empty() ? std::string("(未記名)") : r.operator_name) + " 刪除";
            if (!r.reason.empty()) sub += "(" + r.reason + ")";
            add_line(sub, QStringLiteral("font-size:12pt;color:#6B7280;border:none;"));
            if (!r.restored_at.empty())
                add_line("✅ 已於 " + r.restored_at + " 由 " +
                             (r.restored_by.empty() ? std::string("(未記名)") : r.restored_by) + " 還原",
                         QStringLiteral("font-size:12pt;color:#2E7D32;border:none;"));
            cl->addLayout(left, 1);
            auto* restore =
                small_button(card, "還原", "add", 90, 30, [this, i, s, e] { restore_void(i, s, e); });
            restore->setObjectName(QStringLiteral("btn_restore"));
            cl->addWidget(restore);
            auto* detail =
                small_button(card, "看明細", "default", 90, 30, [this, i] { show_void_detail(i); });
            detail->setObjectName(QStringLiteral("btn_detail"));
            cl->addWidget(detail);
            // The last place in the layout is the stretch. With two cards in, count() is 3, so the
            // third card goes in at index 2, after the cards and before the stretch.
            hl->insertWidget(hl->count() - 1, card);
            void_cards.push_back(card);
            return to < void_rows_.size();
        },
        std::move(how));
}

// Combines the row in memory with the full stored copy, which is read only when staff ask for it.
// The row index is checked because the list may have changed since the button was made. Without a
// stored copy the dialog still shows the order's main data, with no items under the heading.
void ReportsPage::show_void_detail(std::size_t row) {
    if (row >= void_rows_.size()) return;
    const auto& r = void_rows_[row];
    const auto copy = void_archive::voided_order_detail(*controller().db, r.id);
    std::string msg = "單號:" + r.oid + "\n顧客:" + r.cust_name + " " + r.phone +
                      "\n開單日:" + (r.order_date.empty() ? std::string("-") : r.order_date) + "\n總額:$" +
                      format_thousands(r.total) +
                      "\n付款:" + (paid(r) ? r.payment_method : std::string("未收款")) + "\n\n衣物明細:";
    // The copy is JSON, so the presence and type of the list are tested before it is walked.
    if (copy && copy->contains("items") && (*copy)["items"].is_array())
        for (const auto& it : (*copy)["items"]) {
            const std::string colour = str(it, "color");
            const std::string qty = str(it, "qty");
            const std::string summary = str(it, "summary");
            // Missing values are filled in for display: no colour gets a remark, and no quantity
            // counts as 1. A shirt with quantity 2 and subtotal 300 ends in "× 2", the wide space
            // and "$300".
            msg += "\n  • " + str(it, "item") + " / " + str(it, "method") + " / " +
                   (colour.empty() ? std::string("未標色") : colour) + " × " +
                   (qty.empty() ? std::string("1") : qty) + IDSP + "$" +
                   format_thousands(safe_int(str(it, "subtotal")));
            if (!summary.empty()) msg += "(" + summary + ")";
        }
    if (copy && copy->contains("photos") && (*copy)["photos"].is_array() && !(*copy)["photos"].empty())
        msg += "\n\n照片 " + std::to_string((*copy)["photos"].size()) + " 張(檔案可能已清除)";
    new shell::UnifiedDialog(this, to_q("作廢訂單 " + r.oid), to_q(msg), QStringLiteral("info"));
}

// Asks, passes the gate, then restores. A refusal, such as an order number now in use, comes back
// as the outcome's message and is shown as a warning.
void ReportsPage::restore_void(std::size_t row, const std::string& s, const std::string& e) {
    if (row >= void_rows_.size()) return;
    const auto r = void_rows_[row];
    const std::string msg = "要把訂單 " + r.oid + "(" + r.cust_name + ",$" + format_thousands(r.total) +
                            ")放回原本的清單嗎?\n\n還原後它會回到「" +
                            (r.status.empty() ? std::string("待出") : r.status) +
                            "」狀態,衣物明細一起回來。\n(若這個單號後來又被新的單用掉,"
                            "系統會擋下來、不會蓋掉現有訂單)";
    QPointer<ReportsPage> self(this);
    // The callbacks carry the archive record's id, not the row number: a redraw while the dialog
    // is open may replace void_rows_, and the same row could then be another order.
    const int64_t id = r.id;
    new shell::UnifiedDialog(
        this, QStringLiteral("還原訂單"), to_q(msg), QStringLiteral("confirm"), [self, id, s, e] {
            if (!self) return;
            shell::sensitive_gate(self->controller(), self, "order_delete", [self, id, s, e] {
                if (!self) return;
                const Outcome done = void_archive::restore_voided_order(*self->controller().db, id,
                                                                        self->controller().last_auth_user);
                new shell::UnifiedDialog(self, QStringLiteral("還原訂單"), to_q(done.message),
                                         done ? QStringLiteral("info") : QStringLiteral("warning"));
                // Only a successful restore changes the archive, so after a failure the list and
                // its scroll position stay as they were.
                if (done) self->render_void_archive(s, e);
            });
        });
}

}  // namespace tw::ui
