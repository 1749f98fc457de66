/*
 * Shows a customer's wallet journal and past orders, and lets staff reverse a journal entry or
 * enter a correction. Both money writes start in the journal window, which allows one at a time
 * through busy_, runs the store call on a worker thread and takes the answer back on the GUI
 * thread. A write that succeeds redraws the journal and then the customer page, if that page still
 * exists. The correction window checks its own input, but leaves the write to the journal window
 * and waits for answered(). The order list is read once, when its window is built.
 */
#include "ui/customers/wallet_history.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/sensitive_gate.h"
#include "shell/table_style.h"
#include "store/config.h"
#include "store/customer_wallet.h"
#include "store/money.h"
#include "ui/common/detail_panel.h"
#include "ui/customers/customer_page.h"
#include "ui/orders/view_order_popup.h"

namespace tw::ui {
namespace {

// Only amounts above zero get a plus: 500 starts with "+$", while 0 starts with a bare "$". For a
// negative amount the sign is left to format_thousands, so it comes after the dollar sign.
std::string signed_money(int64_t v) {
    return (v > 0 ? "+$" : "$") + format_thousands(v);
}

// One column of a table. The order of the entries fixes the column numbers that later code uses to
// read cells back.
struct Col {
    const char* heading;
    int width;  // 0: takes the rest
    Qt::Alignment align;
};

// Builds an empty flat table with centred headings and at most one selected row. A width of 0 sets
// nothing here, so that column gets its space from the header's stretching, either the last
// section by Qt's default or one the caller picks.
QTreeWidget* make_table(QWidget* parent, std::initializer_list<Col> cols) {
    auto* t = new QTreeWidget(parent);
    t->setRootIsDecorated(false);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setColumnCount(static_cast<int>(cols.size()));
    QStringList headings;
    for (const auto& c : cols) headings << to_q(c.heading);
    t->setHeaderLabels(headings);
    int i = 0;
    for (const auto& c : cols) {
        t->headerItem()->setTextAlignment(i, Qt::AlignCenter);
        if (c.width > 0) t->setColumnWidth(i, c.width);
        ++i;
    }
    return t;
}

}  // namespace

// ---- journal ----

BalanceHistoryDialog::BalanceHistoryDialog(CustomerPage* page, shell::LaundryApp& controller, std::string cid,
                                           const std::string& name)
    : BasePopup(page, to_q("儲值明細 - " + name), 980, 620),
      page_(page),
      controller_(controller),
      cid_(std::move(cid)) {
    setObjectName(QStringLiteral("balance_history"));
    auto* lay = new QVBoxLayout(body_frame());
    auto* top = new QHBoxLayout();
    top->addWidget(plain_label_q(body_frame(),
                                 QStringLiteral("點選項目後按「撤銷此筆」可沖銷交易；未選取則開啟手動校正"),
                                 QStringLiteral("color:#6B7280;")),
                   1);
    auto* act = shell::make_button(
        body_frame(), QStringLiteral("撤銷此筆 / 手動校正"), QStringLiteral("delete"), QStringLiteral("sm"),
        QStringLiteral("↩️"), [this] { reverse_or_correct(); }, 180);
    act->setObjectName(QStringLiteral("btn_reverse"));
    top->addWidget(act);
    lay->addLayout(top);

    table_ = make_table(body_frame(), {{"ID", 55, Qt::AlignCenter},
                                       {"日期時間", 150, Qt::AlignCenter},
                                       {"類型", 0, Qt::AlignCenter},
                                       {"變動金額", 110, Qt::AlignRight},
                                       {"變動後餘額", 120, Qt::AlignRight},
                                       {"操作人", 90, Qt::AlignCenter},
                                       {"備註", 220, Qt::AlignLeft}});
    table_->setObjectName(QStringLiteral("journal"));
    // The kind takes what the fixed columns leave.
    table_->header()->setStretchLastSection(false);
    // Column 2 is the one given width 0 above. Inserting a column before it means changing this
    // number, the cell indexes in refill() and those in reverse_or_correct().
    table_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Set again now that the last section has stopped stretching, so the note column really takes
    // its fixed width.
    table_->setColumnWidth(6, 220);
    lay->addWidget(table_, 1);
    auto bar =
        add_button_bar({{QStringLiteral("關閉"), [this] { close(); }, QStringLiteral("default"), {}, 120}},
                       QStringLiteral("center"));
    bar[0]->setObjectName(QStringLiteral("btn_close"));
    refill();
}

// Workers hold a raw pointer to this window and post their answers to it, so they must finish
// before any part of it is destroyed. The join can block the GUI thread until a running write
// ends. An answer still queued at that point is dropped by Qt together with the window: the write
// may have gone through even though no message appears.
BalanceHistoryDialog::~BalanceHistoryDialog() {
    workers_.join_all();
}

// Rebuilds the rows from the store. Clearing the table also drops the selection, so the next press
// of the button leads to a correction unless a row is picked again.
void BalanceHistoryDialog::refill() {
    table_->clear();
    for (const auto& r : customer_wallet::read_journal(*controller_.db, cid_)) {
        auto* item =
            new QTreeWidgetItem(table_, {QString::number(r.id), to_q(r.date), to_q(r.trans_type),
                                         to_q(signed_money(r.amount)), to_q(format_dollars(r.balance_after)),
                                         to_q(r.staff.empty() ? "-" : r.staff), to_q(r.note)});
        // Indexed by column, so it must keep the same order and length as the seven cells above.
        const Qt::Alignment align[] = {Qt::AlignCenter,
                                       Qt::AlignCenter,
                                       Qt::AlignCenter,
                                       Qt::AlignRight | Qt::AlignVCenter,
                                       Qt::AlignRight | Qt::AlignVCenter,
                                       Qt::AlignCenter,
                                       Qt::AlignLeft | Qt::AlignVCenter};
        for (int i = 0; i < 7; ++i) item->setTextAlignment(i, align[i]);
        // The raw id and amount travel with the row, because the amount cell holds formatted text.
        // reverse_or_correct() reads them back from these same columns, 0 and 3.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qlonglong>(r.id));
        item->setData(3, Qt::UserRole, QVariant::fromValue<qlonglong>(r.amount));
    }
    shell::fit_columns(table_, {0, 1, 3, 4, 5}, 2);
}

// Runs after a write that succeeded. The journal comes first because it needs only this window;
// the page may have been destroyed meanwhile, in which case its list and detail are skipped.
void BalanceHistoryDialog::changed() {
    refill();
    if (!page_) return;
    page_->load_list();
    page_->load_customer_details(cid_);
}

// The gate and the confirmation both answer through callbacks, so each one checks self before
// touching the window. The selection is read only after the gate has passed, which means the row
// acted on is the one selected at that moment and not at the press.
void BalanceHistoryDialog::reverse_or_correct() {
    if (busy_) return;
    QPointer<BalanceHistoryDialog> self(this);
    // The operator is who passed the prompt for this action, never a name an
    // earlier gate left behind.
    shell::sensitive_gate_as(
        shell::ControllerRef(controller_), this, "balance_adjust", [self](const std::string& staff) {
            if (!self) return;
            const auto selected = self->table_->selectedItems();
            if (selected.isEmpty()) {
                // Keeps to one correction window: while one exists, another press only brings it
                // to the front.
                if (self->correction_) {
                    self->correction_->raise();
                    return;
                }
                self->correction_ = new CorrectionDialog(self, staff);
                return;
            }
            QTreeWidgetItem* row = selected.front();
            // The type is taken from the text of column 2, so that cell must show the stored type
            // unchanged.
            if (!customer_wallet::is_reversible_type(from_q(row->text(2)))) {
                shell::show_toast(self, to_q(customer_wallet::NOT_REVERSIBLE_MSG));
                return;
            }
            // Copied out of the row now, since a refill() while the question is open would delete
            // the item. The question shows the amount negated: reversing an entry of 500 announces
            // -500.
            const int64_t id = row->data(0, Qt::UserRole).toLongLong();
            const int64_t amount = row->data(3, Qt::UserRole).toLongLong();
            new shell::UnifiedDialog(
                self, QStringLiteral("沖銷確認"),
                to_q("確定要撤銷此筆交易？\n(產生反向金額 $" + format_thousands(-amount) + ")"),
                QStringLiteral("confirm"), [self, id, staff] {
                    if (self) self->reverse(id, staff);
                });
        });
}

// Starts the reversal on a worker. busy_ is tested again because another write may have begun
// while the gate or the confirmation was open. The flag is changed only on the GUI thread, so it
// needs no lock.
void BalanceHistoryDialog::reverse(int64_t trans_id, const std::string& staff) {
    if (busy_) return;
    busy_ = true;
    // The database pointer and the customer id are taken before the thread starts, so the worker
    // does not read the window's members.
    DatabaseManager* db = controller_.db.get();
    const std::string cid = cid_;
    workers_.start([this, db, cid, trans_id, staff] {
        Outcome done;
        try {
            done = customer_wallet::reverse_entry(*db, cid, trans_id, staff);
        } catch (const std::exception& e) {
            // The detail goes to the log and staff see a general message. The exception must not
            // leave the thread function, and the answer below has to be posted in either case or
            // busy_ would stay set.
            spdlog::error("沖銷 {} 失敗: {}", trans_id, e.what());
            done = Outcome::failure(std::string("沖銷失敗,帳務未變動"));
        }
        // Widgets may be touched only on the GUI thread, so the result is queued to it.
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                busy_ = false;
                if (done) {
                    shell::show_toast(this, to_q(done.message));
                    changed();
                } else {
                    shell::show_toast(this, to_q("❌ " + done.message));
                    // Nothing was reversed, so the customer page is left alone, but the journal is
                    // read again to show its present state.
                    refill();
                }
            },
            Qt::QueuedConnection);
    });
}

// Same path as reverse(), with the outcome also handed back to the window that asked. That window
// may be closed while the worker runs, hence the QPointer; the write and the journal's refresh do
// not depend on it.
void BalanceHistoryDialog::submit_correction(CorrectionDialog* from, const std::string& amount,
                                             const std::string& note, const std::string& staff) {
    if (busy_) return;
    busy_ = true;
    QPointer<CorrectionDialog> asker(from);
    DatabaseManager* db = controller_.db.get();
    const std::string cid = cid_;
    workers_.start([this, asker, db, cid, amount, note, staff] {
        Result<int64_t> done;
        try {
            done = customer_wallet::correct_balance(*db, cid, amount, note, staff);
        } catch (const std::exception& e) {
            done = Result<int64_t>::failure(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, asker, done] {
                busy_ = false;
                if (done) {
                    shell::show_toast(this, to_q(done.message));
                    changed();
                }
                // Called for success and failure alike, because the asking window keeps its button
                // disabled until it hears back. On success the journal is already redrawn by then.
                if (asker) asker->answered(done);
            },
            Qt::QueuedConnection);
    });
}

// ---- manual correction ----

CorrectionDialog::CorrectionDialog(BalanceHistoryDialog* history, std::string staff)
    : BasePopup(history, QStringLiteral("手動校正/退款"), 320, 320),
      history_(history),
      staff_(std::move(staff)) {
    setObjectName(QStringLiteral("correction_dialog"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->addWidget(plain_label_q(body_frame(), QStringLiteral("輸入校正金額 (負數代表扣款)"),
                                 QStringLiteral("font-weight:bold;")));
    amount_ = new QLineEdit(body_frame());
    amount_->setObjectName(QStringLiteral("correction_amount"));
    amount_->setPlaceholderText(QStringLiteral("-100"));
    amount_->setFixedHeight(34);
    lay->addWidget(amount_);
    note_ = new QLineEdit(body_frame());
    note_->setObjectName(QStringLiteral("correction_note"));
    note_->setPlaceholderText(QStringLiteral("備註 (如: 登錄錯誤更正)"));
    note_->setFixedHeight(34);
    lay->addWidget(note_);
    lay->addStretch(1);
    confirm_ = add_button_bar({{QStringLiteral("確認執行"), [this] { confirm(); }, QStringLiteral("delete"),
                                QStringLiteral("✅"), 140}},
                              QStringLiteral("center"))[0];
    confirm_->setObjectName(QStringLiteral("btn_confirm_correction"));
    amount_->setFocus();
}

// Refuses unreadable and zero amounts before anything is sent: "-100" goes on, "0" stops with its
// own message. The parsed number serves only for these checks; the text as typed is what gets
// submitted, along with the staff name given when the window was built.
void CorrectionDialog::confirm() {
    const std::string amount = from_q(amount_->text());
    const auto parsed = customer_wallet::parse_correction_amount(amount);
    if (!parsed) {
        shell::show_toast(this, to_q(customer_wallet::BAD_AMOUNT_MSG));
        return;
    }
    if (*parsed == 0) {
        shell::show_toast(this, to_q(customer_wallet::ZERO_AMOUNT_MSG));
        return;
    }
    // Tested before the button is disabled, since answered() is what enables it again and it is
    // called by the journal window.
    if (!history_) return;
    // Stops a second click from submitting the same correction while the first is under way.
    confirm_->setEnabled(false);
    history_->submit_correction(this, amount, from_q(note_->text()), staff_);
}

// Success closes the window. Failure leaves it open with the amount and note still filled in, so
// staff can try again.
void CorrectionDialog::answered(const Result<int64_t>& done) {
    confirm_->setEnabled(true);
    if (done) {
        close();
        return;
    }
    shell::show_toast(this, QStringLiteral("❌ 校正失敗，帳務未變動"));
}

// ---- order history ----

OrderHistoryDialog::OrderHistoryDialog(CustomerPage* page, shell::LaundryApp& controller,
                                       const std::string& cid, const std::string& name)
    : BasePopup(page, to_q("歷史訂單 - " + name), 900, 600), controller_(controller) {
    setObjectName(QStringLiteral("order_history"));
    auto* lay = new QVBoxLayout(body_frame());
    lay->addWidget(
        plain_label_q(body_frame(), QStringLiteral("雙擊訂單查看明細"),
                      QStringLiteral("font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR))));
    table_ = make_table(body_frame(), {{"單號", 160, Qt::AlignCenter},
                                       {"日期", 180, Qt::AlignCenter},
                                       {"總額", 120, Qt::AlignCenter},
                                       {"付款", 140, Qt::AlignCenter},
                                       {"狀態", 0, Qt::AlignCenter}});
    table_->setObjectName(QStringLiteral("history"));
    // Read on the GUI thread while the window is being built, and not refreshed afterwards.
    for (const auto& o : customer_wallet::read_order_history(*controller.db, cid)) {
        auto* item =
            new QTreeWidgetItem(table_, {to_q(o.oid), to_q(o.date), to_q("$" + std::to_string(o.total)),
                                         to_q(o.payment_method), to_q(o.status)});
        for (int i = 0; i < 5; ++i) item->setTextAlignment(i, Qt::AlignCenter);
    }
    // The clicked item is ignored and the selection used instead, which in single selection mode
    // is the row just double-clicked.
    connect(table_, &QTreeWidget::itemDoubleClicked, this, [this] { open_selected(); });
    lay->addWidget(table_, 1);
    auto bar =
        add_button_bar({{QStringLiteral("關閉"), [this] { close(); }, QStringLiteral("default"), {}, 120}},
                       QStringLiteral("center"));
    bar[0]->setObjectName(QStringLiteral("btn_close"));
}

void OrderHistoryDialog::open_selected() {
    const auto selected = table_->selectedItems();
    if (selected.isEmpty()) return;
    // Column 0 must stay the order number, as its text is the key for opening the order.
    new ViewOrderPopup(this, controller_, from_q(selected.front()->text(0)));
}

}  // namespace tw::ui
