#include "ui/reports/trend_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QEvent>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QList>
#include <QPointF>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "shell/live_scale.h"
#include "shell/qt_text.h"
#include "shell/scaled_images.h"

namespace tw::ui::reports {
namespace {

// `pt` as the code gives it at 100%, at `scale`.
QFont chart_font(int pt, double scale, bool bold = false) {
    // Mapped to the CJK face by the program's font substitution.
    QFont f(QStringLiteral("Microsoft JhengHei"));
    f.setPointSizeF(pt * scale);
    f.setBold(bold);
    return f;
}

constexpr int TITLE_PT = 12;
constexpr int LEGEND_PT = 9;
constexpr int AXIS_PT = 8;
constexpr int MARKER_PX = 6;
constexpr int SQUARE_PX = 7;

// A whole-number step giving about five ticks.
double whole_step(double span) {
    if (span <= 5) return 1;
    const double raw = span / 5;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (raw <= m * mag) return m * mag;
    return 10 * mag;
}

// Ranges of years have more days than the plot has pixels: past this, each
// run of days keeps only its lowest and highest point, which draws the same
// line at a fraction of the paint.
constexpr int MAX_POINTS = 1000;

QList<QPointF> line_points(const std::vector<int64_t>& values, int days) {
    auto at = [&](int i) { return static_cast<double>(i < int(values.size()) ? values[size_t(i)] : 0); };
    QList<QPointF> out;
    if (days <= MAX_POINTS) {
        out.reserve(days);
        for (int i = 0; i < days; ++i) out.append(QPointF(i, at(i)));
        return out;
    }
    const int runs = MAX_POINTS / 2;
    out.reserve(MAX_POINTS);
    for (int k = 0; k < runs; ++k) {
        const int from = int(int64_t{k} * days / runs);
        const int to = int(int64_t{k + 1} * days / runs);
        int lo = from, hi = from;
        for (int i = from; i < to; ++i) {
            if (at(i) < at(lo)) lo = i;
            if (at(i) > at(hi)) hi = i;
        }
        out.append(QPointF(std::min(lo, hi), at(std::min(lo, hi))));
        if (lo != hi) out.append(QPointF(std::max(lo, hi), at(std::max(lo, hi))));
    }
    // The line runs from the axis's first day to its last.
    if (out.front().x() != 0) out.prepend(QPointF(0, at(0)));
    if (out.back().x() != days - 1) out.append(QPointF(days - 1, at(days - 1)));
    return out;
}

QImage square_marker(int side) {
    QImage square(side, side, QImage::Format_ARGB32_Premultiplied);
    square.fill(QColor(QStringLiteral("#2E7D32")));
    return square;
}

}  // namespace

TrendChart::TrendChart(QWidget* parent) : QChartView(parent) {
    setObjectName(QStringLiteral("trend_chart"));
    setRenderHint(QPainter::Antialiasing);
    chart()->setTitle(QStringLiteral("產值 vs 現金流 趨勢分析"));
    // The legend stands inside the plot, upper left.
    QLegend* legend = chart()->legend();
    legend->setAlignment(Qt::AlignTop);  // one row of entries
    legend->detachFromChart();
    legend->setBackgroundVisible(true);
    legend->setBrush(QColor(255, 255, 255, 200));
    legend->setPen(QColor(QStringLiteral("#E5E7EB")));
    apply_scale();
    connect(chart(), &QChart::plotAreaChanged, this, [this](const QRectF&) { place_legend(); });
}

int TrendChart::px(double v) const {
    return static_cast<int>(std::lround(v * scale_));
}

// The chart's texts are no widgets' fonts: they take the scale of the view's
// font, at start and again once a change has reached every widget.
void TrendChart::changeEvent(QEvent* event) {
    QChartView::changeEvent(event);
    if (event->type() == QEvent::FontChange) shell::after_live_scale(this, [this] { apply_scale(); });
}

void TrendChart::apply_scale() {
    const double f = shell::font_scale(this);
    if (f == scale_) return;
    scale_ = f;
    QChart* c = chart();
    c->setTitleFont(chart_font(TITLE_PT, f, true));
    c->legend()->setFont(chart_font(LEGEND_PT, f));
    c->setMargins(QMargins(px(4), px(4), px(24), px(4)));
    for (QAbstractAxis* a : c->axes()) a->setLabelsFont(chart_font(AXIS_PT, f));
    for (QLineSeries* s : {order_, cash_}) {
        if (!s) continue;
        QPen pen = s->pen();
        pen.setWidthF(model_.line_width * f);
        s->setPen(pen);
        s->setMarkerSize(MARKER_PX * f);
    }
    if (cash_ && model_.markers) cash_->setLightMarker(square_marker(px(SQUARE_PX)));
    place_legend();
}

void TrendChart::draw(const std::vector<std::string>& days, const std::vector<int64_t>& order_value,
                      const std::vector<int64_t>& real_cash) {
    model_ = build_trend_model(days, order_value, real_cash);
    QChart* c = chart();
    c->removeAllSeries();
    for (QAbstractAxis* a : c->axes()) {
        c->removeAxis(a);
        delete a;
    }
    order_ = new QLineSeries(c);
    order_->setName(QString::fromUtf8(ORDER_SERIES));
    cash_ = new QLineSeries(c);
    cash_->setName(QString::fromUtf8(CASH_SERIES));
    // All points in at once: appended one by one, each one redraws the series.
    order_->replace(line_points(order_value, model_.days));
    cash_->replace(line_points(real_cash, model_.days));
    const std::pair<QLineSeries*, QColor> looks[] = {{order_, QColor(QStringLiteral("#90CAF9"))},
                                                     {cash_, QColor(QStringLiteral("#2E7D32"))}};
    for (const auto& [s, colour] : looks) {
        QPen pen(colour);
        pen.setWidthF(model_.line_width * scale_);
        s->setPen(pen);
        s->setPointsVisible(model_.markers);
        s->setMarkerSize(MARKER_PX * scale_);
        c->addSeries(s);
    }
    // Round markers are the plotter's own; the cash line's are squares.
    if (model_.markers) cash_->setLightMarker(square_marker(px(SQUARE_PX)));

    QPen grid(QColor(0, 0, 0, 64));
    grid.setStyle(Qt::DashLine);

    x_ = new QCategoryAxis(c);
    x_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    x_->setLabelsFont(chart_font(AXIS_PT, scale_));
    x_->setGridLinePen(grid);
    // Category labels must differ: a label seen a year earlier gets an
    // invisible mark so both stay.
    for (int pos : model_.ticks) {
        QString label = to_q(model_.labels.at(pos));
        while (x_->categoriesLabels().contains(label)) label += QChar(0x200B);
        x_->append(label, pos);
    }
    if (model_.days <= 1)
        x_->setRange(-0.5, 0.5);
    else
        x_->setRange(0, model_.days - 1);
    x_->setStartValue(x_->min());

    y_ = new QValueAxis(c);
    y_->setLabelFormat(QStringLiteral("%d"));
    y_->setLabelsFont(chart_font(AXIS_PT, scale_));
    y_->setGridLinePen(grid);
    c->addAxis(x_, Qt::AlignBottom);
    c->addAxis(y_, Qt::AlignLeft);
    for (auto* s : {order_, cash_}) {
        s->attachAxis(x_);
        s->attachAxis(y_);
    }
    double lo = 0, hi = model_.y_max;
    if (model_.auto_range) {
        lo = hi = 0;
        for (const auto* v : {&order_value, &real_cash})
            for (int64_t x : *v) {
                lo = std::min(lo, double(x));
                hi = std::max(hi, double(x));
            }
        const double pad = std::max(1.0, (hi - lo) * 0.05);
        lo = std::floor(lo - pad);
        hi = std::ceil(hi + pad);
    }
    y_->setRange(lo, hi);
    y_->setTickType(QValueAxis::TicksDynamic);
    y_->setTickAnchor(0);
    y_->setTickInterval(whole_step(hi - lo));
    place_legend();
}

void TrendChart::place_legend() {
    const QRectF plot = chart()->plotArea();
    QLegend* legend = chart()->legend();
    QSizeF size = legend->effectiveSizeHint(Qt::PreferredSize);
    size.setWidth(std::max(size.width(), 320.0 * scale_));
    size.setHeight(std::max(size.height(), 28.0 * scale_));
    legend->setGeometry(QRectF(plot.topLeft() + QPointF(px(8), px(8)), size));
    legend->update();
}

}  // namespace tw::ui::reports
