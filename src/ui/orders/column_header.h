#pragma once
// The piece list of the intake page: its column header with resize grips,
// the theme-derived row colours and the column weights rule.
#include <QFrame>
#include <QPushButton>
#include <optional>
#include <string>
#include <vector>

namespace tw::ui {

class OrderPage;

// Gives a shared button new text, emoji and colour role.
void restyle_button(QPushButton* b, const char* text, const char* emoji, const char* kind);

// Theme colour mixed toward white per channel (c × 0.1 + 229.5); "#E3F2FD"
// when the colour is not "#" and six hex digits.
std::string light_theme_color(const std::string& theme);
// The page background in the edit state (c × 0.2 + 204.0); "#FFF8E1" fallback.
std::string edit_bg_color(const std::string& theme);
// Black or white text for a background by its brightness.
std::string text_color_for_bg(const std::string& bg);

// New weights after dragging the grip right of column `col` by `dx` pixels
// from the recorded weights; none when either column would end at 300 or less.
std::optional<std::vector<int>> resize_column_weights(const std::vector<int>& weights, int col,
                                                      int left_weight, int right_weight, int dx,
                                                      int header_width);
// Sets the ten cells of a row (or the header) to share its width by weight.
void apply_row_weights(QFrame* row, const std::vector<int>& weights);

class ColumnHeader : public QFrame {
    Q_OBJECT
public:
    ColumnHeader(QWidget* parent, OrderPage& page);
    void apply_weights(const std::vector<int>& weights);

private:
    OrderPage& page_;
};

}  // namespace tw::ui
