// Printing from the intake page: the print menu, the receipt, the documents
// printed right after a create, the one-piece reprint, and the order-detail
// card that follows a create.
#include <spdlog/spdlog.h>

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "net/auto_notify.h"
#include "net/order_detail.h"
#include "platform/core/text.h"
#include "shell/dialogs.h"
#include "shell/label_review.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/receipt.h"
#include "shell/screen_metrics.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "store/intake_queries.h"
#include "store/order_agg.h"
#include "store/refund_jobs.h"
#include "store/settings_values.h"
#include "ui/orders/order_page.h"

namespace tw::ui {

namespace {

using shell::LabelProfile;

constexpr int FIRST_PRINT_DELAY_MS = 300;
constexpr int PRINT_STEP_MS = 150;
constexpr int DETAIL_AFTER_PRINTS_MS = 200;
constexpr int DETAIL_WAIT_STEP_MS = 500;
constexpr int DETAIL_MAX_WAITS = 600;

std::string label_noun(LabelProfile p) {
    return p == LabelProfile::item ? "貼紙" : "洗標";
}

std::string json_text(const Json& j, const char* key, const std::string& fallback) {
    return setting_string(j, key, fallback);
}

bool json_flag(const Json& j, const char* key, bool fallback) {
    return setting_bool(j, key, fallback);
}

std::string block_mode(const Json& settings, LabelProfile p) {
    if (!settings.is_object()) return "off";
    const auto it = settings.find(shell::profile_block_key(p));
    return shell::label_on_create_mode(it == settings.end() ? Json() : *it);
}

// "a, b" from the stored "a,,b ".
std::string tags_for_receipt(const std::string& stored) {
    std::vector<std::string> parts;
    for (const auto& p : text::split(stored, ',')) {
        std::string t = text::trim(p);
        if (!t.empty()) parts.push_back(std::move(t));
    }
    return text::join(parts, ", ");
}

QLabel* text_label(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    shell::wrap_text(l);
    return l;
}

}  // namespace

// ---- the print menu and the receipt ----

void OrderPage::prt() {
    shell::commit_focused_entry(this);
    const std::string shown = text::trim(from_q(lbl_oid->text()));
    if (!session_.stored_number() || *session_.stored_number() != shown) {
        (new shell::UnifiedDialog(this, to_q("無法列印"),
                                  to_q("請先點擊右下角「建立訂單/儲存修改」後，才能列印單據！"),
                                  QStringLiteral("warning")))
            ->show();
        return;
    }
    if (!session_.customer() || session_.pieces().items.empty()) {
        shell::show_toast(this, to_q("請先建立訂單內容"));
        return;
    }
    new shell::PrintChoicePopup(this, fields());
}

shell::ReceiptData OrderPage::receipt_data() const {
    const std::string oid = from_q(lbl_oid->text());
    std::vector<ReceiptItem> lines;
    for (const auto& p : session_.pieces().items) {
        lines.push_back({{"name", p.item},
                         {"method", p.method},
                         {"color", p.is_bag_master() ? std::string() : tw::format_color_str(p.tag)},
                         {"pattern", p.pattern},
                         {"price", std::to_string(p.price)},
                         {"qty", std::to_string(p.qty)},
                         {"subtotal", std::to_string(p.subtotal)},
                         {"summary", p.summary}});
    }

    shell::ReceiptData data;
    data.oid = oid;
    data.date = from_q(e_date->text());
    data.expected_date = chk_exp && chk_exp->isChecked() ? from_q(e_exp->text()) : std::string();
    std::string cust_id;
    if (const auto& c = session_.customer()) {
        cust_id = c->id;
        data.cust = c->name + " / " + c->phone;
    } else {
        data.cust = std::string();
    }
    std::string tags;
    if (!cust_id.empty()) {
        tags = tags_for_receipt(intake::customer_tags(*controller().db, cust_id));
    }
    data.cust_tags = tags;
    std::string total = from_q(lbl_tot->text());
    const std::string prefix = "總額: ";
    if (total.rfind(prefix, 0) == 0) total = total.substr(prefix.size());
    data.total = total;
    data.items = shell::receipt_items_json(merge_receipt_items(lines));
    try {
        data.pay_info = refunds::get_receipt_pay_info(*controller().db, oid);
    } catch (const std::exception& e) {
        spdlog::warn("列印收據時讀取付款資訊失敗(收據上不會顯示付款明細): {}", e.what());
        data.pay_info = std::string();
    }
    return data;
}

void OrderPage::print_receipt() {
    const shell::ReceiptData data = receipt_data();
    const Json& settings = controller().print_settings;
    const Json st = settings.is_object() ? settings : Json::object();
    const std::string printer_name = json_text(st, "printer_name", "預設印表機");
    // Drawing and spooling take long enough to freeze the counter: a worker
    // does them and the toast comes back to the page.
    QPointer<OrderPage> self(this);
    print_workers_.start([self, st, data, printer_name] {
        bool ok = false;
        try {
            shell::ReceiptPrinter printer(printer_name);
            ok = printer.print_order(st, data);
        } catch (const std::exception& e) {
            spdlog::error("print_receipt failed: {}", e.what());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, ok] {
                if (self)
                    shell::show_toast(self,
                                      to_q(ok ? "已發送列印" : "❌ 收據列印失敗,請檢查印表機連線與設定"));
            },
            Qt::QueuedConnection);
    });
}

// ---- after a create ----

int OrderPage::dispatch_create_prints() {
    const Json st = shell::load_print_settings(fields());
    const std::string receipt_mode = json_text(st, "receipt_on_create", "off");
    const std::string item_mode = block_mode(st, LabelProfile::item);
    const std::string wash_mode = block_mode(st, LabelProfile::wash);

    int delay = FIRST_PRINT_DELAY_MS;
    auto schedule = [this, &delay](std::function<void()> job) {
        controller().timers().after(delay, std::move(job), this);
        delay += PRINT_STEP_MS;
    };
    // Each job reads the page when it runs, which by then shows the stored order.
    if (receipt_mode == "silent") schedule([this] { print_receipt(); });
    if (item_mode == "silent") schedule([this] { silent_print_labels(LabelProfile::item); });
    if (wash_mode == "silent") schedule([this] { silent_print_labels(LabelProfile::wash); });
    std::vector<LabelProfile> review;
    if (item_mode == "review") review.push_back(LabelProfile::item);
    if (wash_mode == "review") review.push_back(LabelProfile::wash);
    if (!review.empty())
        schedule([this, review] { new shell::LabelPrintReviewPopup(&controller(), fields(), review); });
    return delay;
}

int OrderPage::start_after_create(const std::string& oid) {
    const int delay = dispatch_create_prints() + DETAIL_AFTER_PRINTS_MS;
    controller().timers().after(
        delay, [this, oid] { maybe_send_order_detail(oid); }, this);
    return delay;
}

void OrderPage::silent_print_labels(LabelProfile profile) {
    try {
        shell::print_labels_silently(fields(), profile);
    } catch (const std::exception& e) {
        spdlog::error("silent label print failed: {}", e.what());
    }
}

// ---- one piece again ----

void OrderPage::reprint_piece_menu(size_t idx) {
    if (idx >= session_.pieces().items.size()) return;
    const OrderPiece& p = session_.pieces().items[idx];
    auto* pop = new shell::BasePopup(this, to_q("列印這一件"), 380, 210);
    pop->setObjectName(QStringLiteral("reprint_piece_popup"));
    auto* lay = new QVBoxLayout(pop->body_frame());
    auto* head = text_label(to_q(p.item + "(" + p.method + ")"), pop->body_frame());
    QFont f = head->font();
    f.setPointSize(shell::FONT_L.size);
    f.setBold(shell::FONT_L.bold);
    head->setFont(f);
    lay->addWidget(head);
    auto* hint = text_label(to_q("要列印哪一種標籤?(只印這一件、一張)"), pop->body_frame());
    hint->setStyleSheet(QStringLiteral("color:#6B7280;"));
    lay->addWidget(hint);
    QPointer<OrderPage> self(this);
    QPointer<shell::BasePopup> guard(pop);
    auto pick = [self, guard, idx](LabelProfile profile) {
        if (guard) guard->close();
        if (self) self->reprint_one(idx, profile);
    };
    pop->add_button_bar({shell::ButtonDef(
                             to_q("洗標"), [pick] { pick(LabelProfile::wash); }, QStringLiteral("default"),
                             to_q("🏷️"), 140, 46),
                         shell::ButtonDef(
                             to_q("貼紙"), [pick] { pick(LabelProfile::item); }, QStringLiteral("default"),
                             to_q("🔖"), 140, 46)},
                        QStringLiteral("center"));
}

void OrderPage::reprint_one(size_t idx, LabelProfile profile) {
    const std::string noun = label_noun(profile);
    bool ok = false;
    try {
        ok = shell::print_single_piece_label(fields(), profile, idx);
    } catch (const std::exception& e) {
        spdlog::error("reprint single piece failed: {}", e.what());
    }
    shell::show_toast(this,
                      to_q(ok ? "已列印 1 張" + noun : "❌ " + noun + "列印失敗,請檢查印表機連線與設定"));
}

// ---- the order-detail card ----

bool OrderPage::print_review_open() const {
    const QWidget* top = window();
    if (!top) return false;
    for (const auto* w : top->findChildren<shell::LabelPrintReviewPopup*>())
        if (w->isVisible()) return true;
    return false;
}

void OrderPage::maybe_send_order_detail(const std::string& oid) {
    try {
        const auto st = net::auto_notify::order_detail_settings();
        if (!json_flag(st, "enabled", false)) return;
        const auto info = net::build_order_detail(*controller().db, oid);
        if (!info || text::trim(info->uid).empty()) return;
        const std::string mode = net::decide_send_mode(info->payment_method, json_flag(st, "post_ask", true));
        // The review window stays on top of other dialogs: the question waits
        // for it, five minutes at most. A paid order's card needs no answer.
        if (mode == "ask" && print_review_open() && detail_waits_ < DETAIL_MAX_WAITS) {
            ++detail_waits_;
            controller().timers().after(
                DETAIL_WAIT_STEP_MS, [this, oid] { maybe_send_order_detail(oid); }, this);
            return;
        }
        detail_waits_ = 0;
        const std::string name = info->name;
        if (mode == "ask") {
            const std::string shown = name.empty() ? "顧客" : name;
            QPointer<OrderPage> self(this);
            (new shell::UnifiedDialog(this, to_q("發送訂單明細"),
                                      to_q("要用 LINE 把這張訂單明細傳給「" + shown + "」嗎?"),
                                      QStringLiteral("confirm"),
                                      [self, oid, name] {
                                          if (self) self->send_order_detail_bg(oid, name);
                                      }))
                ->show();
        } else {
            send_order_detail_bg(oid, name);
        }
    } catch (const std::exception& e) {
        spdlog::error("maybe_send_order_detail failed oid={} {}", oid, e.what());
    }
}

void OrderPage::send_order_detail_bg(const std::string& oid, const std::string& name) {
    detail_waits_ = 0;
    DatabaseManager* db = controller().db.get();
    QPointer<OrderPage> self(this);
    detail_workers_.start([db, self, oid, name] {
        std::pair<std::string, std::string> res;
        try {
            res = net::send_order_detail(*db, oid, true);
        } catch (const std::exception& e) {
            res = {"failed", e.what()};
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, res, name] {
                if (self) self->show_order_detail_toast(res.first, res.second, name);
            },
            Qt::QueuedConnection);
    });
}

void OrderPage::show_order_detail_toast(const std::string& status, const std::string& message,
                                        const std::string& name) {
    const std::string who = name.empty() ? "顧客" : name;
    if (status == "sent")
        shell::show_toast(this, to_q("✅ 已用 LINE 傳訂單明細給 " + who));
    else if (status != "dup" && status != "disabled" && status != "no_uid" && status != "no_order")
        shell::show_toast(this, to_q("訂單明細未傳送:" + message + "(訂單已建立)"));
}

}  // namespace tw::ui
