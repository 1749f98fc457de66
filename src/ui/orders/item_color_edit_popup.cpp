// The colour and pattern editor of a piece or a group.
#include "ui/orders/item_color_edit_popup.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "platform/core/text.h"
#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/clock.h"
#include "store/color_tags.h"
#include "store/config.h"

namespace tw::ui {

namespace {

// paint_patterns() spells out the same colour in its own style sheet, so a change here has to be
// repeated there.
constexpr const char* CHOSEN_BORDER = "#1565C0";

// Weighs the channels by perceived brightness, from 0 to 255, and uses black text above 150.
// Yellow #FFFF00 gives 225 and black text; #1565C0 gives 87 and white text. An invalid colour
// gives black, which suits the white fill build_grid() uses for it.
QString swatch_text_color(const QString& hex) {
    const QColor c(hex);
    if (!c.isValid()) return QStringLiteral("black");
    const int b = (299 * c.red() + 587 * c.green() + 114 * c.blue()) / 1000;
    return b > 150 ? QStringLiteral("black") : QStringLiteral("white");
}

// Empties the layout but keeps the layout object, so build_grid() can fill it again.
void delete_layout_items(QLayout* lay) {
    while (QLayoutItem* it = lay->takeAt(0)) {
        delete it->widget();
        delete it;
    }
}

QLabel* heading(const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setStyleSheet(QStringLiteral("font-weight:bold;font-size:14pt;"));
    return l;
}

}  // namespace

// Settles the starting choice first, then creates the three grid hosts, and fills them last. From
// then on c1_, c2_ and pattern_ hold the choice and the buttons just display it, until confirm()
// turns it into a tag.
ItemColorEditPopup::ItemColorEditPopup(QWidget* parent, ColorList colors_map,
                                       std::vector<std::string> patterns, const std::string& cur_tag,
                                       const std::string& cur_pattern, Callback callback)
    : BasePopup(parent, QString::fromUtf8("編輯顏色 / 花色"), 560, 560),
      colors_(std::move(colors_map)),
      patterns_(std::move(patterns)),
      callback_(std::move(callback)) {
    // Guarantees at least one pattern, which the patterns_.front() fallback below relies on when
    // cur_pattern is not in the list.
    if (patterns_.empty()) patterns_.push_back("無");
    auto [c1, c2] = parse_color_tag(cur_tag);
    c1_ = c1.empty() ? std::string(NO_COLOR) : c1;
    // An empty second colour or NO_COLOR counts as no second colour, so c2_ stays unset and the
    // mix box starts unticked.
    if (c2 && !c2->empty() && *c2 != NO_COLOR) c2_ = *c2;
    pattern_ = std::find(patterns_.begin(), patterns_.end(), cur_pattern) != patterns_.end()
                   ? cur_pattern
                   : patterns_.front();

    auto* v = new QVBoxLayout(body_frame());
    v->setSpacing(8);
    v->addWidget(heading("主色", body_frame()));
    main_host_ = new QWidget(body_frame());
    main_host_->setObjectName(QStringLiteral("main_grid"));
    // The layout installs itself on its host. build_grid() casts the host's layout back to
    // QGridLayout, so the hosts must keep that layout type.
    new QGridLayout(main_host_);
    main_host_->layout()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(main_host_);
    chk_mix_ = new QCheckBox(QString::fromUtf8("加拼色(第二色)"), body_frame());
    chk_mix_->setChecked(c2_.has_value());
    v->addWidget(chk_mix_);
    second_host_ = new QWidget(body_frame());
    second_host_->setObjectName(QStringLiteral("second_grid"));
    new QGridLayout(second_host_);
    second_host_->layout()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(second_host_);
    v->addWidget(heading("花色", body_frame()));
    pattern_host_ = new QWidget(body_frame());
    pattern_host_->setObjectName(QStringLiteral("pattern_grid"));
    new QGridLayout(pattern_host_);
    pattern_host_->layout()->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    v->addWidget(pattern_host_);
    v->addStretch(1);

    build_grid(Slot::main);
    if (c2_)
        build_grid(Slot::second);
    else
        second_host_->hide();
    // Six buttons to a row: index 7 lands in row 1, column 1. These buttons are created once and
    // later only restyled, unlike the colour swatches.
    for (size_t i = 0; i < patterns_.size(); ++i) {
        auto* b = new QPushButton(to_q(patterns_[i]), pattern_host_);
        b->setObjectName(QStringLiteral("pattern"));
        b->setProperty("pattern_name", to_q(patterns_[i]));
        b->setFixedSize(64, 30);
        b->setCursor(Qt::PointingHandCursor);
        const std::string name = patterns_[i];
        connect(b, &QPushButton::clicked, this, [this, name] { pick_pattern(name); });
        static_cast<QGridLayout*>(pattern_host_->layout())
            ->addWidget(b, static_cast<int>(i / 6), static_cast<int>(i % 6));
    }
    paint_patterns();
    // Connected after the setChecked() call above, so the initial tick does not run set_mix(); the
    // second grid was already built or hidden directly.
    connect(chk_mix_, &QCheckBox::toggled, this, [this](bool on) { set_mix(on); });

    // The pointer turns null when the popup is destroyed, so a handler that runs late does
    // nothing.
    QPointer<ItemColorEditPopup> self = this;
    add_button_bar({shell::ButtonDef(
                        QString::fromUtf8("取消"),
                        [self] {
                            if (self) self->close();
                        },
                        QStringLiteral("default"), QString::fromUtf8("✖️")),
                    shell::ButtonDef(
                        QString::fromUtf8("確定"),
                        [self] {
                            if (self) self->confirm();
                        },
                        QStringLiteral("primary"), QString::fromUtf8("✔️"))},
                   QStringLiteral("right"));
}

// Rebuilds the whole grid, since the chosen border is written into each button's style sheet when
// it is made. Cells run eight to a row: the no-colour button, the colours in list order, then the
// custom button. With ten colours the custom button has index 11 and sits in row 1, column 3.
void ItemColorEditPopup::build_grid(Slot slot) {
    QWidget* h = host(slot);
    auto* grid = static_cast<QGridLayout*>(h->layout());
    delete_layout_items(grid);
    grid->setSpacing(4);
    // With mixing just switched on, c2_ is still unset and the empty name stands for no choice
    // yet.
    const std::string chosen = slot == Slot::main ? c1_ : c2_.value_or("");
    int k = 0;
    auto place = [&](QPushButton* b) {
        grid->addWidget(b, k / 8, k % 8);
        ++k;
    };
    auto border = [](bool on) {
        return on ? QStringLiteral("3px solid %1").arg(QString::fromLatin1(CHOSEN_BORDER))
                  : QStringLiteral("1px solid #999");
    };
    auto* none = new QPushButton(QString::fromUtf8("無"), h);
    none->setObjectName(QStringLiteral("swatch"));
    // swatch() looks buttons up by this property and not by their caption, so this one is found
    // under "NONE".
    none->setProperty("color_name", QStringLiteral("NONE"));
    none->setIcon(QIcon(shell::get_local_emoji(QString::fromUtf8("🚫"), 14)));
    none->setFixedSize(52, 30);
    none->setStyleSheet(QStringLiteral("QPushButton{background:#F5F5F5;color:#374151;border:%1;}"
                                       "QPushButton:hover{background:#E5E7EB;}")
                            .arg(chosen == NO_COLOR ? border(true) : QStringLiteral("1px solid #D1D5DB")));
    connect(none, &QPushButton::clicked, this, [this, slot] { pick_color(slot, std::string(NO_COLOR)); });
    place(none);
    for (const auto& [name, hex] : colors_) {
        auto* b = new QPushButton(to_q(name), h);
        b->setObjectName(QStringLiteral("swatch"));
        b->setProperty("color_name", to_q(name));
        b->setFixedSize(52, 30);
        // A colour text that Qt cannot parse is shown as white instead of breaking the style
        // sheet.
        const QString fill = QColor(to_q(hex)).isValid() ? to_q(hex) : QStringLiteral("#FFFFFF");
        b->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:%3;}")
                             .arg(fill, swatch_text_color(to_q(hex)), border(name == chosen)));
        // The handler keeps its own copy of the name, because entries of colors_ may move when
        // ask_custom_name() appends one.
        const std::string n = name;
        connect(b, &QPushButton::clicked, this, [this, slot, n] { pick_color(slot, n); });
        place(b);
    }
    auto* custom = new QPushButton(QString::fromUtf8("＋自訂"), h);
    custom->setObjectName(QStringLiteral("custom_color"));
    custom->setFixedSize(56, 30);
    custom->setStyleSheet(
        QStringLiteral("QPushButton{background:#E3F2FD;color:#1565C0;border:1px solid #90CAF9;}"
                       "QPushButton:hover{background:#BBDEFB;}"));
    connect(custom, &QPushButton::clicked, this, [this, slot] { open_custom(slot); });
    place(custom);
}

// Returns null for an unknown name. The pointer is good only until the next build_grid() for the
// same slot, which deletes the buttons.
QPushButton* ItemColorEditPopup::swatch(Slot slot, const std::string& name) const {
    for (auto* b : host(slot)->findChildren<QPushButton*>(QStringLiteral("swatch")))
        if (b->property("color_name").toString() == to_q(name)) return b;
    return nullptr;
}

QPushButton* ItemColorEditPopup::pattern_button(const std::string& name) const {
    for (auto* b : pattern_host_->findChildren<QPushButton*>(QStringLiteral("pattern")))
        if (b->property("pattern_name").toString() == to_q(name)) return b;
    return nullptr;
}

// Stores the name, not the hex value, then redraws that slot so the thick border moves to the new
// choice.
void ItemColorEditPopup::pick_color(Slot slot, const std::string& name) {
    if (slot == Slot::main)
        c1_ = name;
    else
        c2_ = name;
    build_grid(slot);
}

// The checkbox holds the real state. When a direct call set_mix(true) finds the box unticked,
// ticking it emits toggled, and the nested call sees matching states and does the work; the outer
// call returns so it is not done twice.
void ItemColorEditPopup::set_mix(bool on) {
    if (chk_mix_->isChecked() != on) {
        chk_mix_->setChecked(on);  // comes back here through the signal
        return;
    }
    if (on) {
        build_grid(Slot::second);
        second_host_->show();
    } else {
        // Forgets the second colour, so ticking the box again starts without one.
        c2_.reset();
        second_host_->hide();
    }
}

void ItemColorEditPopup::pick_pattern(const std::string& pattern) {
    pattern_ = pattern;
    paint_patterns();
}

// Restyles the existing buttons in place, which is enough because the set of patterns does not
// change while the popup is open.
void ItemColorEditPopup::paint_patterns() {
    for (auto* b : pattern_host_->findChildren<QPushButton*>(QStringLiteral("pattern"))) {
        const bool on = b->property("pattern_name").toString() == to_q(pattern_);
        b->setStyleSheet(on ? QStringLiteral("QPushButton{background:#E3F2FD;color:#1565C0;border:3px solid "
                                             "#1565C0;}")
                            : QStringLiteral("QPushButton{background:#F5F5F5;color:#374151;border:1px solid "
                                             "#D1D5DB;}"));
    }
}

// getColor() blocks until its dialog closes and returns an invalid colour on cancel, which leaves
// the current choice alone.
void ItemColorEditPopup::open_custom(Slot slot) {
    const QColor c = QColorDialog::getColor(Qt::white, this, QString::fromUtf8("自訂顏色"));
    if (!c.isValid()) return;
    ask_custom_name(slot, c.name());
}

// Shows the naming popup and returns at once; the colour is applied later, when take runs. Closing
// the popup without confirming changes nothing.
shell::BasePopup* ItemColorEditPopup::ask_custom_name(Slot slot, const QString& hex) {
    auto* pop = new shell::BasePopup(this, QString::fromUtf8("命名自訂色"), 340, 200);
    pop->setObjectName(QStringLiteral("name_custom_color"));
    auto* v = new QVBoxLayout(pop->body_frame());
    v->addWidget(new QLabel(QString::fromUtf8("幫這個顏色取個名字"), pop->body_frame()));
    auto* entry = new QLineEdit(pop->body_frame());
    v->addWidget(entry);
    QPointer<ItemColorEditPopup> self = this;
    QPointer<shell::BasePopup> guard = pop;
    // take is copied into both the Enter connection and the button, so the flag is shared through
    // a pointer; a plain bool would be separate in each copy and the colour could be applied
    // twice.
    auto done = std::make_shared<bool>(false);
    auto take = [self, guard, entry, slot, hex, done] {
        // entry is a raw pointer to a child of the naming popup, so guard has to be checked before
        // the text is read.
        if (*done || !self || !guard) return;
        *done = true;
        std::string name = text::trim(from_q(entry->text()));
        // A blank name becomes "自訂", so a second unnamed colour replaces the first.
        if (name.empty()) name = "自訂";
        auto& list = self->colors_;
        // Names must stay unique because the choice is stored by name. Reusing an existing name
        // changes that entry's colour instead of adding another.
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.first == name; });
        if (it != list.end())
            it->second = from_q(hex);
        else
            list.emplace_back(name, from_q(hex));
        guard->close();
        if (slot == Slot::second)
            self->c2_ = name;
        else
            self->c1_ = name;
        // Both slots draw from the same list, so the main grid is redrawn even when the colour was
        // meant for the second. A hidden second grid can wait, as set_mix() rebuilds it when it is
        // shown.
        self->build_grid(Slot::main);
        if (self->chk_mix_->isChecked()) self->build_grid(Slot::second);
    };
    connect(entry, &QLineEdit::returnPressed, pop, take);
    pop->add_button_bar({shell::ButtonDef(QString::fromUtf8("確定"), take, QStringLiteral("primary"))},
                        QStringLiteral("right"));
    pop->show();
    entry->setFocus();
    return pop;
}

// The tag, callback and pattern are all taken before close(), so the call needs no member
// afterwards. With the box ticked but no second colour picked, encode_color_tag() receives an
// empty second name and mix set to true.
void ItemColorEditPopup::confirm() {
    const bool mix = chk_mix_->isChecked();
    const std::string tag = encode_color_tag(c1_, mix && c2_ ? *c2_ : std::string(), mix);
    auto cb = callback_;
    const std::string pattern = pattern_;
    close();
    if (cb) cb(tag, pattern);
}

}  // namespace tw::ui
