#pragma once
// The trend chart's rules, apart from the drawing: markers, line width, the
// value range and where the day labels stand.
#include <cstdint>
#include <string>
#include <vector>

namespace tw::ui::reports {

struct TrendChartModel {
    int days = 0;
    bool markers = false;             // up to 31 days
    double line_width = 2.0;          // 2.0 up to 60 days, else 1.2
    bool auto_range = false;          // a negative value leaves the range to the plotter
    double y_max = 1.0;               // from 0, when not automatic
    std::vector<int> ticks;           // positions that carry a label
    std::vector<std::string> labels;  // "MM-DD" of each position
};

// `days` "YYYY-MM-DD", one per position; the two series as long as `days`.
TrendChartModel build_trend_model(const std::vector<std::string>& days,
                                  const std::vector<int64_t>& order_value,
                                  const std::vector<int64_t>& real_cash);

}  // namespace tw::ui::reports
