/*
 * Builds the settings card that lists the processing methods and lets the user add or delete one.
 * The database is the source of truth: the table is refilled from the catalogue after a successful
 * add and after each delete attempt, never edited in place. Adding runs through a small popup that
 * checks the name. Deleting runs through a confirmation that first shows how many service items
 * the method affects. Both paths then clear the signature held by the service page and finish with
 * a toast on the settings page.
 */
#include "ui/settings/methods_tab.h"

#include <spdlog/spdlog.h>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "shell/clock_timers.h"
#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/settings_lists.h"
#include "ui/services/service_page.h"
#include "ui/settings/settings_page.h"

namespace tw::ui {

// The page is also the QObject parent, so Qt destroys this tab with it and page_ stays usable for
// the tab's lifetime.
MethodsTab::MethodsTab(SettingsPage& page) : QObject(&page), page_(page) {}

void MethodsTab::setup_service_method(QWidget* frame) {
    page_.create_info_block(frame, to_q("服務架構管理"),
                            to_q("此處設定的處理方式，將自動於「服務項目」定價表中產生對應欄位。\n"
                                 "注意：請謹慎刪除，以免影響歷史訂單顯示。"));
    // The card on the next part of the build.
    page_.continue_build([this](QWidget* f) { build_methods_card(f); });
}

// Runs as a later build step than the info block, which is why refresh_methods and del_method test
// table before using it.
void MethodsTab::build_methods_card(QWidget* frame) {
    auto [card, content] = page_.create_card(frame, to_q("處理方式 (洗滌/保養類型)"));
    auto* lay = static_cast<QVBoxLayout*>(content->layout());
    table = new QTableWidget(0, 1, content);
    table->setObjectName(QStringLiteral("methods_table"));
    table->setHorizontalHeaderLabels({to_q("名稱")});
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Row selection limited to one row lets del_method take the first selected row as the whole
    // selection.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Ten rows of 32 px plus 34 px give a fixed 354 px; longer lists scroll inside the table.
    table->setFixedHeight(10 * 32 + 34);
    table->verticalHeader()->setDefaultSectionSize(32);
    lay->addWidget(table);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    auto* add = shell::make_button(
        content, to_q("新增方式"), QStringLiteral("add"), QStringLiteral("sm"), QStringLiteral("➕"),
        [this] { add_method(); }, 120);
    add->setObjectName(QStringLiteral("method_add"));
    row->addWidget(add);
    auto* del = shell::make_button(
        content, to_q("刪除"), QStringLiteral("danger"), QStringLiteral("sm"), QStringLiteral("❌"),
        [this] { del_method(); }, 100);
    del->setObjectName(QStringLiteral("method_del"));
    row->addWidget(del);
    row->addStretch(1);
    lay->addLayout(row);
    refresh_methods();
}

void MethodsTab::refresh_methods() {
    if (!table) return;
    const auto methods = catalogue::get_methods(*page_.controller().db);
    // Dropping all rows also deletes their items and clears the selection, so a new choice is
    // needed before the next delete.
    table->setRowCount(0);
    for (const auto& m : methods) {
        const int r = table->rowCount();
        table->insertRow(r);
        auto* item = new QTableWidgetItem(to_q(m));
        item->setTextAlignment(Qt::AlignCenter);
        table->setItem(r, 0, item);
    }
}

void MethodsTab::tell_service_page() {
    auto& pages = page_.controller().pages;
    if (!pages.contains("ServicePage")) return;
    try {
        // The reset happens only if the entry really is a ServicePage; a page not yet registered
        // has already returned above.
        if (auto* sp = dynamic_cast<ServicePage*>(pages.at("ServicePage"))) sp->last_methods_sig.reset();
    } catch (const std::exception& e) {
        spdlog::error("通知服務頁更新處理方式失敗: {}", e.what());
    }
}

void MethodsTab::add_method() {
    auto* popup = new shell::BasePopup(&page_, to_q("新增處理方式"), 300, 180);
    popup->setObjectName(QStringLiteral("method_popup"));
    auto* lay = new QVBoxLayout(popup->body_frame());
    lay->addWidget(shell::plain_label(to_q("名稱"), popup->body_frame()));
    auto* entry = new QLineEdit(popup->body_frame());
    entry->setObjectName(QStringLiteral("method_name"));
    lay->addWidget(entry);
    QPointer<shell::BasePopup> guard(popup);
    // Shared by the save button and the Enter key. The popup is held through a QPointer, so a call
    // after its destruction returns before entry, its child, is touched.
    auto save = [this, guard, entry] {
        if (!guard) return;
        const std::string name = from_q(entry->text().trimmed());
        if (name.empty()) {
            shell::show_toast(guard, to_q("請輸入名稱"));
            return;
        }
        auto& db = *page_.controller().db;
        const auto methods = catalogue::get_methods(db);
        // The exact, case-sensitive match runs on the trimmed name, and add_method is called only
        // when it finds nothing. A duplicate and a failed insert give the same toast, and the
        // popup stays open for another try.
        if (std::find(methods.begin(), methods.end(), name) != methods.end() ||
            !catalogue::add_method(db, name)) {
            shell::show_toast(guard, to_q("新增失敗或已存在"));
            return;
        }
        guard->accept();
        tell_service_page();
        // The popup is closed by now, so the success toast goes on the page instead.
        page_.controller().timers().after(
            50,
            [this] {
                page_.safe_focus();
                refresh_methods();
                shell::show_toast(&page_, to_q("已新增"));
            },
            this);
    };
    auto bar = popup->add_button_bar(
        {shell::ButtonDef(to_q("儲存"), save, QStringLiteral("add"), QStringLiteral("💾"), 140)},
        QStringLiteral("center"));
    bar.front()->setObjectName(QStringLiteral("popup_save"));
    connect(entry, &QLineEdit::returnPressed, popup, save);
    popup->show();
    entry->setFocus();
}

void MethodsTab::del_method() {
    if (!table) return;
    const auto sel = table->selectionModel()->selectedRows();
    if (sel.isEmpty()) return;
    const std::string name = from_q(table->item(sel.front().row(), 0)->text());
    // Advice only: a core method still goes on to the confirmation and can be deleted.
    if (catalogue::CORE_MAP.count(name)) shell::show_toast(&page_, to_q("系統預設值建議保留"));

    std::string msg = "確定刪除處理方式「" + name + "」？";
    // Without a usage result the dialog asks the bare question.
    if (const auto usage = settings_lists::method_usage(*page_.controller().db, name)) {
        if (usage->used > 0) msg += "\n\n有 " + std::to_string(usage->used) + " 個服務項目設有此方式的價格。";
        const auto& st = usage->stranded;
        if (!st.empty()) {
            msg += "\n⚠️ 其中 " + std::to_string(st.size()) + " 個項目刪除後將沒有任何可用定價";
            msg += "\n(訂單頁會以「無 $0」計價):\n";
            // Names at most five items: with 7 stranded the count says 7, five names follow joined
            // by "、", then "…". Exactly 5 get no ellipsis.
            for (size_t i = 0; i < st.size() && i < 5; ++i) msg += (i ? "、" : "") + st[i];
            if (st.size() > 5) msg += "…";
        }
    }
    // The tab may be gone when the user confirms or when the 50 ms delay ends, so self is tested
    // at both points. The name is copied, so a table refill meanwhile cannot change what is
    // deleted.
    QPointer<MethodsTab> self(this);
    new shell::UnifiedDialog(&page_, to_q("刪除確認"), to_q(msg), QStringLiteral("confirm"), [self, name] {
        if (!self) return;
        self->page_.controller().timers().after(
            50,
            [self, name] {
                if (self) self->perform_del_method(name);
            },
            self);
    });
}

// Refreshes whether or not the delete worked; since rows are read back from the database, a method
// that could not be deleted shows up again beside the failure toast.
void MethodsTab::perform_del_method(const std::string& name) {
    const bool ok = catalogue::delete_method(*page_.controller().db, name);
    tell_service_page();
    refresh_methods();
    page_.safe_focus();
    shell::show_toast(&page_, to_q(ok ? "已刪除 " + name : "❌ 刪除「" + name + "」失敗"));
}

}  // namespace tw::ui
