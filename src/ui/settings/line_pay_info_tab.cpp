/*
 * Shows whether payment methods are bound to a scan-to-pay service, above a small table telling
 * where in the program each task is done. Setup builds both cards and ends by filling the status
 * label. A refresh rereads the payment methods from the database and rewrites that label; nothing
 * is stored here, and the one button only leads to another tab.
 */
#include "ui/settings/line_pay_info_tab.h"

#include <spdlog/spdlog.h>

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/payment_methods.h"
#include "store/settings_file.h"
#include "ui/settings/settings_page.h"

namespace tw::ui {

std::string gateway_environment(const std::string& api_config) {
    // Empty text is read as an empty object and so counts as sandbox. Parsing is told not to
    // throw: broken text gives a value that is no object and counts as production.
    const Json cfg = Json::parse(api_config.empty() ? std::string("{}") : api_config, nullptr, false);
    if (!cfg.is_object()) return "正式環境";
    if (!cfg.contains("is_sandbox")) return "Sandbox 測試環境";
    const Json& v = cfg.at("is_sandbox");
    // Only a real boolean true counts as sandbox; a stored 1 or the text "true" gives production.
    return v.is_boolean() && v.get<bool>() ? "Sandbox 測試環境" : "正式環境";
}

LinePayInfoTab::LinePayInfoTab(SettingsPage& page) : QObject(&page), page_(page) {}

void LinePayInfoTab::setup_line_pay_info(QWidget* frame) {
    page_.create_info_block(
        frame, to_q("LINE Pay 金流"),
        to_q("掃碼收款相關功能的總覽與入口(實際綁定設定在「結帳與支付」的付款方式管理)。"));
    {
        auto [card, content] = page_.create_card(frame, to_q("串接狀態"));
        status = shell::plain_label(to_q("讀取中..."), content, QStringLiteral("color:#6B7280;"));
        status->setObjectName(QStringLiteral("lp_status"));
        status->setFont(shell::shop_font(14, true));
        shell::wrap_text(status);
        content->layout()->addWidget(status);
    }
    {
        auto [card, content] = page_.create_card(frame, to_q("功能地圖(在哪裡做什麼)"));
        auto* grid = new QGridLayout();
        grid->setVerticalSpacing(10);
        const char* rows[][2] = {
            {"串接/更換金鑰", "訂單功能設定 → 結帳與支付 → 付款方式「綁定 API」"},
            {"收款", "結帳畫面選 LINE Pay → 條碼槍掃顧客付款碼(成功自動入帳+回報彈窗)"},
            {"退款", "查詢/已取件頁 → 退回訂單 → 詢問原路退款(交易日起 60 天內)"},
            {"對帳", "報表中心 → 掃碼交易對帳(逐筆交易序號,可匯出 Excel)"},
        };
        int r = 0;
        for (const auto& row : rows) {
            auto* t = shell::plain_label(to_q("• ") + to_q(row[0]) + to_q(":"), content,
                                         QStringLiteral("color:#333;"));
            t->setFont(shell::shop_font(13, true));
            t->setMinimumWidth(110);  // wider where the bold title needs it, never cut
            grid->addWidget(t, r, 0);
            auto* d = shell::plain_label(to_q(row[1]), content, QStringLiteral("color:#6B7280;"));
            d->setFont(shell::shop_font(13, false));
            shell::wrap_text(d);
            d->setMaximumWidth(480);
            grid->addWidget(d, r, 1);
            // Only the first row, the binding of keys, gets a button, which opens the order_pay
            // tab.
            if (r == 0) {
                auto* go =
                    shell::make_button(content, to_q("前往"), QStringLiteral("default"), QStringLiteral("sm"),
                                       QString(), [this] { page_.switch_tab("order_pay"); });
                go->setObjectName(QStringLiteral("lp_goto_pay"));
                grid->addWidget(go, r, 2);
            }
            ++r;
        }
        grid->setColumnMinimumWidth(1, 480);  // descriptions wrap at 480 px, not at their size hint
        grid->setColumnStretch(3, 1);
        content->layout()->addItem(grid);
    }
    refresh_lp_status();
}

void LinePayInfoTab::refresh_lp_status() {
    // The label is missing before setup has run and after its card has been deleted.
    if (!status) return;
    try {
        QStringList lines;
        // A method is listed only when it is marked as an API method and also names its type; a
        // mark without a type counts as not bound.
        for (const auto& m : payment_methods::get_payment_methods(*page_.controller().db))
            if (m.is_api == 1 && !m.api_type.empty())
                lines << to_q("✅ 「" + m.name + "」已綁定 " + m.api_type + "(" +
                              gateway_environment(m.api_config) + ")");
        if (!lines.isEmpty()) {
            status->setText(lines.join(u'\n'));
            status->setStyleSheet(QStringLiteral("color:#2E7D32;"));
        } else {
            status->setText(to_q("尚未綁定任何掃碼支付(到「結帳與支付」的付款方式按「綁定 API」)"));
            status->setStyleSheet(QStringLiteral("color:#E65100;"));
        }
    } catch (const std::exception& e) {
        // The rows are read before the label is touched, so a failed read leaves the former text
        // in place, at first the loading text, and does not stop the page.
        spdlog::error("lp status refresh failed: {}", e.what());
    }
}

}  // namespace tw::ui
