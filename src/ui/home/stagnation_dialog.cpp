/*
 * Edits a pair of day counts, a lower one for the warning and a higher one for the alert. The
 * constructor fills both fields from the stored pair, and the button and the Enter key both lead
 * to save(). There the texts pass through parse_stag_input(), which touches no widget, and only an
 * accepted pair goes to the store. A refused or failed save leaves the popup open with the typed
 * texts still in it.
 */
#include "ui/home/stagnation_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"

namespace tw::ui {

// Exactly one member of the result is filled. An empty text, a fraction or a number too large for
// int fails toInt() and gives the first error. "3" and "7" give {3, 7}, while "7" and "7" fail on
// a <= w and "0" and "7" on w < 1.
StagInput parse_stag_input(const QString& warn, const QString& alert) {
    bool ok_w = false, ok_a = false;
    const int w = warn.trimmed().toInt(&ok_w);
    const int a = alert.trimmed().toInt(&ok_a);
    if (!ok_w || !ok_a) return {std::nullopt, QStringLiteral("請輸入有效的數字")};
    if (w < 1 || a <= w) return {std::nullopt, QStringLiteral("輸入錯誤！嚴重滯留天數必須大於警示天數。")};
    return {home::StagDays{w, a}, {}};
}

StagnationDialog::StagnationDialog(QWidget* page, std::function<void()> on_saved)
    : BasePopup(page, QStringLiteral("自訂滯留判定天數"), 380, 280),
      page_(page),
      on_saved_(std::move(on_saved)) {
    const home::StagDays now = home::read_stag_days();
    auto* lay = new QVBoxLayout(body_frame());
    lay->setContentsMargins(24, 16, 24, 8);
    lay->setSpacing(12);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(body_frame());
    icon->setPixmap(shell::get_local_emoji(QStringLiteral("⚙️"), 20));
    head->addStretch(1);
    head->addWidget(icon);
    auto* title = shell::plain_label(QStringLiteral(" 滯留警示閥值設定"), body_frame(),
                                     QStringLiteral("color: %1;").arg(to_q(config::theme().THEME_COLOR)));
    title->setFont(shell::shop_font(15, true));
    head->addWidget(title);
    head->addStretch(1);
    lay->addLayout(head);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    auto add_row = [&](int r, const QString& label, int value) {
        grid->addWidget(shell::plain_label(label, body_frame()), r, 0);
        auto* e = new QLineEdit(QString::number(value), body_frame());
        e->setAlignment(Qt::AlignCenter);
        e->setFixedWidth(80);
        grid->addWidget(e, r, 1);
        grid->addWidget(shell::plain_label(QStringLiteral("天"), body_frame()), r, 2);
        return e;
    };
    warn_entry = add_row(0, QStringLiteral("警示天數 (黃燈):"), now.warn);
    alert_entry = add_row(1, QStringLiteral("嚴重滯留 (紅燈):"), now.alert);
    lay->addLayout(grid);
    lay->addStretch(1);
    save_button = add_button_bar({shell::ButtonDef(
                                     QStringLiteral("儲存設定"), [this] { save(); },
                                     QStringLiteral("primary"), QStringLiteral("💾"), 140)},
                                 QStringLiteral("center"))
                      .front();
}

void StagnationDialog::save() {
    const StagInput in = parse_stag_input(warn_entry->text(), alert_entry->text());
    if (!in.days) {
        shell::show_toast(this, in.error);
        return;
    }
    // Nothing is claimed that was not stored: the dialog stays open.
    if (!home::save_stag_days(*in.days)) {
        shell::show_toast(this, QStringLiteral("❌ 設定存檔失敗,滯留標準未變更"));
        return;
    }
    // Shown on the page, not on this popup, which is about to close.
    shell::show_toast(page_, QStringLiteral("✅ 滯留標準已更新"));
    // Copied to a local before close(), so the call below reads no member of a popup that has
    // already been closed.
    auto done = on_saved_;
    close();
    if (done) done();
}

void StagnationDialog::keyPressEvent(QKeyEvent* e) {
    // Both the main Enter key and the keypad one save, and neither is passed on to BasePopup.
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        save();
        return;
    }
    BasePopup::keyPressEvent(e);
}

}  // namespace tw::ui
