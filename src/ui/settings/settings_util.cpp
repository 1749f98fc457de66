/*
 * Builds controls the settings tabs share and undoes a pick or click whose save is refused. A
 * drop-down's earlier text is kept in dynamic properties on the box itself: track_shown records
 * it, shown_before reads it and put_back restores it. save_on_pick ties the three together, so a
 * box needs no state in its tab.
 */
#include "ui/settings/settings_util.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalBlocker>

#include "shell/widgets.h"

namespace tw::ui {

namespace {
constexpr int EXTRA_ROLE = Qt::UserRole + 7;
// The box's text now, its text before this turn's changes, and whether it
// changed in this turn.
constexpr const char* SHOWN_NOW = "tw_shown_now";
constexpr const char* SHOWN_BEFORE = "tw_shown_before";
constexpr const char* CHANGING = "tw_changing";

void track_shown(QComboBox* box) {
    if (box->property(SHOWN_NOW).isValid()) return;
    box->setProperty(SHOWN_NOW, box->currentText());
    QObject::connect(box, &QComboBox::currentTextChanged, box, [box](const QString& text) {
        // A pick changes the box and sends `activated` in one go: the text
        // before the first change of this turn is what staff saw.
        if (!box->property(CHANGING).toBool()) {
            box->setProperty(SHOWN_BEFORE, box->property(SHOWN_NOW));
            box->setProperty(CHANGING, true);
            // Queued, so the flag falls after the handlers of this pick, `activated` among them,
            // have run. Cleared at once, shown_before would return the new pick.
            QMetaObject::invokeMethod(
                box, [box] { box->setProperty(CHANGING, false); }, Qt::QueuedConnection);
        }
        box->setProperty(SHOWN_NOW, text);
    });
}
}  // namespace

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
    // Counts down because removeItem shifts the later indexes. With choices 10 and 12, showing 13
    // adds it at index 2; showing 12 afterwards removes 13 and selects index 1.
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

QString shown_before(QComboBox* box) {
    return box->property(CHANGING).toBool() ? box->property(SHOWN_BEFORE).toString() : box->currentText();
}

void put_back(QComboBox* box, const QString& text) {
    {
        const QSignalBlocker hold(box);
        show_choice(box, text);
    }
    // The held signals also keep the tracker from seeing this change, so its record is set by
    // hand. Otherwise the next pick would take the refused text for the earlier one.
    box->setProperty(SHOWN_NOW, box->currentText());
}

void save_on_pick(QComboBox* box, QObject* context, std::function<bool()> save) {
    track_shown(box);
    QObject::connect(box, &QComboBox::activated, context, [box, save = std::move(save)] {
        const QString before = shown_before(box);
        if (!save()) put_back(box, before);
    });
}

void save_on_click(QCheckBox* sw, QObject* context, std::function<bool()> save) {
    QObject::connect(sw, &QCheckBox::clicked, context, [sw, save = std::move(save)](bool on) {
        if (save()) return;
        const QSignalBlocker hold(sw);
        // `clicked` comes after the switch has flipped, so the state to go back to is the opposite
        // of `on`.
        sw->setChecked(!on);
    });
}

}  // namespace tw::ui
