#include "ui/settings/settings_util.h"

#include <QCheckBox>
#include <QComboBox>

#include "shell/widgets.h"

namespace tw::ui {

namespace {
constexpr int EXTRA_ROLE = Qt::UserRole + 7;
}

QCheckBox* make_switch(QWidget* parent, const QString& text, const QString& color, const QString& name) {
    auto* sw = new QCheckBox(text, parent);
    sw->setObjectName(name);
    sw->setStyleSheet(QStringLiteral("QCheckBox{color:%1;}").arg(color));
    sw->setFont(shell::shop_font(14, true));
    return sw;
}

QComboBox* make_choice(QWidget* parent, const QStringList& items, int width, const QString& name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    box->setEditable(false);
    if (width > 0) box->setFixedWidth(width);
    box->setFont(shell::shop_font(13, false));
    return box;
}

void show_choice(QComboBox* box, const QString& text) {
    for (int i = box->count() - 1; i >= 0; --i)
        if (box->itemData(i, EXTRA_ROLE).toBool() && box->itemText(i) != text) box->removeItem(i);
    int at = box->findText(text);
    if (at < 0) {
        box->addItem(text);
        at = box->count() - 1;
        box->setItemData(at, true, EXTRA_ROLE);
    }
    box->setCurrentIndex(at);
}

}  // namespace tw::ui
