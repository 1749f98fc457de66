/*
 * Shows a popup offering a newer version, filled from a JSON object whose "version" and "notes"
 * are both optional. The constructor stacks heading, version line, notes and buttons in one
 * column, and format_notes turns the raw notes into bullet lines before they reach the read-only
 * box. The later button only closes the popup. The update button goes through accept_update, which
 * closes first and then passes the JSON to the callback given at construction.
 */
#include "shell/update_prompt.h"

#include <spdlog/spdlog.h>

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/screen_metrics.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/config.h"

namespace tw::shell {

namespace {

// A version that is missing, not a string or empty reads as "?", so the prompt still opens on
// incomplete info.
QString version_of(const Json& info) {
    auto it = info.find("version");
    if (it == info.end() || !it->is_string() || it->get<std::string>().empty()) return QStringLiteral("?");
    return to_q(it->get<std::string>());
}

}  // namespace

QString format_notes(const QString& notes) {
    const QString trimmed = notes.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("• 穩定性與使用體驗優化。");
    // A line loses any mix of these characters from its start, so "- * fix" becomes "• fix" and
    // notes that already have bullets do not get a second one.
    static const QString bullets = QStringLiteral("-*・•· \t");
    QString text = trimmed;
    text.remove(QChar(u'\r'));
    QStringList out;
    for (QString line : text.split(QChar(u'\n'))) {
        line = line.trimmed();
        if (line.isEmpty()) continue;
        qsizetype i = 0;
        while (i < line.size() && bullets.contains(line[i])) ++i;
        line = line.mid(i);
        while (!line.isEmpty() && line.back().isSpace()) line.chop(1);
        if (!line.isEmpty()) out << QStringLiteral("• ") + line;
    }
    // Reached when each line held nothing but bullet marks: "---" comes out as "• ---" instead of
    // an empty box.
    if (out.isEmpty()) return QStringLiteral("• ") + trimmed;
    return out.join(QChar(u'\n'));
}

UpdatePromptDialog::UpdatePromptDialog(QWidget* window, const Json& info,
                                       std::function<void(const Json&)> on_accept)
    : BasePopup(window, QStringLiteral("軟體更新"), 560, 540), info_(info), on_accept_(std::move(on_accept)) {
    auto* body = body_frame();
    auto* lay = new QVBoxLayout(body);
    lay->setSpacing(10);

    auto* head = new QLabel(body);
    head->setObjectName(QStringLiteral("update_head"));
    head->setFont(shop_font(shell::FONT_L.size, true));
    head->setStyleSheet(QStringLiteral("color:%1;").arg(to_q(config::theme().THEME_COLOR)));
    ui_emoji::set_text_with_image(head, QStringLiteral(" 有新版本可以更新"),
                                  get_local_emoji(QStringLiteral("🚀"), 24));
    lay->addWidget(head);

    auto* versions = new QLabel(
        QStringLiteral("目前版本 v%1　→　最新版本 v%2")
            .arg(to_q(config::APP_VERSION).isEmpty() ? QStringLiteral("?") : to_q(config::APP_VERSION),
                 version_of(info_)),
        body);
    versions->setObjectName(QStringLiteral("update_versions"));
    // The new version's text comes from the JSON, so it is shown as written even if it looks like
    // markup.
    versions->setTextFormat(Qt::PlainText);
    lay->addWidget(versions);

    auto* notes_title = new QLabel(QStringLiteral("更新內容"), body);
    notes_title->setFont(shop_font(14, true));
    lay->addWidget(notes_title);

    auto* notes = new QPlainTextEdit(body);
    notes->setObjectName(QStringLiteral("update_notes"));
    notes->setReadOnly(true);
    notes->setWordWrapMode(QTextOption::WordWrap);
    notes->setFont(shop_font(15, false, to_q(shell::FONT_FAMILY)));
    notes->setStyleSheet(QStringLiteral(
        "QPlainTextEdit{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;padding:8px;}"));
    auto it = info_.find("notes");
    notes->setPlainText(
        format_notes(it != info_.end() && it->is_string() ? to_q(it->get<std::string>()) : QString()));
    // The stretch of 1 gives the notes box the spare height; the other rows keep their own.
    lay->addWidget(notes, 1);

    auto* hint =
        new QLabel(QStringLiteral("更新過程自動完成、完成後會自動重啟,你的資料與設定不會被更動。"), body);
    wrap_text(hint);
    hint->setStyleSheet(QStringLiteral("color:#6B7280;font-size:12px;"));
    lay->addWidget(hint);

    add_button_bar({ButtonDef(
                        QStringLiteral("稍後再說"), [this] { close(); }, QStringLiteral("default"), {}, 120),
                    ButtonDef(
                        QStringLiteral("立即更新"), [this] { accept_update(); }, QStringLiteral("add"),
                        QStringLiteral("⬇️"), 150)});
}

void UpdatePromptDialog::accept_update() {
    // Callback and argument are copied to locals before close(), so nothing after it reads a
    // member, even if closing destroys the dialog.
    const Json info = info_;
    auto cb = on_accept_;
    close();
    if (!cb) return;
    // A standard exception from the callback ends here as a log line; the prompt is already closed
    // by then, and the error does not travel on into Qt's event handling.
    try {
        cb(info);
    } catch (const std::exception& e) {
        spdlog::warn("開啟更新畫面失敗:{}", e.what());
    }
}

}  // namespace tw::shell
