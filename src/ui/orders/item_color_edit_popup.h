#pragma once
// The colour and pattern editor of a piece or a group of pieces.
#include <QDate>
#include <QPointer>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/popup.h"

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tw::ui {

// Main colour, optional second colour and pattern in one window. Colours
// added here live only in this window's copy of the colour list.
class ItemColorEditPopup : public shell::BasePopup {
    Q_OBJECT
public:
    using ColorList = std::vector<std::pair<std::string, std::string>>;  // name, "#rrggbb"
    using Callback = std::function<void(const std::string& tag, const std::string& pattern)>;
    enum class Slot { main, second };

    ItemColorEditPopup(QWidget* parent, ColorList colors_map, std::vector<std::string> patterns,
                       const std::string& cur_tag, const std::string& cur_pattern, Callback callback);

    // "NONE" is the swatch "無".
    void pick_color(Slot slot, const std::string& name);
    void set_mix(bool on);
    void pick_pattern(const std::string& pattern);
    // The colour chooser, then the naming window.
    void open_custom(Slot slot);
    // The naming window for a chosen code; answers it for tests.
    shell::BasePopup* ask_custom_name(Slot slot, const QString& hex);
    void confirm();

    const std::string& main_color() const { return c1_; }
    const std::optional<std::string>& second_color() const { return c2_; }
    const std::string& pattern() const { return pattern_; }
    const ColorList& colors() const { return colors_; }
    QCheckBox* mix_box() const { return chk_mix_; }
    QWidget* second_grid() const { return second_host_; }
    // The swatch or pattern button of that name, for tests and styling.
    QPushButton* swatch(Slot slot, const std::string& name) const;
    QPushButton* pattern_button(const std::string& name) const;

private:
    void build_grid(Slot slot);
    void paint_patterns();
    QWidget* host(Slot slot) const { return slot == Slot::main ? main_host_ : second_host_; }

    ColorList colors_;
    std::vector<std::string> patterns_;
    std::string c1_ = "NONE";
    std::optional<std::string> c2_;
    std::string pattern_;
    Callback callback_;
    QCheckBox* chk_mix_ = nullptr;
    QWidget* main_host_ = nullptr;
    QWidget* second_host_ = nullptr;
    QWidget* pattern_host_ = nullptr;
};

}  // namespace tw::ui
