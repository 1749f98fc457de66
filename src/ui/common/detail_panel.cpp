/*
 * Small builders for labels, cards, form rows and the detail panel of the master-data pages. They
 * create widgets under the given parent and, where a layout is passed, append to its end, so call
 * order decides the order on screen. fresh_detail_panel() comes first for a newly chosen row, and
 * show_pick_prompt() fills such a panel when it should only show a prompt.
 */
#include "ui/common/detail_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"

namespace tw::ui {

QLabel* plain_label(QWidget* parent, const std::string& text, const QString& style, const QString& name) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(to_q(text));
    if (!style.isEmpty()) l->setStyleSheet(style);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

QLabel* plain_label_q(QWidget* parent, const QString& text, const QString& style) {
    return shell::plain_label(text, parent, style);
}

QLabel* emoji_label(QWidget* parent, const char* emoji, int px) {
    auto* l = new QLabel(parent);
    l->setPixmap(shell::get_local_emoji(to_q(emoji), px));
    return l;
}

QFrame* white_card(QWidget* parent, const QString& name) {
    auto* c = new QFrame(parent);
    c->setObjectName(name);
    // The name serves as both object name and selector, so it must be a valid style sheet
    // identifier.
    c->setStyleSheet(
        QStringLiteral("QFrame#%1{background:white;border:1px solid #E5E7EB;border-radius:12px;}").arg(name));
    return c;
}

QHBoxLayout* section_heading(QVBoxLayout* lay, QWidget* parent, const char* emoji, const char* title) {
    auto* row = new QHBoxLayout();
    row->addWidget(emoji_label(parent, emoji));
    // The title takes all the spare width, which pushes anything the caller adds to the returned
    // row to the right edge.
    row->addWidget(
        plain_label(parent, title, QStringLiteral("font-weight:bold;font-size:14pt;color:#374151;")), 1);
    lay->addLayout(row);
    return row;
}

QLineEdit* labelled_entry(QVBoxLayout* lay, QWidget* parent, const char* label, const char* name,
                          const std::string& value) {
    lay->addWidget(plain_label(parent, label, QStringLiteral("font-weight:bold;")));
    auto* e = new QLineEdit(to_q(value), parent);
    e->setObjectName(to_q(name));
    e->setFixedHeight(32);
    lay->addWidget(e);
    return e;
}

QWidget* fresh_detail_panel(QScrollArea* area) {
    // takeWidget() releases the old panel from the area; otherwise setWidget() below would delete
    // it immediately.
    if (QWidget* old = area->takeWidget()) old->deleteLater();
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("detail"));
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(16, 16, 16, 16);
    lay->setSpacing(12);
    area->setWidget(panel);
    return panel;
}

void show_pick_prompt(QWidget* panel, const char* text) {
    // The cast is unchecked: the panel must have a QVBoxLayout, as those from fresh_detail_panel()
    // do.
    auto* lay = static_cast<QVBoxLayout*>(panel->layout());
    lay->addSpacing(100);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    row->addWidget(emoji_label(panel, "👈", 32));
    row->addWidget(plain_label(panel, text, QStringLiteral("color:#9CA3AF;font-size:20pt;"),
                               QStringLiteral("detail_prompt")));
    row->addStretch(1);
    lay->addLayout(row);
    lay->addStretch(1);
}

}  // namespace tw::ui
