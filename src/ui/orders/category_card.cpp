// A category tile of the service picker.
#include "ui/orders/category_card.h"

#include <spdlog/spdlog.h>

#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/dialogs.h"
#include "shell/laundry_app.h"
#include "shell/placeholder_page.h"
#include "shell/qt_text.h"
#include "shell/theme_color.h"
#include "shell/widgets.h"
#include "store/catalogue.h"
#include "store/config.h"
#include "store/database.h"
#include "store/intake_queries.h"
#include "store/money.h"
#include "ui/services/service_page.h"

namespace tw::ui {

// Counts UTF-16 units of the QString, so there are at most four lines: twelve letters give lines
// of 5, 5 and 2. An empty name gives an empty text.
QString card_text(const std::string& name) {
    const QString n = to_q(name).left(20);
    QStringList lines;
    for (qsizetype i = 0; i < n.size(); i += 5) lines << n.mid(i, 5);
    return lines.join(QLatin1Char('\n'));
}

CategoryCard::CategoryCard(QWidget* parent, const std::string& cat_name,
                           std::function<void(const std::string&)> command)
    : QFrame(parent), cat_name_(cat_name), command_(std::move(command)) {
    setObjectName(QStringLiteral("cat_card"));
    setFixedHeight(45);
    setCursor(Qt::PointingHandCursor);
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(6, 0, 6, 0);
    h->addStretch(1);
    auto* icon = new QLabel(to_q("📂"), this);
    h->addWidget(icon);
    // The name box clips the name; a long one scrolls while the pointer is over the tile.
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("cat_name_box"));
    int units = 0;
    // Estimates the text width: characters beyond ASCII count as two units, others as one. Two
    // Chinese characters make 4 units and a 40 pixel box; from 10 units on the width stays at 90.
    for (QChar c : to_q(cat_name)) units += c.unicode() > 127 ? 2 : 1;
    box->setFixedSize(std::min(90, 9 * units + 4), 32);
    name_ = new QLabel(box);
    // Keeps a name that contains markup characters from being rendered as rich text.
    name_->setTextFormat(Qt::PlainText);
    QFont f = name_->font();
    f.setPixelSize(16);
    f.setBold(true);
    name_->setFont(f);
    marquee_ = new shell::SafeSmoothMarqueeHelper(box, name_, to_q(cat_name), false, 5);
    h->addWidget(box);
    h->addStretch(1);
    // Paints the initial look; until then the tile has no style sheet.
    set_selected(false);
}

// The id selector keeps the background and border on the tile itself, while the QLabel rule
// colours the icon and the name inside it.
void CategoryCard::paint(const QString& bg, const QString& border, const QString& fg) {
    setStyleSheet(
        QStringLiteral("#cat_card{background:%1;border:1px solid %2;border-radius:8px;} QLabel{color:%3;}")
            .arg(bg, border, fg));
}

void CategoryCard::set_selected(bool is_selected) {
    is_selected_ = is_selected;
    if (is_selected)
        paint(QStringLiteral("#E3F2FD"), shell::theme_color(), shell::theme_color());
    else
        paint(QStringLiteral("#FFFFFF"), QStringLiteral("#E0E0E0"), QStringLiteral("black"));
}

void CategoryCard::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && command_) {
        // The command may rebuild the category list and destroy this tile. It therefore runs from
        // local copies, and no member is touched after the call.
        auto c = command_;
        const std::string n = cat_name_;
        c(n);
        return;
    }
    QFrame::mousePressEvent(e);
}

void CategoryCard::enterEvent(QEnterEvent* e) {
    // A selected tile keeps its colours under the pointer; only the others get the hover grey.
    if (!is_selected_) paint(QStringLiteral("#F5F5F5"), QStringLiteral("#E0E0E0"), QStringLiteral("black"));
    marquee_->start();
    QFrame::enterEvent(e);
}

void CategoryCard::leaveEvent(QEvent* e) {
    // Passes the unchanged state back in just to repaint, which removes the hover colour.
    set_selected(is_selected_);
    marquee_->stop();
    QFrame::leaveEvent(e);
}

void CategoryCard::stop_marquee() {
    marquee_->stop();
}

}  // namespace tw::ui
