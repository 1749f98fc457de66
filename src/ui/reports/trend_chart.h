#pragma once
// The overview's line chart of order value against real cash per day.
#include <QChartView>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/reports/trend_chart_model.h"

class QLineSeries;
class QCategoryAxis;
class QValueAxis;

namespace tw::ui::reports {

class TrendChart : public QChartView {
    Q_OBJECT
public:
    static constexpr const char* ORDER_SERIES = "接單產值";
    static constexpr const char* CASH_SERIES = "真實現金流(含淨儲值)";

    explicit TrendChart(QWidget* parent);
    // Redraws from empty.
    void draw(const std::vector<std::string>& days, const std::vector<int64_t>& order_value,
              const std::vector<int64_t>& real_cash);

    const TrendChartModel& model() const { return model_; }
    QLineSeries* order_series() const { return order_; }
    QLineSeries* cash_series() const { return cash_; }
    QCategoryAxis* x_axis() const { return x_; }
    QValueAxis* y_axis() const { return y_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void place_legend();
    // Texts, markers and margins at the interface scale in use.
    void apply_scale();
    int px(double v) const;

    double scale_ = 0;

    TrendChartModel model_;
    QLineSeries* order_ = nullptr;
    QLineSeries* cash_ = nullptr;
    QCategoryAxis* x_ = nullptr;
    QValueAxis* y_ = nullptr;
};

}  // namespace tw::ui::reports
