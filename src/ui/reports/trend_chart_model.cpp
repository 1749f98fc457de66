/*
 * Turns the days and the two value lists into plain drawing settings: day count picks markers and
 * line width, the values pick the range, and even spacing picks the labelled positions.
 */
#include "ui/reports/trend_chart_model.h"

#include <algorithm>

namespace tw::ui::reports {

TrendChartModel build_trend_model(const std::vector<std::string>& days,
                                  const std::vector<int64_t>& order_value,
                                  const std::vector<int64_t>& real_cash) {
    TrendChartModel m;
    m.days = static_cast<int>(days.size());
    m.markers = m.days <= 31;
    m.line_width = m.days <= 60 ? 2.0 : 1.2;
    for (const std::string& d : days) m.labels.push_back(d.size() > 5 ? d.substr(5) : d);

    int64_t top = 0;
    bool negative = false;
    for (const auto* series : {&order_value, &real_cash})
        for (int64_t v : *series) {
            top = std::max(top, v);
            negative = negative || v < 0;
        }
    m.auto_range = negative;
    // A highest value of 200 gives 230; with nothing above zero, 1.0 keeps the range from
    // collapsing.
    m.y_max = top > 0 ? 1.15 * static_cast<double>(top) : 1.0;

    // At most eight ticks: 31 days give 0, 4, 8, 12, 17, 21, 25, 30. One day is handled apart
    // because n - 1 would divide by zero.
    const int n = std::min(m.days, 8);
    if (n == 1) {
        m.ticks = {0};
    } else if (n > 1) {
        // Integer arithmetic: the last tick lands on the last day exactly.
        for (int i = 0; i < n; ++i) m.ticks.push_back(static_cast<int>(int64_t{i} * (m.days - 1) / (n - 1)));
    }
    return m;
}

}  // namespace tw::ui::reports
