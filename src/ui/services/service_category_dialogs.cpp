// The category dialogs and the help window of the service page.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/help_sheet.h"
#include "shell/laundry_app.h"
#include "shell/popup.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "ui/services/service_matrix.h"
#include "ui/services/service_page.h"

namespace tw::ui {

namespace {

// QString::size() counts UTF-16 units, so a character beyond the 16-bit range would count twice.
// Going through UCS-4 gives one per code point: "洗💰" has size() 3 but counts as 2 here.
int chars(const QString& s) {
    return static_cast<int>(s.toUcs4().size());
}

// A one-entry popup: a label over a centred entry and the "儲存" button;
// Return saves too.
struct NamePopup {
    shell::BasePopup* win;
    QLineEdit* entry;
};
// Builds and fills the popup, but leaves the decision to close it to the `save` callback. A
// callback that returns without closing keeps the window and its typed text, so a rejected name
// can be corrected in place.
NamePopup name_popup(QWidget* parent, const QString& title, const QString& prompt, const QString& text,
                     std::function<void(shell::BasePopup*, QLineEdit*)> save) {
    auto* win = new shell::BasePopup(parent, title, 400, 250);
    auto* body = win->body_frame();
    auto* v = new QVBoxLayout(body);
    auto* label = new QLabel(prompt, body);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-weight:bold;color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    v->addWidget(label);
    auto* entry = new QLineEdit(text, body);
    entry->setObjectName(QStringLiteral("name_entry"));
    entry->setAlignment(Qt::AlignCenter);
    v->addWidget(entry);
    v->addStretch(1);
    // The lambda holds copies of the pointers and of `save`, because the button and Return call it
    // after this function has returned.
    auto run = [win, entry, save] { save(win, entry); };
    auto buttons = win->add_button_bar({{to_q("儲存"), run, QStringLiteral("add"), to_q("💾"), 140}},
                                       QStringLiteral("center"));
    buttons[0]->setObjectName(QStringLiteral("save_button"));
    QObject::connect(entry, &QLineEdit::returnPressed, win, run);
    entry->setFocus();
    return {win, entry};
}

}  // namespace

void ServicePage::add_cat_dialog() {
    // While add_cat_win_ is set, the existing window is brought forward instead of a second one
    // being opened.
    if (add_cat_win_) {
        add_cat_win_->raise();
        add_cat_win_->activateWindow();
        return;
    }
    // Blank text is ignored silently and the popup stays open. A name that is too long or refused
    // by the store also keeps it open, with the reason shown on the popup; only a stored category
    // reaches close().
    auto save = [this](shell::BasePopup* win, QLineEdit* entry) {
        const QString n = entry->text().trimmed();
        if (n.isEmpty()) return;
        if (chars(n) > MAX_CATEGORY_CHARS) {
            shell::show_toast(win, to_q("分類名稱最多 15 字"));
            return;
        }
        if (const Outcome added = service_admin::add_category(*controller().db, from_q(n)); !added) {
            shell::show_toast(win, to_q(added.message));
            return;
        }
        // The name was copied out of the entry earlier, so nothing after close() reads the popup.
        // The success toast belongs to the page for the same reason.
        win->close();
        reload_after_write(n);
        shell::show_toast(this, to_q("✅ 已成功新增分類: %1").arg(n));
    };
    add_cat_win_ =
        name_popup(this, to_q("新增分類"), to_q("請輸入新分類名稱 (最多 15 字):"), QString(), save).win;
}

void ServicePage::rename_cat_dialog() {
    if (!current_category) {
        shell::show_toast(this, to_q("請先從左側選擇要改名的分類"));
        return;
    }
    if (ren_cat_win_) {
        ren_cat_win_->raise();
        ren_cat_win_->activateWindow();
        return;
    }
    // Copied now, so the rename still applies to the category the prompt names if the selection
    // changes while the popup is open.
    const QString old = *current_category;
    auto save = [this, old](shell::BasePopup* win, QLineEdit* entry) {
        const QString n = entry->text().trimmed();
        // The entry starts with the old name, so pressing Return at once ends here: the window
        // closes and nothing is written. Blank text also closes it, unlike in the add dialog.
        if (n.isEmpty() || n == old) {
            win->close();
            return;
        }
        if (chars(n) > MAX_CATEGORY_CHARS) {
            shell::show_toast(win, to_q("分類名稱最多 15 字"));
            return;
        }
        if (!catalogue::rename_category(*controller().db, from_q(old), from_q(n))) {
            shell::show_toast(win, to_q("❌ 改名失敗，名稱可能已存在"));
            return;
        }
        win->close();
        // The new name is passed on, since the old one no longer names a category after the write.
        reload_after_write(n);
        shell::show_toast(this, to_q("✅ 分類已改名為: %1").arg(n));
    };
    ren_cat_win_ =
        name_popup(this, to_q("分類改名"), to_q("將分類「%1」改名為 (最多 15 字):").arg(old), old, save).win;
}

void ServicePage::del_cat_dialog() {
    if (!current_category) {
        shell::show_toast(this, to_q("請先從左側選擇要刪除的分類"));
        return;
    }
    const QString curr = *current_category;
    const QString note = curr == to_q(UNCATEGORIZED)
                             ? to_q("(此為系統保護分類，僅在底下沒有任何項目時可刪除)")
                             : to_q("(原分類下的所有項目將自動移至「未分類」保護)");
    // The two-argument arg() fills both places in one pass. With chained calls a category named
    // "%2" would have its own name replaced by the note.
    const QString text = to_q("確定刪除分類 [%1] 嗎？\n\n%2").arg(curr, note);
    // The delete sits in the callback with its own copy of the name, so opening the dialog changes
    // nothing. A refused delete returns before the reload and the renumbering.
    new shell::UnifiedDialog(this, to_q("安全刪除"), text, QStringLiteral("confirm"), [this, curr] {
        setFocus();
        if (!catalogue::delete_category(*controller().db, from_q(curr))) {
            shell::show_toast(this, to_q("❌ 刪除失敗 (「未分類」內尚有項目時不可刪除)"));
            return;
        }
        reload_after_write(std::nullopt);
        shell::show_toast(
            this, to_q("🗑️ 分類 [%1] 已刪除，項目已移至「未分類」保護").arg(curr));
        renumber_ranks(this);
    });
}

void ServicePage::show_help_dialog() {
    if (help_win_) {
        help_win_->raise();
        help_win_->activateWindow();
        return;
    }
    // Static storage keeps the cards alive after this function returns, while the help window can
    // still be open.
    static const shell::HelpCard CARDS[] = {
        {"📂", "新增與編輯",
         "您可以在上方按鈕新增「分類」與「服務項目」。點選右側清單中的項目後按編輯，或直接「雙擊」該列即可開"
         "啟編輯視窗。"},
        {"🖱️", "拖曳排序",
         "將游標停留在任何「分類」或「項目」上，按住拖曳至理想位置後放開，系統便會自動儲存排序。此順序也會同"
         "步反映在訂單頁的服務選單。"},
        {"💰", "彈性定價",
         "每個項目可針對不同處理方式（如水洗、乾洗）設定不同價格。「無」欄位代表不指定處理方式的純計件價。不"
         "支援的洗法將金額留空即可。"},
        {"↔️", "調整欄寬",
         "拖曳表頭的欄位分隔線可調整欄寬。處理方式較多時，表格會出現下方水平捲軸，左右捲動檢視所有價格欄位"
         "。"},
    };
    shell::HelpSheet sheet(to_q("功能操作說明"), to_q(" 服務與分類管理"), to_q("💡"));
    sheet.heading_pt = 15;
    help_win_ = shell::show_help_sheet(this, sheet, CARDS);
}

}  // namespace tw::ui
