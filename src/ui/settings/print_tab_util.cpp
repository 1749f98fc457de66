/*
 * Holds the controls and helpers that the print settings tabs share: segmented rows, undo of
 * refused autosaves, number reading, preview pictures, delayed calls and the printer width probe.
 * Settings changes go through save_print_block, which writes the file first and then refreshes the
 * controller's copy. AutosaveChoices remembers the last saved state of its controls, so they can
 * return to it when a write is refused. WidthProbe asks for a printer's width on a page worker and
 * takes the answer back on the UI thread, where it becomes the limit for clamp().
 */
#include "ui/settings/print_tab_util.h"

#include <spdlog/spdlog.h>

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <cmath>
#include <limits>
#include <utility>

#include "shell/dialogs.h"
#include "shell/labels.h"
#include "shell/laundry_app.h"
#include "shell/qt_text.h"
#include "shell/ui_emoji.h"
#include "shell/widgets.h"
#include "store/config.h"
#include "ui/settings/receipt_tab.h"
#include "ui/settings/settings_page.h"
#include "ui/settings/settings_util.h"

namespace tw::ui {

namespace {
constexpr int CANVAS_W = 400;
constexpr int CANVAS_H = 250;
const char* const PANEL_GREY = "#F0F2F5";
// The picture a canvas shows fitted, kept to be fitted again at its next size.
constexpr const char* P_FITTED_IMAGE = "tw_fitted_image";

// Calls `draw` when the canvas changes size under a picture it already shows. It is a child of the
// canvas and so goes with it, which keeps the raw pointer valid.
class RedrawOnResize : public QObject {
public:
    RedrawOnResize(QLabel* canvas, std::function<void()> draw)
        : QObject(canvas), canvas_(canvas), draw_(std::move(draw)) {
        canvas->installEventFilter(this);
    }

protected:
    // The size test stops needless redraws: once `draw` has set a picture of the canvas's own
    // size, another resize event at that size does nothing. Returning false lets the canvas handle
    // the event as usual.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == canvas_ && e->type() == QEvent::Resize && !canvas_->pixmap().isNull() &&
            canvas_->pixmap().size() != canvas_->size())
            draw_();
        return false;
    }

private:
    QLabel* canvas_;
    std::function<void()> draw_;
};
}  // namespace

// ---------------------------------------------------------------- segmented choice

SegmentedChoice::SegmentedChoice(QWidget* parent, const QStringList& values, const QString& name)
    : QFrame(parent) {
    setObjectName(name);
    // The layout must exist before set_values runs, because that adds its buttons through
    // layout().
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    set_values(values, values.isEmpty() ? QString() : values.front());
}

// Replaces all the buttons and chooses `current`, or the first value when `current` is not in the
// list. No changed signal is sent, so code can rebuild a row without causing a save.
void SegmentedChoice::set_values(const QStringList& values, const QString& current) {
    for (auto& b : buttons_)
        if (b) {
            // A rebuild can be set off by a click on one of these buttons, so they must not be
            // deleted while that click is still being handled. Hiding takes them off the screen
            // until Qt deletes them.
            b->hide();
            b->deleteLater();
        }
    buttons_.clear();
    values_ = values;
    for (const QString& v : values) {
        auto* b = new QPushButton(v, this);
        b->setObjectName(v);
        b->setCheckable(true);
        b->setAutoDefault(false);
        b->setCursor(Qt::PointingHandCursor);
        b->setFixedHeight(30);
        b->setFont(shell::shop_font(12, true));
        // The program compares these values: no emoji handling on them.
        shell::ui_emoji::keep_text(b);
        // The old value is kept before the new one is set, so a handler of changed() can go back
        // to it through previous(). From "關", a click on "靜默直印" makes previous_ "關" and value_
        // "靜默直印", then emits. A click on the chosen button emits nothing, but set_value still has
        // to run, since the click has unchecked that button.
        connect(b, &QPushButton::clicked, this, [this, v] {
            const bool differs = v != value_;
            previous_ = value_;
            set_value(v);
            if (differs) emit changed(v);
        });
        layout()->addWidget(b);
        buttons_.emplace_back(b);
    }
    set_value(values.contains(current) ? current : (values.isEmpty() ? QString() : values.front()));
}

// An unknown value leaves the row as it is. Neither previous_ nor the changed signal is touched,
// which is what lets loading and undoing happen without a save.
void SegmentedChoice::set_value(const QString& value) {
    if (!values_.contains(value)) return;
    value_ = value;
    restyle();
}

// Finds the button by its text, which works because keep_text leaves that text equal to the value.
// Gives null when no button matches.
QPushButton* SegmentedChoice::button(const QString& value) const {
    for (const auto& b : buttons_)
        if (b && b->text() == value) return b;
    return nullptr;
}

// Only the outer corners of the row are rounded, so the buttons look like one bar; a single button
// gets all four. setChecked does not emit clicked, so restyling cannot come back into the click
// handler.
void SegmentedChoice::restyle() {
    const QString theme = to_q(config::theme().THEME_COLOR);
    for (size_t i = 0; i < buttons_.size(); ++i) {
        QPushButton* b = buttons_[i];
        if (!b) continue;
        const bool on = b->text() == value_;
        b->setChecked(on);
        const QString left = i == 0 ? QStringLiteral("6px") : QStringLiteral("0");
        const QString right = i + 1 == buttons_.size() ? QStringLiteral("6px") : QStringLiteral("0");
        b->setStyleSheet(
            QStringLiteral("QPushButton{background:%1;color:%2;border:1px solid %3;padding:0 12px;"
                           "border-top-left-radius:%4;border-bottom-left-radius:%4;"
                           "border-top-right-radius:%5;border-bottom-right-radius:%5;}")
                .arg(on ? theme : QStringLiteral("#FFFFFF"),
                     on ? QStringLiteral("#FFFFFF") : QStringLiteral("#374151"),
                     on ? theme : QStringLiteral("#D1D5DB"), left, right));
    }
}

// ---------------------------------------------------------------- autosave choices

void AutosaveChoices::track(QComboBox* box) {
    // The state at the time of this call counts as the saved one. Controls should therefore show
    // their stored values before they are tracked, or settle() should follow once they do.
    boxes_.push_back({box, box->currentText()});
}

void AutosaveChoices::track(QCheckBox* sw) {
    switches_.push_back({sw, sw->isChecked()});
}

// The list of segments is remembered as well as the value, because set_values may swap the
// segments between two saves.
void AutosaveChoices::track(SegmentedChoice* row) {
    rows_.push_back({row, row->values(), row->value()});
}

// Makes what the controls show now the state that a refused save returns to. Controls that have
// gone are skipped.
void AutosaveChoices::settle() {
    for (auto& b : boxes_)
        if (b.box) b.text = b.box->currentText();
    for (auto& s : switches_)
        if (s.sw) s.on = s.sw->isChecked();
    for (auto& r : rows_)
        if (r.row) {
            r.values = r.row->values();
            r.value = r.row->value();
        }
}

// Takes the outcome of a save. After a success the shown state becomes the saved one; after a
// refusal each tracked control that differs is put back. True means at least one was put back;
// false comes from a success, or from a refusal where no tracked control differed.
bool AutosaveChoices::answer(bool saved, QWidget* page) {
    // Read and cleared in one step, so the mark counts for this save only.
    const bool choice = std::exchange(choice_made_, false);
    if (saved) {
        settle();
        refused_run_ = false;
        return false;
    }
    bool back = false;
    for (auto& b : boxes_)
        if (b.box && b.box->currentText() != b.text) {
            // Without the blocker, putting the old text back would look like a new pick and could
            // start another save. The check boxes need the same.
            const QSignalBlocker hold(b.box);
            show_choice(b.box, b.text);
            back = true;
        }
    for (auto& s : switches_)
        if (s.sw && s.sw->isChecked() != s.on) {
            const QSignalBlocker hold(s.sw);
            s.sw->setChecked(s.on);
            back = true;
        }
    for (auto& r : rows_)
        if (r.row && (r.row->values() != r.values || r.row->value() != r.value)) {
            // Segmented rows send nothing when set by code.
            if (r.row->values() != r.values)
                r.row->set_values(r.values, r.value);
            else
                r.row->set_value(r.value);
            back = true;
        }
    // Typed text stays: one notice for the run, not one per keystroke.
    if (back || choice || !refused_run_) shell::show_toast(page, to_q(SAVE_FAILED_TOAST), 2500);
    refused_run_ = true;
    return back;
}

// ---------------------------------------------------------------- numbers

namespace print_tab {

std::optional<double> read_decimal(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Stricter than sint: "12.5" and "12.0" are refused instead of cut to 12. A number too large for
// long long passes the pattern but fails in the conversion, and also gives nothing.
std::optional<long long> read_whole(const QString& text) {
    static const QRegularExpression whole(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    if (!whole.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

double sfloat(const QString& text, double def) {
    if (text.trimmed().isEmpty()) return def;
    return read_decimal(text).value_or(def);
}

// Reads the text as a decimal and cuts it toward zero: "12.9" gives 12 and "-3.7" gives -3. Blank
// or unreadable text gives `def`.
long long sint(const QString& text, long long def) {
    if (text.trimmed().isEmpty()) return def;
    const auto d = read_decimal(text);
    // Beyond long long the conversion would be undefined.
    if (!d || std::fabs(*d) >= 9.2e18) return def;
    return static_cast<long long>(*d);
}

// Turns a stored value into text for an entry field, whether it was saved as a string or a number:
// both "40" and 40 give "40", and 2.5 gives "2.5". Other kinds, such as true, null or a list, give
// `def`.
QString stored_text(const Json& block, const char* key, const QString& def) {
    if (!block.is_object()) return def;
    const auto it = block.find(key);
    if (it == block.end()) return def;
    if (it->is_string()) return to_q(it->get<std::string>());
    if (it->is_number_integer()) return QString::number(it->get<long long>());
    if (it->is_number_float()) return to_q(it->dump());
    return def;
}

// ---------------------------------------------------------------- panels

PreviewPanel make_preview_panel(QWidget* parent, const QString& title, const QString& name) {
    PreviewPanel p;
    p.frame = new QFrame(parent);
    p.frame->setObjectName(name + QStringLiteral("_panel"));
    // The extra 20 makes room for the layout's margins of 10 on each side, so the panel is 420
    // wide around a canvas of 400.
    p.frame->setFixedWidth(CANVAS_W + 20);
    p.frame->setStyleSheet(QStringLiteral("#%1{background:%2;border-radius:6px;}")
                               .arg(p.frame->objectName(), QString::fromLatin1(PANEL_GREY)));
    auto* v = new QVBoxLayout(p.frame);
    v->setContentsMargins(10, 10, 10, 10);
    auto* t = shell::plain_label(title, p.frame, QStringLiteral("color:#374151;"));
    t->setFont(shell::shop_font(12, true));
    v->addWidget(t, 0, Qt::AlignHCenter);
    p.canvas = new QLabel(p.frame);
    p.canvas->setObjectName(name + QStringLiteral("_canvas"));
    p.canvas->setFixedSize(CANVAS_W, CANVAS_H);
    p.canvas->setStyleSheet(QStringLiteral("background:#FFFFFF;"));
    p.canvas->setAlignment(Qt::AlignCenter);
    v->addWidget(p.canvas, 0, Qt::AlignHCenter);
    // Starts empty; the tab that owns the panel fills it in when it has something to warn about.
    p.warning = shell::plain_label(QString(), p.frame, QStringLiteral("color:#DC2626;"));
    p.warning->setObjectName(name + QStringLiteral("_warning"));
    p.warning->setFont(shell::shop_font(11, true));
    p.warning->setAlignment(Qt::AlignHCenter);
    shell::wrap_text(p.warning);
    v->addWidget(p.warning);
    v->addStretch(1);
    return p;
}

// The helper belongs to the canvas, so the caller has nothing to keep or delete. Each call adds
// one more, so it should be called once per canvas.
void redraw_on_resize(QLabel* canvas, std::function<void()> draw) {
    if (canvas) new RedrawOnResize(canvas, std::move(draw));
}

void show_fitted(QLabel* canvas, const QImage& image) {
    if (!canvas || image.isNull()) return;
    // The property is missing only before the first picture, so the resize helper is installed
    // once. This test has to come before the property is set below.
    if (!canvas->property(P_FITTED_IMAGE).isValid())
        redraw_on_resize(canvas,
                         [canvas] { show_fitted(canvas, canvas->property(P_FITTED_IMAGE).value<QImage>()); });
    // Keeps the full picture, not the fitted one, so every later resize scales from the original
    // and loses no sharpness step by step.
    canvas->setProperty(P_FITTED_IMAGE, QVariant::fromValue(image));
    // The canvas's size at the scale in use.
    const QSize box = canvas->size();
    // An 800×400 picture on a 400×250 canvas becomes 400×200. It is then drawn at x 0 and y (250 -
    // 200) / 2 = 25, with grey bars above and below.
    const QImage fitted = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage out(box, QImage::Format_RGB32);
    out.fill(QColor(QString::fromLatin1(PANEL_GREY)));
    QPainter p(&out);
    p.drawImage((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2, fitted);
    // The painter must be finished with the image before it is turned into a pixmap.
    p.end();
    canvas->setPixmap(QPixmap::fromImage(out));
}

// The layout handed out through `inner` already holds the title, so what the caller adds goes
// below it. `inner` must not be null.
QFrame* light_panel(QWidget* parent, const QString& title, QVBoxLayout** inner) {
    auto* f = new QFrame(parent);
    f->setObjectName(QStringLiteral("light_panel"));
    f->setStyleSheet(
        QStringLiteral("#light_panel{background:#F9FAFB;border:1px solid #E5E7EB;border-radius:6px;}"));
    auto* v = new QVBoxLayout(f);
    v->setContentsMargins(10, 8, 10, 8);
    auto* t = shell::plain_label(title, f, QStringLiteral("color:#374151;"));
    t->setFont(shell::shop_font(12, true));
    v->addWidget(t);
    *inner = v;
    return f;
}

QLabel* field_label(const QString& text, QWidget* parent) {
    auto* l = shell::plain_label(text, parent, QStringLiteral("color:#374151;"));
    l->setFont(shell::shop_font(12, true));
    return l;
}

// Each call drops the waiting one and starts the time again, so a run of calls ends in a single
// `fn`. With 500 ms, calls at 0, 100 and 200 ms run it once, at 700 ms. An id_ of 0 means nothing
// is waiting.
void Debounce::schedule(shell::ClockTimers& timers, int ms, std::function<void()> fn, QObject* context) {
    if (id_) timers.cancel(id_);
    id_ = timers.after(
        ms,
        [this, fn = std::move(fn)] {
            // Cleared before `fn` runs, because `fn` may schedule again; clearing afterwards would
            // lose the id of the new timer.
            id_ = 0;
            fn();
        },
        context);
}

// The controller's copy is replaced only after the write succeeded, and by what was written, so a
// refused save leaves memory as it was. The receipt tab may not exist, hence the test.
bool save_print_block(SettingsPage& page, const std::function<void(Json&)>& change) {
    Json written;
    if (!page.write_json_safe(change, &written)) return false;
    page.controller().print_settings = written;
    if (ReceiptTab* r = page.receipt()) r->flash_saved();
    return true;
}

// Returns a copy, so the caller has to put the changed block back, as OnCreateTab::save_block_mode
// does. A missing block, or one that is not an object, starts as an empty object.
Json block_to_change(const Json& settings, const settings::JsonKey& key) {
    const auto it = settings.find(std::string(key.name));
    return it != settings.end() && it->is_object() ? *it : Json::object();
}

void set_hardware_printer(Json& settings, const settings::TextKey& key, const std::string& printer) {
    settings::set(settings::block(settings, settings::HARDWARE_SETTINGS), key, printer);
}

}  // namespace print_tab

// ---------------------------------------------------------------- width probe

WidthProbe::WidthProbe(SettingsPage& page, QLabel* hint, QString hint_text, std::function<QString()> chosen)
    : QObject(&page),
      page_(page),
      hint_(hint),
      hint_text_(std::move(hint_text)),
      chosen_(std::move(chosen)) {}

void WidthProbe::start() {
    // The choice is read here, before the worker starts, and travels with the job so that answer()
    // can tell which printer was asked about.
    const std::string printer = from_q(chosen_());
    // The page joins its workers before its tabs go, so `this` outlives the job.
    page_.workers().start([this, printer] {
        std::optional<int> mm;
        try {
            mm = shell::get_printer_max_width_mm(printer);
        } catch (const std::exception& e) {
            // After a failure `mm` stays empty and is still delivered, so the hint changes to the
            // text saying the width could not be detected.
            spdlog::error("get_printer_max_width_mm failed: {}", e.what());
        }
        QMetaObject::invokeMethod(
            this, [this, printer, mm] { answer(printer, mm); }, Qt::QueuedConnection);
    });
}

void WidthProbe::answer(const std::string& printer, std::optional<int> mm) {
    if (!hint_) return;
    // Staff may pick another printer while the query runs. Such a late answer must not set the
    // limit or hint for the new choice.
    if (printer != from_q(chosen_())) return;  // asked for a printer no longer chosen
    // An empty answer clears the earlier limit too, so clamp() stops limiting for a printer whose
    // width is unknown.
    limit_ = mm;
    if (mm)
        hint_->setText(QString(hint_text_).replace(QStringLiteral("{mx}"), QString::number(*mm)));
    else
        hint_->setText(to_q("(無法偵測此印表機可印寬;請確認已接上並安裝驅動)"));
    // Sent for a known and an unknown width alike, after limit_ is set, so a listener can call
    // clamp() straight away.
    emit answered();
}

// Gives a value only when the width has to change. With a limit of 72, a width of 80 gives 72,
// while 72 or less gives nothing and the caller keeps its own width. Without a known limit it also
// gives nothing.
std::optional<double> WidthProbe::clamp(double width) const {
    if (limit_ && width > *limit_) return static_cast<double>(*limit_);
    return std::nullopt;
}

QString clamp_toast(int limit) {
    return to_q("寬度已自動調整為本機可印上限 ") + QString::number(limit) + QStringLiteral("mm");
}

}  // namespace tw::ui
