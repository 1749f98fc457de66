#pragma once
// The shop's theme colour (the display settings' brand colour) for style
// sheets and painting.
#include <QString>

#include "shell/qt_text.h"
#include "store/config.h"

namespace tw::shell {

inline QString theme_color() {
    return to_q(config::theme().THEME_COLOR);
}

}  // namespace tw::shell
