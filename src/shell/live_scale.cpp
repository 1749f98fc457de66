#include "shell/live_scale.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <memory>
#include <unordered_map>
#include <vector>

#include "shell/emoji_images.h"
#include "shell/emoji_source.h"
#include "shell/fitting_table.h"
#include "shell/frame_budget.h"
#include "shell/scaled_images.h"
#include "shell/ui_emoji.h"

namespace tw::shell {
namespace {

double g_factor = 1.0;
QFont g_base_app_font;
bool g_have_base_font = false;

SlicedJob& scale_job() {
    static SlicedJob job;
    return job;
}

// The widgets the change under way has still to reach, and the next one.
// Their font bases were kept before the application font changed, and must
// not be read again from what they now inherit.
std::shared_ptr<std::vector<QPointer<QWidget>>> g_queue;
std::shared_ptr<size_t> g_next;
// What waits for the change under way to be done.
std::vector<std::pair<QPointer<QObject>, std::function<void()>>> g_after;

// Each value is kept as the code gave it ("base") beside what was last set
// from it: a value the code changed since is the code's new base.
constexpr const char* P_FACTOR = "tw_scale_factor";
constexpr const char* P_FONT_BASE = "tw_scale_font_base";
constexpr const char* P_FONT_SET = "tw_scale_font_set";
constexpr const char* P_MIN_BASE = "tw_scale_min_base";
constexpr const char* P_MIN_SET = "tw_scale_min_set";
constexpr const char* P_MAX_BASE = "tw_scale_max_base";
constexpr const char* P_MAX_SET = "tw_scale_max_set";
constexpr const char* P_SHEET_BASE = "tw_scale_sheet_base";
constexpr const char* P_SHEET_SET = "tw_scale_sheet_set";
constexpr const char* P_MARGINS_BASE = "tw_scale_margins_base";
constexpr const char* P_MARGINS_SET = "tw_scale_margins_set";
constexpr const char* P_SPACING_BASE = "tw_scale_spacing_base";
constexpr const char* P_SPACING_SET = "tw_scale_spacing_set";
constexpr const char* P_COLUMNS_BASE = "tw_scale_columns_base";
constexpr const char* P_COLUMNS_SET = "tw_scale_columns_set";
constexpr const char* P_ICON_BASE = "tw_scale_icon_base";
constexpr const char* P_ICON_SET = "tw_scale_icon_set";
constexpr const char* P_SECTION_BASE = "tw_scale_section_base";
constexpr const char* P_SECTION_SET = "tw_scale_section_set";
constexpr const char* P_SECTIONS_BASE = "tw_scale_sections_base";
constexpr const char* P_SECTIONS_SET = "tw_scale_sections_set";
constexpr const char* P_ROWS_BASE = "tw_scale_rows_base";
constexpr const char* P_ROWS_SET = "tw_scale_rows_set";
constexpr const char* P_IMAGE_EMOJI = "tw_scale_image_emoji";
constexpr const char* P_IMAGE_BASE = "tw_scale_image_base";
constexpr const char* P_IMAGE_SET = "tw_scale_image_set";
constexpr const char* P_FITTED = "tw_fitted_columns";
// Columns fitted to their text by the table look, which fits them again.
constexpr const char* P_TEXT_FITTED = "tw_text_fitted_columns";
constexpr const char* P_OWN_HEIGHT = "tw_fits_own_height";
constexpr const char* P_SHOWN = "tw_scale_shown";

int times(int v, double f) {
    return static_cast<int>(std::lround(v * f));
}

// Pixel and point lengths in a style sheet, times the factor; 1px lines stay 1px.
QString scaled_sheet(const QString& sheet, double f) {
    static const QRegularExpression px(QStringLiteral("(\\d+(?:\\.\\d+)?)(px|pt)\\b"));
    QString out;
    qsizetype last = 0;
    auto it = px.globalMatch(sheet);
    while (it.hasNext()) {
        const auto m = it.next();
        out += sheet.mid(last, m.capturedStart() - last);
        const double v = m.captured(1).toDouble();
        const bool points = m.captured(2) == QStringLiteral("pt");
        const double now = v <= 1.0 ? v : points ? std::round(v * f * 10) / 10 : std::round(v * f);
        out += QString::number(now) + m.captured(2);
        last = m.capturedEnd();
    }
    out += sheet.mid(last);
    return out;
}

int scaled_length(int v, double f) {
    if (v <= 0 || v >= QWIDGETSIZE_MAX) return v;
    return std::min(QWIDGETSIZE_MAX, times(v, f));
}

QSize scaled_size(const QSize& s, double f) {
    return {scaled_length(s.width(), f), scaled_length(s.height(), f)};
}

// The base kept in `base_key`, unless the code set another value since.
template <class T>
T base_of(QObject* o, const char* base_key, const char* set_key, const T& current) {
    const QVariant set = o->property(set_key);
    if (set.isValid() && set.value<T>() == current) return o->property(base_key).value<T>();
    o->setProperty(base_key, QVariant::fromValue(current));
    return current;
}

// The least widths the code gave a grid's columns.
void scale_grid_columns(QGridLayout* grid, double f) {
    QList<int> now(grid->columnCount());
    bool any = grid->property(P_COLUMNS_SET).isValid();
    for (int c = 0; c < now.size(); ++c) {
        now[c] = grid->columnMinimumWidth(c);
        any = any || now[c] > 0;
    }
    if (!any) return;
    const QList<int> base = base_of<QList<int>>(grid, P_COLUMNS_BASE, P_COLUMNS_SET, now);
    QList<int> to(base.size());
    for (int c = 0; c < base.size(); ++c) {
        to[c] = times(base[c], f);
        if (c < now.size() && to[c] != now[c]) grid->setColumnMinimumWidth(c, to[c]);
    }
    grid->setProperty(P_COLUMNS_SET, QVariant::fromValue(to));
}

void scale_layout(QLayout* lay, double f) {
    if (!lay) return;
    // Inner layouts first: one that gives no spacing of its own reads its
    // parent's, which must not have been scaled yet.
    for (int i = 0; i < lay->count(); ++i)
        if (QLayout* inner = lay->itemAt(i)->layout()) scale_layout(inner, f);
    const QMargins m = lay->contentsMargins();
    const QMargins base_m = [&] {
        const QVariant set = lay->property(P_MARGINS_SET);
        if (set.isValid() && set.value<QMargins>() == m)
            return lay->property(P_MARGINS_BASE).value<QMargins>();
        lay->setProperty(P_MARGINS_BASE, QVariant::fromValue(m));
        return m;
    }();
    const QMargins nm(times(base_m.left(), f), times(base_m.top(), f), times(base_m.right(), f),
                      times(base_m.bottom(), f));
    lay->setContentsMargins(nm);
    lay->setProperty(P_MARGINS_SET, QVariant::fromValue(nm));
    const int sp = lay->spacing();
    if (sp >= 0) {
        const int base_sp = base_of<int>(lay, P_SPACING_BASE, P_SPACING_SET, sp);
        const int ns = times(base_sp, f);
        lay->setSpacing(ns);
        lay->setProperty(P_SPACING_SET, ns);
    }
    if (auto* grid = qobject_cast<QGridLayout*>(lay)) scale_grid_columns(grid, f);
}

double font_size(const QFont& font) {
    return font.pointSizeF() > 0 ? font.pointSizeF() : font.pixelSize();
}

// Every point size the scale gives carries a mark no size the code gives
// has (a few ten-millionths of a point, the same for every scale; drawn
// alike), and is kept here with the size the code gave. A font copied from
// a scaled one (a widget's, its parent's, the application's) is known by
// its size however the code changed the rest, and one whose size the code
// set is the code's own, whatever sizes stand around it.
constexpr double SCALED_MARK = 1.0 / (1 << 22);
std::unordered_map<double, double>& scaled_sizes() {
    static std::unordered_map<double, double> sizes;
    return sizes;
}

double scaled_point_size(double base, double f) {
    if (f == 1.0) return base;
    // Marked by the factor too: 9 at 2.0 and 12 at 1.5 stay two sizes.
    const double now = base * f + f * SCALED_MARK;
    scaled_sizes().emplace(now, base);
    return now;
}

}  // namespace

double code_font_size(const QFont& font) {
    if (font.pointSizeF() <= 0) return font.pixelSize();
    const auto it = scaled_sizes().find(font.pointSizeF());
    return it == scaled_sizes().end() ? font.pointSizeF() : it->second;
}

namespace {

bool has_own_font_size(QWidget* w) {
    return w->testAttribute(Qt::WA_SetFont);
}

// Keeps the font size the code gave `w`, before the application font
// changes: a child's inherited font must not be taken for its own.
void capture_font(QWidget* w) {
    if (!has_own_font_size(w)) return;
    const QVariant set = w->property(P_FONT_SET);
    if (set.isValid() && set.toDouble() == font_size(w->font())) return;
    w->setProperty(P_FONT_BASE, code_font_size(w->font()));
}

// The rest the code gave `w`, which the application font does not change.
void capture(QWidget* w) {
    if (!w->isWindow()) {
        base_of<QSize>(w, P_MIN_BASE, P_MIN_SET, w->minimumSize());
        base_of<QSize>(w, P_MAX_BASE, P_MAX_SET, w->maximumSize());
    }
    if (!w->styleSheet().isEmpty() || w->property(P_SHEET_SET).isValid())
        base_of<QString>(w, P_SHEET_BASE, P_SHEET_SET, w->styleSheet());
}

// The emoji and 100% size an image set on `w` was drawn from: kept the first
// time, and taken anew when the code set another image since.
bool image_base(QWidget* w, qint64 now_key, const QPixmap& now, QString* emoji, QSize* size) {
    const QVariant set = w->property(P_IMAGE_SET);
    if (set.isValid() && set.toLongLong() == now_key) {
        *emoji = w->property(P_IMAGE_EMOJI).toString();
        *size = w->property(P_IMAGE_BASE).toSize();
        return true;
    }
    if (!emoji_source(now, emoji, size)) return false;
    w->setProperty(P_IMAGE_EMOJI, *emoji);
    w->setProperty(P_IMAGE_BASE, *size);
    return true;
}

// An emoji image beside a label's text is drawn again at the new size from
// its 100% size, rather than stretched.
void scale_label_image(QLabel* l, double f) {
    const QPixmap now = l->pixmap();
    if (now.isNull()) return;
    QString emoji;
    QSize base;
    if (!image_base(l, now.cacheKey(), now, &emoji, &base)) return;
    const QPixmap to = get_local_emoji(emoji, scaled_size(base, f));
    l->setProperty(P_IMAGE_SET, to.cacheKey());
    if (to.cacheKey() != now.cacheKey()) l->setPixmap(to);
}

// What draws a label's image at a scale, kept on the label, and the image it
// gave the label last.
constexpr const char* DRAWER_NAME = "tw_scale_drawer";
class ImageDrawer : public QObject {
public:
    ImageDrawer(QLabel* l, std::function<QPixmap(double)> draw_at) : QObject(l), draw(std::move(draw_at)) {
        setObjectName(QString::fromLatin1(DRAWER_NAME));
    }
    std::function<QPixmap(double)> draw;
    qint64 shown = 0;
};

ImageDrawer* drawer_of(QLabel* l) {
    return dynamic_cast<ImageDrawer*>(
        l->findChild<QObject*>(QString::fromLatin1(DRAWER_NAME), Qt::FindDirectChildrenOnly));
}

void show_drawn(QLabel* l, ImageDrawer* d, double f) {
    l->setPixmap(d->draw(f));
    d->shown = l->pixmap().cacheKey();
}

// An image the code draws itself is drawn again at the new scale, as long
// as the label still shows it.
void redraw_label_image(QLabel* l, double f) {
    ImageDrawer* d = drawer_of(l);
    if (!d) return;
    if (l->pixmap().cacheKey() != d->shown) {
        delete d;
        return;
    }
    show_drawn(l, d, f);
}

// The same for a button's icon made from one emoji image.
void scale_icon_image(QAbstractButton* b, double f) {
    const QIcon icon = b->icon();
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.size() != 1) return;
    QString emoji;
    QSize base;
    if (!image_base(b, icon.cacheKey(), icon.pixmap(sizes.first()), &emoji, &base)) return;
    const QSize to = scaled_size(base, f);
    if (to == sizes.first() && b->property(P_IMAGE_SET).isValid()) return;
    const QIcon redrawn(get_local_emoji(emoji, to));
    b->setIcon(redrawn);
    b->setProperty(P_IMAGE_SET, redrawn.cacheKey());
}

// An icon the code sized; the emoji images sized by their text follow it.
void scale_icon(QWidget* w, double f) {
    QSize now;
    auto* b = qobject_cast<QAbstractButton*>(w);
    auto* v = qobject_cast<QAbstractItemView*>(w);
    // Emoji images of the emoji handling are drawn again by it.
    const bool drawn = ui_emoji::scale_image(w, f);
    if (b) {
        // A button without an icon yet gets the size too: the icon the code
        // gives it later is shown at it.
        if (!b->icon().isNull() && !drawn) {
            if (ui_emoji::has_auto_icon(b)) return;
            scale_icon_image(b, f);
        }
        now = b->iconSize();
    } else if (v && v->iconSize().isValid()) {
        now = v->iconSize();
    } else {
        return;
    }
    const QSize to = scaled_size(base_of<QSize>(w, P_ICON_BASE, P_ICON_SET, now), f);
    w->setProperty(P_ICON_SET, to);
    if (to == now) return;
    if (b)
        b->setIconSize(to);
    else
        v->setIconSize(to);
}

bool code_sized(const QHeaderView* h, int section) {
    const auto mode = h->sectionResizeMode(section);
    if (mode != QHeaderView::Interactive && mode != QHeaderView::Fixed) return false;
    if (h->isSectionHidden(section)) return false;
    // The stretched last section is the header's own.
    return !(h->stretchLastSection() && h->visualIndex(section) == h->count() - 1);
}

QList<int> section_sizes(const QHeaderView* h) {
    QList<int> sizes(h->count());
    for (int c = 0; c < sizes.size(); ++c) sizes[c] = h->sectionSize(c);
    return sizes;
}

// Columns and rows: the default section size the code gave, and each column
// the code sized. Columns fitted to their cells are fitted again. `sizes`
// are the sections as they were before the header's font changed: a larger
// font raises the least size a section may have, and the toolkit widens
// the sections below it, which is not the code's doing.
void scale_header(QHeaderView* h, const QList<int>& sizes, double f, bool defer_default = false) {
    // Rows take the default size; rows the code sized one by one keep their
    // own, scaled from what the code gave. Columns are sized one by one below.
    if (h->orientation() == Qt::Vertical) {
        const int def = h->defaultSectionSize();
        const int to = times(base_of<int>(h, P_SECTION_BASE, P_SECTION_SET, def), f);
        const QList<int> base_was = h->property(P_ROWS_BASE).value<QList<int>>();
        const QList<int> set_was = h->property(P_ROWS_SET).value<QList<int>>();
        QList<int> base(h->count(), -1);
        QList<int> set(h->count(), -1);
        bool any = false;
        for (int r = 0; r < h->count(); ++r) {
            if (!code_sized(h, r)) continue;
            const int cur = sizes[r];
            const bool ours =
                r < set_was.size() && set_was[r] == cur && r < base_was.size() && base_was[r] > 0;
            if (!ours && cur == def) continue;
            base[r] = ours ? base_was[r] : cur;
            set[r] = times(base[r], f);
            any = true;
        }
        h->setProperty(P_SECTION_SET, to);
        // The toolkit gives every row the new default.
        if (to != def) h->setDefaultSectionSize(to);
        for (int r = 0; r < set.size(); ++r)
            if (set[r] > 0 && h->sectionSize(r) != set[r]) h->resizeSection(r, set[r]);
        if (any || h->property(P_ROWS_SET).isValid()) {
            h->setProperty(P_ROWS_BASE, QVariant::fromValue(base));
            h->setProperty(P_ROWS_SET, QVariant::fromValue(set));
        }
        return;
    }
    const QList<int> fitted = h->property(P_FITTED).value<QList<int>>();
    const QList<int> text_fitted = h->property(P_TEXT_FITTED).value<QList<int>>();
    const QList<int> base_was = h->property(P_SECTIONS_BASE).value<QList<int>>();
    const QList<int> set_was = h->property(P_SECTIONS_SET).value<QList<int>>();
    QList<int> base(h->count(), -1);
    QList<int> set(h->count(), -1);
    for (int c = 0; c < h->count(); ++c) {
        if (fitted.contains(c) || text_fitted.contains(c) || !code_sized(h, c)) continue;
        const int cur = sizes[c];
        if (defer_default && cur == h->defaultSectionSize()) continue;
        const bool ours = c < set_was.size() && set_was[c] == cur && c < base_was.size() && base_was[c] > 0;
        base[c] = ours ? base_was[c] : cur;
        set[c] = times(base[c], f);
        if (set[c] != cur) h->resizeSection(c, set[c]);
    }
    h->setProperty(P_SECTIONS_BASE, QVariant::fromValue(base));
    h->setProperty(P_SECTIONS_SET, QVariant::fromValue(set));
    if (!fitted.isEmpty())
        if (auto* view = qobject_cast<QTableView*>(h->parentWidget())) ColumnFit::refit(view);
}

void apply(QWidget* w, double f) {
    const QVariant done = w->property(P_FACTOR);
    if (!done.isValid() && f == 1.0) return;
    if (done.isValid() && done.toDouble() == f) return;
    w->setProperty(P_FACTOR, f);

    auto* head = qobject_cast<QHeaderView*>(w);
    const QList<int> sections = head ? section_sizes(head) : QList<int>();
    const QVariant font_base = w->property(P_FONT_BASE);
    if (font_base.isValid() && has_own_font_size(w)) {
        QFont font = w->font();
        const bool points = font.pointSizeF() > 0;
        const double now =
            points ? scaled_point_size(font_base.toDouble(), f) : std::round(font_base.toDouble() * f);
        if (points)
            font.setPointSizeF(now);
        else
            font.setPixelSize(static_cast<int>(now));
        // Marked first: the change the new font announces is ours.
        w->setProperty(P_FONT_SET, now);
        w->setFont(font);
    }
    if (!w->isWindow() && w->property(P_MIN_BASE).isValid()) {
        QSize min_now = scaled_size(w->property(P_MIN_BASE).toSize(), f);
        const QSize max_now = scaled_size(w->property(P_MAX_BASE).toSize(), f);
        // A wrapped label fits its own height to its text in the new font.
        if (w->property(P_OWN_HEIGHT).toBool()) min_now.setHeight(w->minimumHeight());
        w->setMinimumSize(min_now);
        w->setMaximumSize(max_now);
        w->setProperty(P_MIN_SET, min_now);
        w->setProperty(P_MAX_SET, max_now);
    }
    if (w->property(P_SHEET_BASE).isValid()) {
        const QString now = scaled_sheet(w->property(P_SHEET_BASE).toString(), f);
        // Marked first: the change the new sheet announces is ours.
        w->setProperty(P_SHEET_SET, now);
        if (now != w->styleSheet()) w->setStyleSheet(now);
    }
    scale_layout(w->layout(), f);
    scale_icon(w, f);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        scale_label_image(l, f);
        redraw_label_image(l, f);
    }
    // A drop-down keeps the least size it measured in its old font until
    // its style changes.
    if (qobject_cast<QComboBox*>(w)) {
        QEvent restyled(QEvent::StyleChange);
        QCoreApplication::sendEvent(w, &restyled);
    }
    // Columns at the toolkit's default size wait for the header's first
    // showing: the code may size them by then, even to the size scaled here.
    if (head)
        scale_header(head, sections, f,
                     head->orientation() == Qt::Horizontal && !head->isVisible() &&
                         !head->property(P_SHOWN).isValid());
}

// A widget a style sheet styles takes its inherited font when it is styled:
// styled again, it takes the application's and its parent's new one.
void restyle(QWidget* w) {
    if (!w->testAttribute(Qt::WA_StyleSheet)) return;
    w->style()->polish(w);
    QEvent changed(QEvent::StyleChange);
    QCoreApplication::sendEvent(w, &changed);
}

// The factor a pixel-sized font of `w` already carries when it comes from
// its parent rather than from the code (a copy of a scaled one keeps the
// parent's scaled size, which must not be scaled again). Whole pixels
// cannot carry the mark point sizes do, so the parent's size tells.
double inherited_factor(QWidget* w, double f) {
    if (f == 1.0 || !has_own_font_size(w) || w->property(P_FONT_BASE).isValid()) return 1.0;
    if (w->font().pointSizeF() > 0) return 1.0;
    QWidget* parent = w->isWindow() ? nullptr : w->parentWidget();
    const QFont from = parent ? parent->font() : QApplication::font();
    if (font_size(from) != font_size(w->font())) return 1.0;
    if (parent && parent->property(P_FACTOR).toDouble() != f) return 1.0;
    return f;
}

void scale_widget(QWidget* w, double f) {
    if (const double carried = inherited_factor(w, f); carried != 1.0) {
        // Its base is the size before the parent's scaling.
        const double size = font_size(w->font());
        w->setProperty(P_FONT_BASE, size / carried);
        w->setProperty(P_FONT_SET, size);
    }
    capture_font(w);
    capture(w);
    apply(w, f);
}

// A style sheet the code sets on a widget already scaled is the code's new
// base: it gets the live factor once, as it would have on first showing.
void rescale_sheet(QWidget* w) {
    const QVariant done = w->property(P_FACTOR);
    if (!done.isValid()) return;
    const QString sheet = w->styleSheet();
    const QVariant set = w->property(P_SHEET_SET);
    if (set.isValid() && set.toString() == sheet) return;
    w->setProperty(P_SHEET_BASE, sheet);
    const QString now = scaled_sheet(sheet, done.toDouble());
    w->setProperty(P_SHEET_SET, now);
    if (now != sheet) w->setStyleSheet(now);
}

// A font the code sets on a widget already scaled (a label polished while
// it was being made, a size chosen again later) is the code's new one: it
// gets the factor the widget carries, as it would have on first showing.
void rescale_font(QWidget* w) {
    // Not again for the change its own new font announces; nor where a
    // style sheet gives the size, which the sheet's scale takes care of.
    static bool busy = false;
    if (busy) return;
    const QVariant done = w->property(P_FACTOR);
    if (!done.isValid() || done.toDouble() == 1.0 || !has_own_font_size(w)) return;
    if (w->styleSheet().contains(QStringLiteral("font"))) return;
    const QVariant set = w->property(P_FONT_SET);
    const double now = font_size(w->font());
    if (set.isValid() && set.toDouble() == now) return;
    QFont font = w->font();
    const bool points = font.pointSizeF() > 0;
    if (!points) {
        // Whole pixels carry no mark: one its parent's size may be the
        // parent's, passed down, and one met while a change goes on may be
        // the change's.
        const QWidget* parent = w->isWindow() ? nullptr : w->parentWidget();
        if (scale_job().running() || (parent && parent->font().pixelSize() == font.pixelSize())) return;
    }
    const double base = code_font_size(font);
    const double f = done.toDouble();
    const double to = points ? scaled_point_size(base, f) : std::round(base * f);
    w->setProperty(P_FONT_BASE, base);
    // Marked first: the change the new font announces is ours.
    w->setProperty(P_FONT_SET, to);
    if (to == now) return;
    if (points)
        font.setPointSizeF(to);
    else
        font.setPixelSize(static_cast<int>(to));
    busy = true;
    w->setFont(font);
    busy = false;
}

// Widgets shown for the first time after a change get it then; sheets and
// fonts set again later get it too.
class FirstShowScaler : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (!o->isWidgetType()) return false;
        if (e->type() == QEvent::Polish)
            scale_widget(static_cast<QWidget*>(o), g_factor);
        else if (e->type() == QEvent::StyleChange)
            rescale_sheet(static_cast<QWidget*>(o));
        else if (e->type() == QEvent::FontChange)
            rescale_font(static_cast<QWidget*>(o));
        else if (e->type() == QEvent::Show)
            if (auto* h = qobject_cast<QHeaderView*>(o)) scale_sections_on_first_show(h);
        return false;
    }

private:
    // A view's header is often styled as the view is made, before the code
    // sizes its columns: the sizes the code gave by its first showing are
    // its own, at 100%, and get the factor then.
    static void scale_sections_on_first_show(QHeaderView* h) {
        const QVariant done = h->property(P_FACTOR);
        if (!done.isValid() || done.toDouble() != g_factor || h->property(P_SHOWN).isValid()) return;
        h->setProperty(P_SHOWN, true);
        if (g_factor != 1.0) scale_header(h, section_sizes(h), g_factor);
    }
};

void install_first_show_scaler() {
    static QPointer<FirstShowScaler> scaler;
    if (scaler || !qApp) return;
    scaler = new FirstShowScaler(qApp);
    qApp->installEventFilter(scaler);
}

// Widgets that moved out from under the pointer keep the look of one under
// it until the pointer moves; they lose it once the change is done.
void refresh_hover() {
    QWidget* under = QApplication::widgetAt(QCursor::pos());
    for (QWidget* w : QApplication::allWidgets()) {
        if (!w->testAttribute(Qt::WA_UnderMouse)) continue;
        if (under && (w == under || w->isAncestorOf(under))) continue;
        w->setAttribute(Qt::WA_UnderMouse, false);
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(w, &leave);
        w->update();
    }
}

}  // namespace

double live_scale_factor() {
    return g_factor;
}

void reset_live_scale() {
    apply_live_scale(1.0);
}

int scaled_px(int px) {
    return times(px, g_factor);
}

double widget_scale(const QWidget* w) {
    const QVariant done = w ? w->property(P_FACTOR) : QVariant();
    return done.isValid() ? done.toDouble() : 1.0;
}

void set_scaled_icon_size(QWidget* w, QSize base) {
    auto* b = qobject_cast<QAbstractButton*>(w);
    if (!b) return;
    const QSize to = scaled_size(base, widget_scale(b));
    b->setProperty(P_ICON_BASE, base);
    b->setProperty(P_ICON_SET, to);
    b->setIconSize(to);
}

double font_scale(const QWidget* w) {
    // An own font is scaled with its widget; any other comes from the parent
    // or, at the top, from the application.
    for (const QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget())
        if (p->testAttribute(Qt::WA_SetFont)) return widget_scale(p);
    return g_factor;
}

void set_scaled_emoji_icon(QAbstractButton* b, const QString& emoji, QSize base) {
    if (!b) return;
    const QIcon icon(get_local_emoji(emoji, scaled_size(base, widget_scale(b))));
    b->setIcon(icon);
    // The image's 100% size and emoji, for the next change to draw it from.
    b->setProperty(P_IMAGE_EMOJI, emoji);
    b->setProperty(P_IMAGE_BASE, base);
    b->setProperty(P_IMAGE_SET, icon.cacheKey());
    set_scaled_icon_size(b, base);
}

void set_scaled_emoji_pixmap(QLabel* l, const QString& emoji, QSize base) {
    if (!l) return;
    // The image's 100% size and emoji, for the next change to draw it from.
    l->setProperty(P_IMAGE_EMOJI, emoji);
    l->setProperty(P_IMAGE_BASE, base);
    l->setPixmap(get_local_emoji(emoji, scaled_size(base, widget_scale(l))));
    l->setProperty(P_IMAGE_SET, l->pixmap().cacheKey());
}

void set_scaled_pixmap(QLabel* l, std::function<QPixmap(double scale)> draw) {
    if (!l) return;
    delete drawer_of(l);
    show_drawn(l, new ImageDrawer(l, std::move(draw)), widget_scale(l));
}

bool live_scale_settled() {
    return !scale_job().running();
}

void after_live_scale(QObject* context, std::function<void()> fn) {
    if (live_scale_settled()) {
        fn();
        return;
    }
    g_after.emplace_back(context, std::move(fn));
}

namespace {

// Keeps the widget's least and largest sizes at 100% and gives it them at
// the scale in use.
void keep_size_bases(QWidget* w, QSize min_base, QSize max_base) {
    w->setProperty(P_MIN_BASE, min_base);
    w->setProperty(P_MAX_BASE, max_base);
    const QSize min_now = scaled_size(min_base, g_factor);
    const QSize max_now = scaled_size(max_base, g_factor);
    w->setMinimumSize(min_now);
    w->setMaximumSize(max_now);
    w->setProperty(P_MIN_SET, min_now);
    w->setProperty(P_MAX_SET, max_now);
}

void set_scaled_width(QWidget* w, int px, bool fixed) {
    if (!w) return;
    capture(w);
    QSize min_base = w->property(P_MIN_BASE).toSize();
    QSize max_base = w->property(P_MAX_BASE).toSize();
    min_base.setWidth(px);
    if (fixed) max_base.setWidth(px);
    keep_size_bases(w, min_base, max_base);
}

}  // namespace

void set_scaled_fixed_height(QWidget* w, int px) {
    if (!w) return;
    capture(w);
    // A window keeps no bases (its sizes are its own); its sizes now are.
    const QVariant min_was = w->property(P_MIN_BASE);
    const QVariant max_was = w->property(P_MAX_BASE);
    QSize min_base = min_was.isValid() ? min_was.toSize() : w->minimumSize();
    QSize max_base = max_was.isValid() ? max_was.toSize() : w->maximumSize();
    min_base.setHeight(px);
    max_base.setHeight(px);
    keep_size_bases(w, min_base, max_base);
}

void set_scaled_fixed_size(QWidget* w, QSize px) {
    if (!w) return;
    capture(w);
    w->setProperty(P_MIN_BASE, px);
    w->setProperty(P_MAX_BASE, px);
    const QSize now = scaled_size(px, g_factor);
    w->setFixedSize(now);
    w->setProperty(P_MIN_SET, now);
    w->setProperty(P_MAX_SET, now);
}

void set_scaled_fixed_width(QWidget* w, int px) {
    set_scaled_width(w, px, true);
}

void set_scaled_minimum_width(QWidget* w, int px) {
    set_scaled_width(w, px, false);
}

void set_fitted_columns(QHeaderView* h, const QList<int>& columns) {
    if (h) h->setProperty(P_FITTED, QVariant::fromValue(columns));
}

void set_scaled_point_size(QWidget* w, double pt) {
    if (!w) return;
    QFont font = w->font();
    const double now = scaled_point_size(pt, g_factor);
    font.setPointSizeF(now);
    w->setProperty(P_FONT_BASE, pt);
    w->setProperty(P_FONT_SET, now);
    w->setFont(font);
}

void apply_live_scale(double scale) {
    if (!qApp || !(scale > 0) || scale == g_factor) return;
    const double f = scale;
    g_factor = f;
    if (!g_have_base_font) {
        g_base_app_font = QApplication::font();
        g_have_base_font = true;
    }
    QFont app_font = g_base_app_font;
    if (app_font.pointSizeF() > 0)
        app_font.setPointSizeF(scaled_point_size(g_base_app_font.pointSizeF(), f));
    else
        app_font.setPixelSize(times(g_base_app_font.pixelSize(), f));
    // Only widgets already polished: the others get it on their first
    // showing. Those on screen go first, each after its parent.
    QSet<QWidget*> pending;
    if (scale_job().running() && g_queue)
        for (size_t i = *g_next; i < g_queue->size(); ++i)
            if (QWidget* w = (*g_queue)[i]) pending.insert(w);
    auto live = std::make_shared<std::vector<QPointer<QWidget>>>();
    auto known = std::make_shared<QSet<QWidget*>>();
    std::vector<QWidget*> later;
    std::vector<QWidget*> stack;
    const QWidgetList tops = QApplication::topLevelWidgets();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        QWidget* w = stack.back();
        stack.pop_back();
        if (known->contains(w) || !w->testAttribute(Qt::WA_WState_Polished)) continue;
        known->insert(w);
        if (!pending.contains(w)) capture_font(w);
        if (w->isVisible())
            live->emplace_back(w);
        else
            later.push_back(w);
        const QObjectList& kids = w->children();
        for (auto it = kids.rbegin(); it != kids.rend(); ++it)
            if ((*it)->isWidgetType()) stack.push_back(static_cast<QWidget*>(*it));
    }
    live->insert(live->end(), later.begin(), later.end());
    // Widgets styled by a style sheet take the application font only when
    // they are styled again: each is, in its turn in the slices below.
    QApplication::setFont(app_font);
    install_first_show_scaler();
    auto next = std::make_shared<size_t>(0);
    g_queue = live;
    g_next = next;
    // The first slice runs once the application font has reached the
    // windows (its change is posted to them), so what is measured there is
    // measured in the new font.
    Slicing how;
    how.done = [] {
        // Layouts keep heights measured for wrapped texts at the old sizes;
        // measured again once, the way back lands where the page was.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible())
                for (QLayout* lay : top->findChildren<QLayout*>()) lay->invalidate();
        refresh_hover();
        auto waiting = std::move(g_after);
        g_after.clear();
        for (auto& [context, fn] : waiting)
            if (context) fn();
    };
    scale_job().start(
        qApp,
        [live, next, known, f] {
            while (*next < live->size()) {
                QWidget* w = (*live)[(*next)++];
                if (!w) continue;
                restyle(w);
                capture(w);
                apply(w, f);
                // Children made since the change began, after their parent.
                std::vector<QPointer<QWidget>> born;
                for (QObject* o : w->children())
                    if (o->isWidgetType() && !known->contains(static_cast<QWidget*>(o)) &&
                        static_cast<QWidget*>(o)->testAttribute(Qt::WA_WState_Polished)) {
                        known->insert(static_cast<QWidget*>(o));
                        born.emplace_back(static_cast<QWidget*>(o));
                    }
                live->insert(live->begin() + static_cast<std::ptrdiff_t>(*next), born.begin(), born.end());
                break;
            }
            return *next < live->size();
        },
        std::move(how));
}

}  // namespace tw::shell
