#pragma once
// The help window of a page: a heading and one card a topic (emoji, title,
// a wrapped grey text), closed by "了解". UI thread only.
#include <QString>
#include <span>
#include <utility>

#include "shell/popup.h"

namespace tw::shell {

struct HelpCard {
    const char* emoji;
    const char* title;
    const char* text;
};

struct HelpSheet {
    HelpSheet(QString title, QString head, QString head_emoji = {})
        : window_title(std::move(title)), heading(std::move(head)), heading_emoji(std::move(head_emoji)) {}
    QString window_title;
    QString heading;
    QString heading_emoji;  // shown as an image left of the heading; none when empty
    int heading_pt = 20;
    int width = 480;
    int height = 500;
    QString object_name;
};

// Opens the sheet on `parent` and answers the window (it deletes itself when
// closed).
BasePopup* show_help_sheet(QWidget* parent, const HelpSheet& sheet, std::span<const HelpCard> cards);

}  // namespace tw::shell
