// Turning the intake page into stored rows: checks, the payment path, and one
// all-or-nothing store transaction run off the UI thread.
#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/payment_dialog.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/money.h"
#include "store/settings_file.h"
#include "store/settings_values.h"
#include "ui/orders/order_page.h"
#include "ui/orders/order_rows.h"
#include "ui/orders/order_save_rules.h"

namespace tw::ui {

// ---- rules without widgets ----

std::optional<std::string> parse_page_date(const std::string& text) {
    std::string t = text::trim(text);
    for (char& c : t)
        if (c == '/') c = '-';
    const auto parts = text::split(t, '-');
    if (parts.size() != 3) return std::nullopt;
    int v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const std::string& p = parts[static_cast<size_t>(i)];
        if (p.empty() || p.size() > (i == 0 ? 4u : 2u)) return std::nullopt;
        for (char c : p)
            if (c < '0' || c > '9') return std::nullopt;
        v[i] = std::stoi(p);
    }
    const int y = v[0], m = v[1], d = v[2];
    if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int max_d = days[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > max_d) return std::nullopt;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return std::string(buf);
}

std::pair<std::string, std::string> line_colors(const std::string& tag) {
    if (tag == BAG_MASTER_TAG) return {std::string(BAG_MASTER_TAG), ""};
    const std::string t = tag.empty() ? "NONE" : tag;
    const auto comma = t.find(',');
    std::string c1 = comma == std::string::npos ? t : t.substr(0, comma);
    std::string c2 = comma == std::string::npos ? "" : t.substr(comma + 1);
    if (c1 == "NONE") c1.clear();
    if (c2 == "NONE" || c2 == "None") c2.clear();
    return {c1, c2};
}

std::optional<std::string> order_money_refusal(const OrderHeader& h, const std::vector<OrderPiece>& pieces) {
    if (auto why = pieces_refusal(pieces)) return why;
    return money_refusal({h.total, h.discount, h.rush_fee});
}

Ops build_order_save_ops(DatabaseManager& db, const OrderHeader& h, const std::vector<OrderPiece>& pieces,
                         bool is_update_mode, const std::optional<DatabaseManager::BalanceDeduction>& sv) {
    if (auto why = order_money_refusal(h, pieces)) return {refused_op(*why)};
    Ops ops;
    if (is_update_mode) {
        ops.push_back(
            {"UPDATE orders SET date = ?, cust_id = ?, cust_name = ?, phone = ?, total = ?, staff = ?, "
             "payment_method = ?, expected_date = ?, discount = ?, rush_fee = ? WHERE oid = ?",
             {h.date, h.cust_id, h.cust_name, h.phone, h.total, h.staff, h.payment_method, h.expected_date,
              h.discount, h.rush_fee, h.oid},
             ""});
        ops.push_back({"DELETE FROM order_items WHERE oid = ?", {h.oid}, ""});
    } else {
        const bool paid = !is_unpaid_pm(std::optional<std::string>(h.payment_method));
        ops.push_back(
            {"INSERT INTO orders (oid, date, cust_id, cust_name, phone, total, staff, status, "
             "pickup_time, payment_method, expected_date, discount, rush_fee, paid_at) "
             "VALUES (?, ?, ?, ?, ?, ?, ?, '待出', '', ?, ?, ?, ?, ?)",
             {h.oid, h.date, h.cust_id, h.cust_name, h.phone, h.total, h.staff, h.payment_method,
              h.expected_date, h.discount, h.rush_fee, paid ? now_text() : std::string()},
             ""});
    }
    for (const auto& p : pieces) {
        const auto [c1, c2] = line_colors(p.tag);
        ops.push_back(
            {"INSERT INTO order_items (oid, item, method, color, pattern, price, qty, subtotal, "
             "color2, summary, piece_uid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {h.oid, p.item, p.method, c1, p.pattern, p.price, p.qty, p.subtotal, c2, p.summary, p.piece_uid},
             ""});
    }
    if (sv && !is_update_mode) {
        auto more = db.build_balance_deduct_ops(*sv);
        ops.insert(ops.end(), more.begin(), more.end());
    }
    return ops;
}

namespace {

// The page's money as the save would write it.
std::optional<std::string> page_money_refusal(const OrderPieces& pieces, int64_t total, int64_t rush_fee) {
    OrderHeader h;
    h.total = total;
    h.rush_fee = rush_fee;
    h.discount = money_sub(pieces.raw_total(), total);
    return order_money_refusal(h, pieces.items);
}

struct PhotoMove {
    std::string from;
    std::string file;
};

// The photo rows of the page under an earlier number, as updates to the new
// one; rows bound to a piece id the page never made (the phone's) stay.
void add_photo_moves(DatabaseManager& db, const std::string& from, const std::string& to,
                     const std::set<std::string>& own_piece_ids, Ops& ops, std::vector<PhotoMove>& moves) {
    std::string err;
    auto rows = db.fetch_sql_strict(
        "SELECT id, item_name, file_name FROM order_photos WHERE oid = ? ORDER BY id", {from}, &err);
    if (!rows) {
        spdlog::warn("單號 {} 的照片無法讀取,照片留在原單號: {}", from, err);
        return;
    }
    for (const Row& r : *rows) {
        const std::string bind = r[1].as_text();
        if (is_piece_uid(bind) && !own_piece_ids.count(bind)) continue;
        ops.push_back({"UPDATE order_photos SET oid = ? WHERE id = ?", {to, r[0].as_int()}, ""});
        moves.push_back({from, r[2].as_text()});
    }
}

// Moves the files of moved photo rows; answers the names left behind.
std::vector<std::string> move_photo_files(DatabaseManager& db, const std::vector<PhotoMove>& moves,
                                          const std::string& to) {
    namespace fs = std::filesystem;
    std::vector<std::string> left;
    std::set<std::string> emptied;
    for (const auto& m : moves) {
        emptied.insert(m.from);
        const auto src = DatabaseManager::confined_photo_path(m.from, m.file);
        const auto dst = DatabaseManager::confined_photo_path(to, m.file);
        std::error_code ec;
        if (!src || !dst) {
            ec = std::make_error_code(std::errc::invalid_argument);
        } else if (fs::exists(*src, ec)) {
            fs::create_directories(dst->parent_path(), ec);
            if (!ec) fs::rename(*src, *dst, ec);
            if (ec) {
                // Another file system: copy, then drop the original.
                std::error_code ec2;
                if (fs::copy_file(*src, *dst, fs::copy_options::overwrite_existing, ec2)) {
                    fs::remove(*src, ec2);
                    ec.clear();
                }
            }
        } else {
            continue;  // no file to move
        }
        if (ec) {
            spdlog::error("照片檔案未能移到新單號 {}: {}/{} ({})", to, m.from, m.file, ec.message());
            left.push_back(m.from + "/" + m.file);
        }
    }
    for (const auto& from : emptied) db.remove_empty_photo_dir(from);
    return left;
}

}  // namespace

SaveResult run_order_save(DatabaseManager& db, SaveRequest req) {
    SaveResult res;
    res.oid = req.header.oid;
    res.had_deduction = req.sv.has_value() && !req.is_update_mode;
    std::vector<PhotoMove> moves;
    {
        // The check of the number and the insert as one step against the phone portal.
        std::lock_guard lk(db.statement_lock());
        if (!req.is_update_mode) {
            const std::string first = req.header.oid;
            const auto taken = db.order_number_taken(first, req.own_trade_nos);
            if (taken && *taken) {
                if (!req.may_renumber) {
                    res.number_taken = true;
                    res.error = "單號 " + first + " 已被其他訂單使用";
                    return res;
                }
                const auto next = db.next_order_id();
                if (!next) {
                    res.no_number = true;
                    res.error = std::string(DatabaseManager::NEXT_ORDER_ID_FAILED_MSG);
                    return res;
                }
                req.header.oid = *next;
                res.oid = *next;
                req.former_oids.push_back(first);
                if (req.sv) req.sv->note = "訂單:" + *next;
            }
        }
        Ops ops = build_order_save_ops(db, req.header, req.pieces, req.is_update_mode, req.sv);
        if (auto why = refusal_of(ops)) {
            res.refused = true;
            res.error = *why;
            return res;
        }
        if (!req.is_update_mode) {
            std::set<std::string> seen;
            for (const auto& from : req.former_oids)
                if (from != res.oid && seen.insert(from).second)
                    add_photo_moves(db, from, res.oid, req.own_piece_ids, ops, moves);
        }
        const Outcome done = db.execute_transaction(ops);
        res.ok = done.ok;
        if (!res.ok) res.error = done.message;
    }
    if (res.ok && !moves.empty()) res.photos_left_behind = move_photo_files(db, moves, res.oid);
    return res;
}

// ---- the page ----

int OrderPage::_count_uncolored() const {
    int n = 0;
    for (const auto& p : pieces_.items) {
        if (p.is_bag_master()) continue;
        if (line_colors(p.tag).first.empty()) ++n;
    }
    return n;
}

void OrderPage::_confirm_uncolored(std::function<void()> on_ok) {
    const int n = _count_uncolored();
    if (n <= 0) {
        on_ok();
        return;
    }
    const QString msg = to_q("目前有 " + std::to_string(n) +
                             " 件還沒標顏色。\n衣物標籤/明細清單上這些衣物不會顯示顏色,較難辨識。\n\n"
                             "確定直接送出?(可先點明細列最前方色塊補標)");
    auto* d = new shell::UnifiedDialog(this, to_q("有品項未標顏色"), msg, QStringLiteral("confirm"),
                                       std::move(on_ok));
    d->show();
}

bool OrderPage::check_dates() {
    const auto date = parse_page_date(from_q(e_date->text()));
    if (!date) {
        shell::show_toast(this, to_q("❌ 送件日格式錯誤,請用 YYYY-MM-DD"));
        return false;
    }
    e_date->setText(to_q(*date));
    if (chk_exp->isChecked()) {
        const auto exp = parse_page_date(from_q(e_exp->text()));
        if (!exp) {
            shell::show_toast(this, to_q("❌ 預計取件日格式錯誤,請用 YYYY-MM-DD"));
            return false;
        }
        if (*exp < *date) {
            shell::show_toast(this, to_q("❌ 預計取件日不可早於送件日"));
            return false;
        }
        e_exp->setText(to_q(*exp));
    }
    return true;
}

void OrderPage::_submit_new() {
    if (saving_) return;
    shell::commit_focused_entry(this);
    if (current_loaded_oid_) {
        if (is_edit_mode_)
            (new shell::UnifiedDialog(this, to_q("提示"), to_q("請點選上方「更新」按鈕進行儲存。")))->show();
        else
            (new shell::UnifiedDialog(this, to_q("提示"),
                                      to_q("該訂單已建立。\n如需編輯訂單，請先點選上方「編輯」按鈕。")))
                ->show();
        return;
    }
    if (!cust_data_ || cust_data_->empty() || pieces_.items.empty()) {
        (new shell::UnifiedDialog(this, to_q("資料不完整"),
                                  to_q("請確保已「選擇顧客」並「加入服務項目」後再建立訂單。"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    const QString shown = lbl_oid->text().trimmed();
    if (shown.isEmpty() || shown == QStringLiteral("---")) {
        gen_oid();
        const QString again = lbl_oid->text().trimmed();
        if (again.isEmpty() || again == QStringLiteral("---")) {
            shell::show_toast(this, to_q("❌ 無法產生單號，請點「新增」重試"));
            return;
        }
    }
    if (!check_dates()) return;
    // Before any payment is taken: the store would refuse the save.
    if (auto why = page_money_refusal(pieces_, total_from_label(), current_rush_fee_)) {
        shell::show_toast(this, to_q("❌ " + *why));
        return;
    }
    if (kept_checkout_) {
        // The scan money is in: save with it, no second checkout.
        _finalize_submit(kept_checkout_->method, kept_checkout_->total);
        return;
    }
    _confirm_uncolored([this] { _proceed_submit_new(); });
}

void OrderPage::_proceed_submit_new() {
    const SettingsRead r = read_ui_settings_checked();
    const std::string wf =
        r.status == SettingsReadStatus::ok ? setting_string(r.data, "payment_workflow", "ask") : "ask";
    if (wf == "pre")
        _open_pre_pay_dialog();
    else if (wf == "post")
        _finalize_submit("", total_from_label());
    else
        _show_choice_popup();
}

void OrderPage::_show_choice_popup() {
    auto* pop = new shell::BasePopup(this, to_q("選擇結帳模式"), 450, 250);
    pop->setObjectName(QStringLiteral("pay_choice_popup"));
    pop->setAttribute(Qt::WA_DeleteOnClose);
    auto* lay = new QVBoxLayout(pop->body_frame());
    auto* lbl = new QLabel(to_q("請選擇結帳方式"), pop->body_frame());
    lbl->setAlignment(Qt::AlignCenter);
    lay->addWidget(lbl);
    QPointer<shell::BasePopup> p(pop);
    pop->add_button_bar({shell::ButtonDef(
                             to_q("取件時付款 (後結)"),
                             [this, p] {
                                 if (p) p->close();
                                 _finalize_submit("", total_from_label());
                             },
                             QStringLiteral("default"), {}, 190, 56),
                         shell::ButtonDef(
                             to_q("現在付款 (先結)"),
                             [this, p] {
                                 if (p) p->close();
                                 controller().timers().after(
                                     100, [this] { _open_pre_pay_dialog(); }, this);
                             },
                             QStringLiteral("primary"), {}, 190, 56)},
                        QStringLiteral("fill"));
    pop->show();
}

void OrderPage::_open_pre_pay_dialog() {
    if (!cust_data_ || cust_data_->size() < 3 || saving_ || current_loaded_oid_) return;
    if (!renumber_if_taken()) return;
    const auto& c = *cust_data_;
    const std::string oid = from_q(lbl_oid->text().trimmed());
    int64_t before = 0;
    if (auto r = controller().db->fetch_sql("SELECT IFNULL(MAX(id), 0) FROM payment_records"); !r.empty())
        before = safe_int(r[0][0]);
    auto* d = new shell::PaymentDialog(
        this, controller(), to_q(c[1]), to_q(c[2]), total_from_label(), {oid},
        [this, before](const QString& method, int64_t final_total, const QString&,
                       const std::optional<shell::SvDeduction>& sv) {
            collect_own_trades(before);
            std::optional<DatabaseManager::BalanceDeduction> ded;
            if (sv) ded = sv->deduction();
            _finalize_submit(from_q(method), final_total, false, ded);
        },
        c[0]);
    // A scan abandoned with an unclear result still holds the number.
    connect(d, &QObject::destroyed, this, [this, before] { collect_own_trades(before); });
    d->show();
}

void OrderPage::collect_own_trades(int64_t after_id) {
    const std::string oid = from_q(lbl_oid->text().trimmed());
    for (const auto& r : controller().db->fetch_sql(
             "SELECT api_order_id FROM payment_records WHERE id > ? AND instr(IFNULL(oids, ''), ?) > 0",
             {after_id, oid}))
        if (!r[0].is_null() && !r[0].as_text().empty()) own_trade_nos_.insert(r[0].as_text());
}

bool OrderPage::scan_money_held() const {
    if (own_trade_nos_.empty()) return false;
    const std::string oid = from_q(lbl_oid->text().trimmed());
    std::string err;
    auto rows = controller().db->fetch_sql_strict(
        "SELECT api_order_id, oids FROM payment_records WHERE status IN ('success', 'pending', 'uncertain') "
        "AND instr(IFNULL(oids, ''), ?) > 0",
        {oid}, &err);
    if (!rows) return true;  // unknown: keep the number rather than strand a payment
    for (const Row& r : *rows) {
        if (!own_trade_nos_.count(r[0].as_text())) continue;
        for (const auto& part : text::split(r[1].as_text(), ','))
            if (text::trim(part) == oid) return true;
    }
    return false;
}

bool OrderPage::renumber_if_taken() {
    if (current_loaded_oid_ || scan_money_held()) return true;
    const std::string oid = from_q(lbl_oid->text().trimmed());
    auto& db = *controller().db;
    const std::vector<std::string> own(own_trade_nos_.begin(), own_trade_nos_.end());
    const auto taken = db.order_number_taken(oid, own);
    if (!taken || !*taken) return true;  // unknown: the save checks again
    const auto next = db.next_order_id();
    if (!next) {
        shell::show_toast(this, to_q(DatabaseManager::NEXT_ORDER_ID_FAILED_MSG));
        return false;
    }
    adopt_new_oid(oid, *next);
    return true;
}

void OrderPage::adopt_new_oid(const std::string& old_oid, const std::string& new_oid) {
    if (old_oid == new_oid) return;
    if (std::find(former_oids_.begin(), former_oids_.end(), old_oid) == former_oids_.end())
        former_oids_.push_back(old_oid);
    lbl_oid->setText(to_q(new_oid));
    shell::show_toast(this, to_q("⚠️ 單號 " + old_oid + " 已被其他訂單使用，本單改為新單號 " + new_oid),
                      4000);
}

std::string OrderPage::leave_warning() const {
    if (!kept_checkout_) return {};
    return "⚠️ 單號 " + from_q(lbl_oid->text().trimmed()) + " 的掃碼付款($" +
           format_thousands(kept_checkout_->total) + ")尚未建立訂單，離開或清空後不會建立。";
}

bool OrderPage::confirm_drop_kept_payment() {
    if (!kept_checkout_) return true;
    return shell::ask_yes_no(this, to_q("付款待對帳"),
                             to_q(leave_warning() + "\n請到支付紀錄核對。\n\n確定清空版面？"));
}

void OrderPage::show_kept_payment_warning(const std::string& reason) {
    (new shell::UnifiedDialog(this, to_q("付款待對帳"),
                              to_q(reason + "\n平台已扣款，訂單尚未建立。\n"
                                            "請勿再次掃碼；按「建立訂單」重試，或到支付紀錄核對。"),
                              QStringLiteral("warning")))
        ->show();
}

void OrderPage::submit_update() {
    if (saving_) return;
    shell::commit_focused_entry(this);
    if (!cust_data_ || cust_data_->empty() || pieces_.items.empty()) {
        (new shell::UnifiedDialog(this, to_q("資料不完整"),
                                  to_q("請確保已「選擇顧客」並「加入服務項目」後再儲存。"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    if (!check_dates()) return;
    if (auto why = page_money_refusal(pieces_, total_from_label(), current_rush_fee_)) {
        shell::show_toast(this, to_q("❌ " + *why));
        return;
    }
    _confirm_uncolored([this] { _proceed_submit_update(); });
}

void OrderPage::_proceed_submit_update() {
    if (!current_loaded_oid_) return;
    auto rows = controller().db->fetch_sql("SELECT payment_method, total FROM orders WHERE oid = ?",
                                           {*current_loaded_oid_});
    std::string pm;
    int64_t old_tot = 0;
    if (!rows.empty()) {
        pm = rows[0][0].is_null() ? "" : rows[0][0].as_text();
        old_tot = safe_int(rows[0][1]);
    }
    const int64_t tot = total_from_label();
    auto go = [this, pm, tot] { _finalize_submit(pm, tot, true); };
    if (!is_unpaid_pm(std::optional<std::string>(pm)) && tot != old_tot) {
        const int64_t diff = tot - old_tot;
        const std::string diff_txt = diff > 0 ? "需向顧客【補收 $" + format_thousands(diff) + "】"
                                              : "需向顧客【退還 $" + format_thousands(-diff) + "】";
        const std::string msg = "此訂單已以「" + pm + "」收款 $" + format_thousands(old_tot) +
                                "。\n更新後總額為 $" + format_thousands(tot) + "，" + diff_txt +
                                "。\n\n系統只更新訂單金額，差額請自行與顧客結清。\n確定更新？";
        (new shell::UnifiedDialog(this, to_q("已收款訂單改價"), to_q(msg), QStringLiteral("confirm"), go))
            ->show();
        return;
    }
    go();
}

void OrderPage::_finalize_submit(const std::string& payment_method, std::optional<int64_t> final_total,
                                 bool is_update_mode,
                                 std::optional<DatabaseManager::BalanceDeduction> sv_deduction) {
    if (saving_ || !cust_data_ || cust_data_->empty()) return;
    // A second confirmation of a create that is already stored must not
    // become a second order under the next number.
    if (!is_update_mode && current_loaded_oid_) return;
    saving_ = true;
    btn_save->setEnabled(false);
    OrderHeader h;
    h.oid = is_update_mode && current_loaded_oid_ ? *current_loaded_oid_ : from_q(lbl_oid->text().trimmed());
    h.date = from_q(e_date->text().trimmed());
    h.staff = staff_for_save();  // empty for the box's "無資料" placeholder
    h.expected_date = chk_exp->isChecked() ? from_q(e_exp->text().trimmed()) : std::string();
    // Remembered even when the save then fails.
    _remember_last_staff(from_q(cb_staff->currentText()));
    h.total = final_total ? *final_total : total_from_label();
    h.discount = money_sub(pieces_.raw_total(), h.total);
    h.cust_id = (*cust_data_)[0];
    h.cust_name = cust_data_->size() > 1 ? (*cust_data_)[1] : "";
    h.phone = cust_data_->size() > 2 ? (*cust_data_)[2] : "";
    h.payment_method = payment_method;
    h.rush_fee = current_rush_fee_;

    SaveRequest req;
    req.header = h;
    req.pieces = pieces_.items;
    req.is_update_mode = is_update_mode;
    req.sv = is_update_mode ? std::nullopt : sv_deduction;
    req.may_renumber = !scan_money_held();
    req.own_trade_nos.assign(own_trade_nos_.begin(), own_trade_nos_.end());
    req.former_oids = former_oids_;
    req.own_piece_ids = own_piece_ids_;
    for (const auto& p : pieces_.items)
        if (!p.piece_uid.empty()) req.own_piece_ids.insert(p.piece_uid);
    if (save_worker_.joinable()) save_worker_.join();
    save_worker_ = std::thread([this, req = std::move(req)]() mutable { _run_save(std::move(req)); });
}

void OrderPage::_run_save(SaveRequest req) {
    // Worker thread: no widget is touched here.
    const std::string method = req.header.payment_method;
    const int64_t total = req.header.total;
    const std::string cust = req.header.cust_id;
    const bool is_update_mode = req.is_update_mode;
    SaveResult res;
    std::string fail;
    try {
        res = run_order_save(*controller().db, std::move(req));
        if (res.no_number) {
            fail = std::string(DatabaseManager::NEXT_ORDER_ID_FAILED_MSG);
        } else if (res.refused) {
            fail = "❌ " + res.error + "，訂單未建立";
            if (res.had_deduction) fail += "，未扣款";
        } else if (!res.ok) {
            fail = "儲存失敗：資料庫交易未完成，訂單未建立";
            if (res.had_deduction) fail += "，未扣款";
        }
    } catch (const std::exception& e) {
        res.ok = false;
        fail = std::string("儲存失敗: ") + e.what();
        if (res.error.empty()) res.error = e.what();
    }
    QMetaObject::invokeMethod(
        this,
        [this, res, fail, method, total, cust, is_update_mode] {
            saving_ = false;
            if (res.ok) {
                if (!is_update_mode) {
                    const std::string shown = from_q(lbl_oid->text().trimmed());
                    if (res.oid != shown) adopt_new_oid(shown, res.oid);
                    kept_checkout_.reset();
                }
                _on_save_complete(res.oid, cust, is_update_mode);
                return;
            }
            _on_save_failed(fail);
            if (!is_update_mode && !method.empty() && scan_money_held()) {
                kept_checkout_ = KeptCheckout{method, total};
                for (QWidget* w : std::initializer_list<QWidget*>{chk_rush, btn_bag, btn_menu, btn_sel_cust})
                    w->setEnabled(false);
                render_items();
                show_kept_payment_warning(res.number_taken ? res.error : fail);
            }
        },
        Qt::QueuedConnection);
}

void OrderPage::_on_save_failed(const std::string& message) {
    shell::show_toast(this, to_q(message));
    _refresh_save_state();
}

void OrderPage::_on_save_complete(const std::string& oid, const std::string& cust_id, bool is_update_mode) {
    saving_ = false;
    try {
        controller().sync_booking_orders(cust_id);
    } catch (const std::exception& e) {
        spdlog::warn("同步顧客待取清單失敗: {}", e.what());
    }
    auto rows = controller().db->fetch_sql(
        "SELECT total, discount, rush_fee, storage_fee, payment_method, status FROM orders WHERE oid = ?",
        {oid});
    if (!rows.empty()) {
        LoadedOrderInfo info;
        const auto& r = rows[0];
        info.total = safe_int(r[0]);
        info.discount = safe_int(r[1]);
        info.rush_fee = safe_int(r[2]);
        info.storage_fee = safe_int(r[3]);
        info.payment_method = r[4].is_null() ? "" : r[4].as_text();
        info.status = r[5].is_null() ? "" : r[5].as_text();
        loaded_order_info_ = info;
    }
    if (is_update_mode) {
        shell::show_toast(this, to_q("訂單更新成功！"));
        is_edit_mode_ = false;
        is_saved_ = true;
        apply_page_background();
        restyle_button(btn_top_edit, " 編輯", "✏️", "default");
        set_form_state(QStringLiteral("disabled"));
        render_items();
    } else {
        shell::play_system_sound(QStringLiteral("checkout"));
        shell::show_toast(this, to_q("新訂單已建立！"));
        is_saved_ = true;
        current_loaded_oid_ = oid;
        set_form_state(QStringLiteral("disabled"));
        render_items();
        calc();
        start_after_create(oid);
    }
    _refresh_save_state();
}

}  // namespace tw::ui
