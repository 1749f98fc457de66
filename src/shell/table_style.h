#pragma once
// Program-wide look of tables and drop-downs: every table view paints
// alternating rows (white, then "#F9FAFB"), rows 40 pixels high, and the
// heading, selection and drop-down colours of the shell.
#include <functional>
#include <initializer_list>

class QApplication;
class QTableWidget;
class QTreeWidget;

namespace tw::shell {

inline constexpr const char* ZEBRA_ODD = "#FFFFFF";
inline constexpr const char* ZEBRA_EVEN = "#F9FAFB";

// Every item view made from now on stripes its rows.
void install_zebra_rows(QApplication& app);
// Heading, selection, row font and drop-down styles.
void apply_table_styles();

// After a fill: sizes the columns `fit` (order numbers, dates, phones, money)
// to their widest heading or cell, measured once, and gives the room left
// to the text column `stretch`. A change of the interface scale fits them
// again in the new fonts, then calls `fitted` as this fit does.
void fit_columns(QTreeWidget* tree, std::initializer_list<int> fit, int stretch,
                 const std::function<void()>& fitted = {});
void fit_columns(QTableWidget* table, std::initializer_list<int> fit, int stretch);

}  // namespace tw::shell
