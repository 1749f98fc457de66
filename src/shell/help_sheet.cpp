/*
 * Builds a popup from top to bottom: a heading with an optional emoji image, a scroll area with
 * one framed card per entry, and a button that closes it. The popup is centred on the parent at
 * the sheet's size and returned to the caller.
 */
#include "shell/help_sheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "shell/emoji_images.h"
#include "shell/qt_text.h"
#include "shell/widgets.h"
#include "store/config.h"

namespace tw::shell {

// The cards' texts are read as UTF-8 and converted while the popup is built, so the span need not
// outlive the call.
BasePopup* show_help_sheet(QWidget* parent, const HelpSheet& sheet, std::span<const HelpCard> cards) {
    auto* pop = new BasePopup(parent, sheet.window_title, sheet.width, sheet.height);
    if (!sheet.object_name.isEmpty()) pop->setObjectName(sheet.object_name);
    auto* body = pop->body_frame();
    auto* v = new QVBoxLayout(body);

    auto* head = new QHBoxLayout();
    if (!sheet.heading_emoji.isEmpty()) {
        auto* icon = new QLabel(body);
        icon->setPixmap(get_local_emoji(sheet.heading_emoji, 28));
        head->addWidget(icon);
    }
    head->addWidget(plain_label(sheet.heading, body,
                                QStringLiteral("font-size:%1pt;font-weight:bold;color:%2;")
                                    .arg(sheet.heading_pt)
                                    .arg(to_q(config::theme().THEME_COLOR))),
                    1);
    v->addLayout(head);

    auto* scroll = new QScrollArea(body);
    // Lets the inner widget follow the viewport's width, so the cards widen and narrow with the
    // window.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* inner = new QWidget(scroll);
    auto* col = new QVBoxLayout(inner);
    for (const auto& c : cards) {
        auto* card = new QFrame(inner);
        card->setObjectName(QStringLiteral("help_card"));
        // The id selector keeps the border to the card itself; QLabel is a QFrame too, so a rule
        // for QFrame would also frame the labels inside.
        card->setStyleSheet(
            QStringLiteral("#help_card{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:8px;}"));
        auto* h = new QHBoxLayout(card);
        auto* em = new QLabel(card);
        em->setPixmap(get_local_emoji(QString::fromUtf8(c.emoji), 24));
        h->addWidget(em, 0, Qt::AlignTop);
        auto* tv = new QVBoxLayout();
        tv->addWidget(plain_label(QString::fromUtf8(c.title), card,
                                  QStringLiteral("font-size:14pt;font-weight:bold;")));
        auto* d =
            plain_label(QString::fromUtf8(c.text), card, QStringLiteral("font-size:12pt;color:#6B7280;"));
        wrap_text(d);
        // A fixed cap that does not follow `sheet.width`: in a wider sheet the text still wraps at
        // 380.
        d->setMaximumWidth(380);
        tv->addWidget(d);
        h->addLayout(tv, 1);
        col->addWidget(card);
    }
    // Takes up the height left over, so a few cards stay together at the top rather than spreading
    // out.
    col->addStretch(1);
    scroll->setWidget(inner);
    v->addWidget(scroll, 1);
    pop->add_button_bar(
        {ButtonDef(
            QStringLiteral("了解"), [pop] { pop->close(); }, QStringLiteral("default"), {}, 120, 40)},
        QStringLiteral("center"));
    center_window(pop, parent, sheet.width, sheet.height);
    return pop;
}

}  // namespace tw::shell
