#pragma once
// The window's fonts and the spacing of popups and the toolbar. Only the
// widgets use them; the colours the phone pages share stay in store/config.h.
#include <string_view>

namespace tw::shell {

// ---- fonts ----
struct FontDef {
    std::string_view family;
    int size;
    bool bold;
};
inline constexpr std::string_view FONT_FAMILY = "Microsoft JhengHei UI";
// What stands in for the shop PC's UI font here.
inline constexpr std::string_view FONT_SUBSTITUTE = "Noto Sans CJK TC";
inline constexpr FontDef FONT_L{FONT_FAMILY, 24, true};
inline constexpr FontDef FONT_M{FONT_FAMILY, 18, true};
inline constexpr FontDef FONT_S{FONT_FAMILY, 16, false};
inline constexpr FontDef FONT_BOLD{FONT_FAMILY, 18, true};

// ---- popup and toolbar spacing ----
inline constexpr int POPUP_PAD_X = 20;
inline constexpr int POPUP_PAD_Y = 18;
inline constexpr int POPUP_GAP = 12;
inline constexpr int POPUP_BTN_H = 40;
inline constexpr int POPUP_BTN_W = 110;
inline constexpr int POPUP_BTN_GAP = 10;
inline constexpr int POPUP_BAR_PAD_Y = 14;
inline constexpr int TOOLBAR_HEIGHT = 80;

}  // namespace tw::shell
