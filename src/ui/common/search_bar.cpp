/*
 * Builds the search bar's widgets inside one frame and hands back a plain struct of pointers to
 * them. The Qt parents own the widgets, so copies of the struct refer to the same bar.
 */
#include "ui/common/search_bar.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "shell/flow_layout.h"
#include "shell/popup.h"

namespace tw::ui {

// Needs `flow`, so a bar that create_search_bar has not filled must not call this.
QHBoxLayout* SearchBar::add_group() const {
    return flow->add_group(8);
}

SearchBar create_search_bar(QWidget* parent, std::function<void()> command) {
    SearchBar bar;
    bar.frame = new QFrame(parent);
    bar.frame->setObjectName(QStringLiteral("search_bar"));
    bar.frame->setStyleSheet(
        QStringLiteral("QFrame#search_bar{background:white;border:1px solid #E5E7EB;border-radius:8px;}"));
    bar.flow = new shell::FlowLayout(bar.frame, 8);
    bar.flow->setContentsMargins(10, 6, 10, 6);
    bar.row = bar.add_group();

    auto* label = new QLabel(QStringLiteral("搜尋:"), bar.frame);
    label->setTextFormat(Qt::PlainText);
    bar.row->addWidget(label);

    bar.entry = new QLineEdit(bar.frame);
    bar.entry->setObjectName(QStringLiteral("search_entry"));
    bar.entry->setFixedSize(250, 32);
    bar.row->addWidget(bar.entry);

    // Calling an empty std::function throws, so a bar made without a command ignores Enter and the
    // button.
    auto run = [command] {
        if (command) command();
    };
    bar.button = shell::make_button(bar.frame, QStringLiteral("查詢"), QStringLiteral("default"),
                                    QStringLiteral("sm"), QStringLiteral("🔍"), run, 80);
    bar.button->setObjectName(QStringLiteral("search_button"));
    bar.button->setFixedHeight(32);
    bar.row->addWidget(bar.button);
    QObject::connect(bar.entry, &QLineEdit::returnPressed, bar.entry, run);

    // qobject_cast gives null for no layout or for another kind, such as a grid; the caller then
    // places the frame.
    if (auto* lay = qobject_cast<QBoxLayout*>(parent ? parent->layout() : nullptr)) {
        lay->addWidget(bar.frame);
    }
    return bar;
}

}  // namespace tw::ui
